// A stand-in for the real installer front-end, built as InstallerGUI.exe. It tells the tests
// what it was given and does what the environment asks of it:
//   STANDIN_REPORT        path of a UTF-16LE report, one "key=value" line each:
//                         commandLine, currentDirectory, stdinNull, markerExisted, startTime
//                         (FILETIME ticks), and one "file=" line per entry of its directory tree
//   STANDIN_STDOUT        a line to write to standard output
//   STANDIN_MARKER_DELAY  milliseconds before the ready marker is deleted, or "never" (default 0)
//   STANDIN_LINGER        milliseconds to stay up after that (default 0)
//   STANDIN_EXIT_CODE     the exit code (default 0)
#include "workspace/Names.h"

#include <windows.h>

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
    HANDLE search = FindFirstFileW((relative + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        report += L"file=" + relative + name + (directory ? L"\\" : L"") + L"\n";
        if (directory)
            listTree(relative + name + L"\\", report);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

void writeReport(const std::wstring& path, const std::wstring& report)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, report.data(), static_cast<DWORD>(report.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const bool markerExisted = GetFileAttributesW(brelox::ReadyMarkerFileName) != INVALID_FILE_ATTRIBUTES;

    const std::wstring reportPath = variable(L"STANDIN_REPORT");
    if (!reportPath.empty()) {
        wchar_t directory[32768];
        const DWORD length = GetCurrentDirectoryW(32768, directory);
        std::wstring report;
        report += L"commandLine=" + std::wstring(GetCommandLineW()) + L"\n";
        report += L"currentDirectory=" + std::wstring(directory, length) + L"\n";
        report += L"stdinNull=" + std::wstring(GetStdHandle(STD_INPUT_HANDLE) == nullptr ? L"1" : L"0") + L"\n";
        report += L"markerExisted=" + std::wstring(markerExisted ? L"1" : L"0") + L"\n";
        const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        report += L"startTime=" + std::to_wstring(ticks) + L"\n";
        listTree(std::wstring(), report);
        writeReport(reportPath, report);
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
    Sleep(number(L"STANDIN_LINGER", 0));
    return static_cast<int>(number(L"STANDIN_EXIT_CODE", 0));
}
