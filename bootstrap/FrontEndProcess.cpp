#include "bootstrap/FrontEndProcess.h"

#include "common/FrontEndContract.h"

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
                   const std::wstring& workingDirectory, FrontEndProcess& process)
{
    process = FrontEndProcess{};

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
    if (!created)
        return false;
    process.process.reset(started.hProcess);
    process.thread.reset(started.hThread);
    process.processId = started.dwProcessId;
    process.threadId = started.dwThreadId;
    return true;
}

DWORD waitForFrontEnd(FrontEndProcess& process)
{
    const DWORD waitResult = WaitForSingleObject(process.process.get(), INFINITE);
    DWORD exitCode = 0;
    const BOOL haveExitCode = GetExitCodeProcess(process.process.get(), &exitCode);
    process.process.reset();
    if (waitResult != WAIT_OBJECT_0 || !haveExitCode)
        throw std::runtime_error(
            "Waiting for the calling application is failed. Something must have gone terribly wrong.");
    return exitCode;
}

} // namespace brelox
