// Runs a bootstrapper as somebody at the screen would: every "Installer error" box it shows is
// read, its text written down, and its OK button pressed, so that a demonstration never waits
// for a click that will not come. The bootstrapper inherits standard output and error.
//
//   demo-runner.exe BOXES.txt BOOTSTRAPPER.exe [ARGUMENTS...]
//
// BOXES.txt gets the text of each box, in order, one UTF-8 line each (empty: there was none).
// The exit code is the bootstrapper's own; 2 when it cannot be started.
#include "bootstrap/CommandLine.h"
#include "common/UniqueResource.h"
#include "tests/tools/TestSupport.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fwprintf(stderr, L"usage: demo-runner.exe BOXES.txt BOOTSTRAPPER.exe [ARGUMENTS...]\n");
        return 2;
    }
    const std::wstring boxesPath = argv[1];
    const std::wstring bootstrapper = argv[2];
    const brelox::ArgumentList arguments(argv + 3, argv + argc);
    // Quoted so that the bootstrapper's own split gives back exactly these arguments.
    std::wstring commandLine = brelox::applicationPathToken(bootstrapper);
    if (!arguments.empty())
        commandLine += L' ' + brelox::quoteArguments(arguments);
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            (void)SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }

    std::vector<std::wstring> boxes;
    DWORD exitCode = 2;
    {
        const brelox::test::DialogWatcher watcher;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(bootstrapper.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &started)) {
            std::fwprintf(stderr, L"demo-runner: cannot start %ls (error %lu)\n", bootstrapper.c_str(), GetLastError());
            return 2;
        }
        const brelox::UniqueHandle process(started.hProcess);
        const brelox::UniqueHandle thread(started.hThread);
        (void)WaitForSingleObject(process.get(), INFINITE);
        (void)GetExitCodeProcess(process.get(), &exitCode);
        boxes = watcher.texts();
    }

    std::string lines;
    for (const std::wstring& text : boxes)
        lines += brelox::test::narrow(text) + "\n";
    try {
        brelox::test::writeFileBytes(boxesPath, lines);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "demo-runner: %s\n", failure.what());
        return 2;
    }
    return static_cast<int>(exitCode);
}
