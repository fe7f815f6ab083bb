// What an unelevated program of the run's own user can do to the run's folder in its TEMP, as
// a Windows process (so that Wine applies every sharing rule to it):
//   workspace-attacker rename FROM TO     MoveFileExW, no replacing
//   workspace-attacker remove FOLDER      RemoveDirectoryW
//   workspace-attacker plant FOLDER DLL   CreateDirectoryW, then a copy of DLL as planted.dll
// Prints "<command> ok" or "<command> failed <error>" and exits 0 or 1. And for the test's own
// use, since Wine takes TMP and TEMP from its registry rather than from a Unix environment:
//   workspace-attacker run TEMP PROGRAM [ARGUMENTS...]   PROGRAM with TMP and TEMP set to TEMP,
//                                                        its exit code as this one's
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int report(const wchar_t* command, BOOL done)
{
    if (done)
        std::printf("%ls ok\n", command);
    else
        std::printf("%ls failed %lu\n", command, GetLastError());
    return done ? 0 : 1;
}

} // namespace

int wmain(int count, wchar_t** arguments)
{
    if (count < 3)
        return 2;
    const std::wstring command = arguments[1];
    if (command == L"rename" && count == 4)
        return report(arguments[1], MoveFileExW(arguments[2], arguments[3], 0));
    if (command == L"run" && count >= 4) {
        SetEnvironmentVariableW(L"TMP", arguments[2]);
        SetEnvironmentVariableW(L"TEMP", arguments[2]);
        std::wstring commandLine;
        for (int index = 3; index < count; ++index)
            commandLine += std::wstring(index > 3 ? L" \"" : L"\"") + arguments[index] + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(arguments[3], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                            &started))
            return 2;
        WaitForSingleObject(started.hProcess, INFINITE);
        DWORD code = 2;
        GetExitCodeProcess(started.hProcess, &code);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        return static_cast<int>(code);
    }
    if (command == L"remove")
        return report(arguments[1], RemoveDirectoryW(arguments[2]));
    if (command == L"plant" && count == 4) {
        const std::wstring folder = arguments[2];
        if (!CreateDirectoryW(folder.c_str(), nullptr))
            return report(arguments[1], FALSE);
        return report(arguments[1], CopyFileW(arguments[3], (folder + L"\\planted.dll").c_str(), TRUE));
    }
    return 2;
}
