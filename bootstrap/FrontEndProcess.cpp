#include "bootstrap/FrontEndProcess.h"

#include "common/FrontEndContract.h"
#include "common/InstallerError.h"

#include <stdexcept>
#include <vector>

namespace brelox {

namespace {

constexpr DWORD ModulePathCapacity = 32768;

std::wstring ownModulePath()
{
    std::vector<wchar_t> buffer(ModulePathCapacity, L'\0');
    (void)GetModuleFileNameW(nullptr, buffer.data(), ModulePathCapacity);
    return std::wstring(buffer.data());
}

} // namespace

std::wstring buildFrontEndArguments(const ArgumentList& arguments)
{
    std::wstring result;
    result += L'"';
    result += OptionPrefix;
    result += DistribNameOption;
    result += L'=';
    result += ownModulePath();
    result += L"\" ";
    result += quoteArguments(arguments);
    return result;
}

bool launchProcess(const std::wstring& applicationPath, const std::wstring& arguments,
                   const std::wstring& workingDirectory, FrontEndProcess& process, DWORD* error)
{
    process = FrontEndProcess{};
    // CreateProcessW takes an image path and a current directory shorter than MAX_PATH only
    // (no process may have a longer current directory). Wine's, given a longer image path,
    // reads a name it never wrote: it fails, or corrupts its own heap so that the run then
    // hangs for good in its next call that allocates. Such a path is never handed to it.
    if (applicationPath.size() >= MAX_PATH || workingDirectory.size() >= MAX_PATH) {
        if (error != nullptr)
            *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    // The front-end splits its own command line, so the path goes first as a token that splits
    // back whole. CreateProcessW may write into the command line: a buffer of its own.
    const std::wstring commandLine = applicationPathToken(applicationPath) + L' ' + arguments;
    std::vector<wchar_t> writableCommandLine(commandLine.size() + 1, L'\0');
    commandLine.copy(writableCommandLine.data(), commandLine.size());

    PROCESS_INFORMATION started{};
    const BOOL created = CreateProcessW(applicationPath.c_str(), writableCommandLine.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, workingDirectory.c_str(), &startup, &started);
    if (!created) {
        if (error != nullptr)
            *error = GetLastError();
        return false;
    }
    process.process.reset(started.hProcess);
    process.thread.reset(started.hThread);
    process.processId = started.dwProcessId;
    process.threadId = started.dwThreadId;
    return true;
}

namespace {

// Not every SDK's winerror.h has these.
constexpr DWORD ElevationRequired = 740;   // ERROR_ELEVATION_REQUIRED
constexpr DWORD VirusInfected = 225;       // ERROR_VIRUS_INFECTED
constexpr DWORD VirusDeleted = 226;        // ERROR_VIRUS_DELETED

} // namespace

const wchar_t* launchAdvice(DWORD error) noexcept
{
    switch (error) {
    case ElevationRequired:
        return L"The front-end asks for elevation: its manifest must ask for asInvoker (or start the installer "
               L"as an administrator).";
    case ERROR_ACCESS_DISABLED_BY_POLICY: // 1260
        return L"A policy blocks programs in the temporary folder: set TMP to a folder where programs may run.";
    case VirusInfected:
    case VirusDeleted:
        return L"An antivirus took the front-end's file: look in its quarantine, and allow the installer.";
    case ERROR_FILE_NOT_FOUND:
        return L"The front-end's file is gone: an antivirus may have taken it (look in its quarantine), or the "
               L"payload lacks it.";
    case ERROR_FILENAME_EXCED_RANGE: // 206
        return L"The temporary folder's path is too long for a program to start in it: set TMP and TEMP to a "
               L"shorter path.";
    case ERROR_BAD_EXE_FORMAT:           // 193
    case ERROR_EXE_MACHINE_TYPE_MISMATCH: // 216
        return L"The front-end is not an image this Windows can run: it must be a 64-bit (x64) Windows program.";
    default:
        return nullptr;
    }
}

DWORD waitForFrontEnd(FrontEndProcess& process)
{
    const DWORD waitResult = WaitForSingleObject(process.process.get(), INFINITE);
    DWORD error = waitResult == WAIT_FAILED ? GetLastError() : 0;
    DWORD exitCode = 0;
    const BOOL haveExitCode = GetExitCodeProcess(process.process.get(), &exitCode);
    if (!haveExitCode && error == 0)
        error = GetLastError();
    process.process.reset();
    if (waitResult != WAIT_OBJECT_0 || !haveExitCode)
        throw ExplainedError(
            "Waiting for the calling application is failed. Something must have gone terribly wrong.", error);
    return exitCode;
}

} // namespace brelox
