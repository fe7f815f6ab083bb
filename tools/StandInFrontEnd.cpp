// A stand-in for the real installer front-end, built as InstallerGUI.exe. It tells the tests
// what it was given and does what the environment asks of it:
//   STANDIN_REPORT        path of a UTF-16LE report, one "key=value" line each:
//                         commandLine, one "argument=" line per element of its own
//                         CommandLineToArgvW split (the program first), currentDirectory,
//                         stdinNull, markerExisted, startTime (FILETIME ticks), and one "file="
//                         line per entry of its directory tree; then, just before it ends,
//                         splashWindowsAtEnd: how many "win32app" windows exist, visible or not
//   STANDIN_STDOUT        a line to write to standard output
//   STANDIN_MARKER_DELAY  milliseconds before the ready marker is deleted, or "never" (default 0)
//   STANDIN_BROADCAST     "1": right after the marker step, send WM_SETTINGCHANGE to every
//                         top-level window with a plain SendMessageW, as installers that change
//                         the PATH do; it returns only once every such window has answered
//   STANDIN_LINGER        milliseconds to stay up after that (default 0)
//   STANDIN_EXIT_CODE     the exit code (default 0)
//   STANDIN_AFTER_SPLASH  milliseconds to stay up once no splash window is visible any more,
//                         waited for after the marker step (unset: no such wait)
//   STANDIN_HOLD_FILE     a file to create below its directory (relative, '\' between folders)
//                         and leave open, without delete sharing, in a process that outlives
//                         it: the program STANDIN_HOLDER (a copy of this one outside the
//                         workspace), which holds it for STANDIN_HOLD_MS ms (default 3000), or
//                         with "never" until the file STANDIN_HOLD_RELEASE exists (for ever
//                         when that is unset)
//   STANDIN_HOLD_DIRECTORY "1": leave STANDIN_HOLDER running the same way, holding no file but
//                         with its current directory this one's, the working directory
//   STANDIN_CRASH         "1": end in an access violation instead of returning
//   STANDIN_COPY_ARCHIVES a folder (ending in '\') into which it copies InstallerData.7z and
//                         Splash.7z as they are when it starts
#include "common/FrontEndContract.h"
#include "common/UniqueResource.h"
#include "tools/PreciseClock.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::wstring variable(const wchar_t* name)
{
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

unsigned long number(const wchar_t* name, unsigned long fallback)
{
    const std::wstring text = variable(name);
    return text.empty() ? fallback : std::wcstoul(text.c_str(), nullptr, 10);
}

void listTree(const std::wstring& relative, std::wstring& report)
{
    WIN32_FIND_DATAW found;
    const brelox::UniqueFindHandle search(FindFirstFileW((relative + L"*").c_str(), &found));
    if (!search)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        report += L"file=" + relative + name + (directory ? L"\\" : L"") + L"\n";
        if (directory)
            listTree(relative + name + L"\\", report);
    } while (FindNextFileW(search.get(), &found));
}

void writeReport(const std::wstring& path, const std::wstring& report, bool append = false)
{
    const brelox::UniqueFileHandle file(CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, 0, nullptr,
                                                    append ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                    nullptr));
    if (!file)
        return;
    DWORD written = 0;
    WriteFile(file.get(), report.data(), static_cast<DWORD>(report.size() * sizeof(wchar_t)), &written, nullptr);
}

int splashWindows()
{
    int count = 0;
    for (HWND window = FindWindowExW(nullptr, nullptr, L"win32app", nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, L"win32app", nullptr))
        ++count;
    return count;
}

bool splashVisible()
{
    for (HWND window = FindWindowExW(nullptr, nullptr, L"win32app", nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, L"win32app", nullptr)) {
        if (IsWindowVisible(window))
            return true;
    }
    return false;
}

// Starts STANDIN_HOLDER for STANDIN_HOLD_MS, in directory (null: ours). The holder inherits
// what we made inheritable and nothing else of ours: not our standard handles (a test reading
// our output would wait for the holder too).
void startHolder(const wchar_t* directory)
{
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
    const std::wstring holder = variable(L"STANDIN_HOLDER");
    const std::wstring holdFor = variable(L"STANDIN_HOLD_MS") == L"never" ? std::wstring(L"never")
                                                                          : std::to_wstring(number(L"STANDIN_HOLD_MS", 3000));
    std::wstring commandLine = L"\"" + holder + L"\" --hold-for=" + holdFor;
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(holder.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr, directory, &startup,
                       &started)) {
        // Only the holder's start matters here; its handles are ours to let go at once.
        const brelox::UniqueHandle thread(started.hThread);
        const brelox::UniqueHandle process(started.hProcess);
    }
}

// The holder inherits the open file, and not our directory as its own.
void leaveFileOpen(const std::wstring& relativePath)
{
    for (std::size_t separator = relativePath.find(L'\\'); separator != std::wstring::npos;
         separator = relativePath.find(L'\\', separator + 1))
        CreateDirectoryW(relativePath.substr(0, separator).c_str(), nullptr);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const brelox::UniqueFileHandle file(CreateFileW(relativePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::string content = "held open by the front-end's helper\r\n";
    DWORD written = 0;
    WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    const std::wstring holder = variable(L"STANDIN_HOLDER");
    startHolder(holder.substr(0, holder.find_last_of(L'\\') + 1).c_str());
}

LONG WINAPI endWithoutReport(EXCEPTION_POINTERS*)
{
    return EXCEPTION_EXECUTE_HANDLER;
}

[[noreturn]] void crash()
{
    // The process ends with the exception's code as its exit code, as on a machine where error
    // reporting is off: no crash dialog and no debugger (Wine starts one whatever the error
    // mode says, and its dialog would wait for a click).
    SetUnhandledExceptionFilter(endWithoutReport);
    // A store to an address the compiler cannot see is null: a real access violation, not the
    // trap instruction that a visible null dereference compiles to.
    volatile std::uintptr_t address = 8;
    *reinterpret_cast<volatile int*>(address) = 1;
    ExitProcess(0xDEAD);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // The helper of STANDIN_HOLD_FILE: it only keeps the handle it inherited open for a while.
    const std::wstring ownCommandLine = GetCommandLineW();
    const std::size_t hold = ownCommandLine.find(L" --hold-for=");
    if (hold != std::wstring::npos) {
        if (ownCommandLine.compare(hold + 12, 5, L"never") != 0) {
            Sleep(std::wcstoul(ownCommandLine.c_str() + hold + 12, nullptr, 10));
            return 0;
        }
        const std::wstring release = variable(L"STANDIN_HOLD_RELEASE");
        while (release.empty() || GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES)
            Sleep(50);
        return 0;
    }

    // The benchmark compares this moment with the start of the process that started us.
    const unsigned long long startTicks = brelox::test::preciseNow();
    const bool markerExisted = GetFileAttributesW(brelox::ReadyMarkerFileName) != INVALID_FILE_ATTRIBUTES;

    const std::wstring reportPath = variable(L"STANDIN_REPORT");
    if (!reportPath.empty()) {
        wchar_t directory[32768];
        const DWORD length = GetCurrentDirectoryW(32768, directory);
        std::wstring report;
        report += L"commandLine=" + std::wstring(GetCommandLineW()) + L"\n";
        int count = 0;
        LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
        for (int index = 0; arguments != nullptr && index < count; ++index)
            report += L"argument=" + std::wstring(arguments[index]) + L"\n";
        LocalFree(arguments);
        report += L"currentDirectory=" + std::wstring(directory, length) + L"\n";
        report += L"stdinNull=" + std::wstring(GetStdHandle(STD_INPUT_HANDLE) == nullptr ? L"1" : L"0") + L"\n";
        report += L"markerExisted=" + std::wstring(markerExisted ? L"1" : L"0") + L"\n";
        report += L"startTime=" + std::to_wstring(startTicks) + L"\n";
        listTree(std::wstring(), report);
        writeReport(reportPath, report);
    }

    const std::wstring archiveCopies = variable(L"STANDIN_COPY_ARCHIVES");
    if (!archiveCopies.empty()) {
        for (const wchar_t* name : {brelox::PayloadArchiveName, brelox::SplashArchiveName})
            CopyFileW(name, (archiveCopies + name).c_str(), FALSE);
    }

    const std::wstring line = variable(L"STANDIN_STDOUT");
    if (!line.empty()) {
        const std::string bytes(line.begin(), line.end());
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), (bytes + "\r\n").data(), static_cast<DWORD>(bytes.size() + 2),
                  &written, nullptr);
    }

    if (variable(L"STANDIN_MARKER_DELAY") != L"never") {
        Sleep(number(L"STANDIN_MARKER_DELAY", 0));
        DeleteFileW(brelox::ReadyMarkerFileName);
    }
    if (variable(L"STANDIN_BROADCAST") == L"1")
        SendMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
    Sleep(number(L"STANDIN_LINGER", 0));
    if (!variable(L"STANDIN_AFTER_SPLASH").empty()) {
        while (splashVisible())
            Sleep(10);
        Sleep(number(L"STANDIN_AFTER_SPLASH", 0));
    }
    if (!reportPath.empty())
        writeReport(reportPath, L"splashWindowsAtEnd=" + std::to_wstring(splashWindows()) + L"\n", true);
    const std::wstring held = variable(L"STANDIN_HOLD_FILE");
    if (!held.empty())
        leaveFileOpen(held);
    if (variable(L"STANDIN_HOLD_DIRECTORY") == L"1")
        startHolder(nullptr);
    if (variable(L"STANDIN_CRASH") == L"1")
        crash();
    return static_cast<int>(number(L"STANDIN_EXIT_CODE", 0));
}
