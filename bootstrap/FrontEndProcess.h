#pragma once

#include "bootstrap/CommandLine.h"
#include "common/UniqueResource.h"

#include <windows.h>

#include <string>

namespace brelox {

// The started front-end. Owns both handles that CreateProcessW returns.
struct FrontEndProcess {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD processId = 0;
    DWORD threadId = 0;
};

// The front-end's argument string: the quoted distrib-name option with the bootstrapper's own
// path, one space, then every argument of the bootstrapper, quoted.
std::wstring buildFrontEndArguments(const ArgumentList& arguments);

// Starts the application with the given arguments and working directory, inheriting standard
// output and error but no standard input. Returns false when the process cannot be created,
// with CreateProcessW's error code in *error when asked for; ERROR_FILENAME_EXCED_RANGE,
// without calling it, for an application path or a working directory of MAX_PATH characters
// or more.
bool launchProcess(const std::wstring& applicationPath, const std::wstring& arguments,
                   const std::wstring& workingDirectory, FrontEndProcess& process, DWORD* error = nullptr);

// What to do when the front-end cannot be started with this error code, for the errors a
// deployment meets; null for any other code.
const wchar_t* launchAdvice(DWORD error) noexcept;

// Waits without limit for the process to end and returns its exit code. The process handle
// is closed before the result is looked at.
DWORD waitForFrontEnd(FrontEndProcess& process);

} // namespace brelox
