// The benchmark's driver, run under Wine by bench/run: starts one contender, measures one run
// of it and prints one line of "key=value" figures. Times are seconds from the moment just
// before the driver calls CreateProcessW.
//
//   driver frontend [--cwd DIR] [--floor] EXE [ARGS...]
//       start: when the stand-in front-end (started by the contender) entered its entry point,
//       read from its report (STANDIN_REPORT, set here and inherited); --floor also reads the
//       floor's phase report (FLOOR_REPORT): entered, exported, opened, extracted, launching
//   driver exit [--cwd DIR] [--write-floor] EXE [ARGS...]
//       only the figures below; --write-floor also reads bench/WriteFloor.cpp's phase report
//       (FLOOR_REPORT): entered, writing, written
//   driver paint CLASS [--close] EXE [ARGS...]
//       paint: when the top-left and bottom-right pixels of the contender's top-level window of
//       class CLASS show the splash's border colour on the screen, polled every millisecond;
//       --close sends the window WM_CLOSE once they do
// Every mode prints end (the contender's process ended), exit (its exit code), origin (the
// FILETIME ticks that the times count from, to line them up with other records), and
// peakWorkingSet and peakPagefile in bytes: the largest PeakWorkingSetSize and PeakPagefileUsage
// that GetProcessMemoryInfo gave for the contender, asked every 10 ms while it runs. Wine answers
// for a live process only (for one that has ended, the counters come back as zeros); its peak
// working set is the Unix process's VmHWM, read from /proc/<pid>/status.
// The contender's standard output and error go to NUL; --cwd sets its working directory.
#include "common/UniqueResource.h"
#include "splash/SplashLayout.h"
#include "tools/PreciseClock.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using brelox::ScopedWindowDc;
using brelox::UniqueFileHandle;
using brelox::UniqueHandle;
using brelox::test::preciseNow;

constexpr DWORD ContenderTimeoutMilliseconds = 300000;
constexpr DWORD MemorySampleMilliseconds = 10;

struct Options {
    std::wstring mode;
    std::wstring windowClass;
    bool close = false;
    bool floor = false;
    bool writeFloor = false;
    std::wstring workingDirectory;
    std::wstring executable;
    std::wstring commandLine;
};

std::wstring quoted(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    // Arguments here carry no quotes or trailing backslashes: paths and switches.
    return L'"' + argument + L'"';
}

Options parseOptions(int count, wchar_t** arguments)
{
    Options options;
    int index = 1;
    if (index >= count)
        throw std::runtime_error("no mode");
    options.mode = arguments[index++];
    if (options.mode == L"paint") {
        if (index >= count)
            throw std::runtime_error("no window class");
        options.windowClass = arguments[index++];
    } else if (options.mode != L"frontend" && options.mode != L"exit") {
        throw std::runtime_error("unknown mode");
    }
    for (; index < count && arguments[index][0] == L'-' && arguments[index][1] == L'-'; ++index) {
        const std::wstring option = arguments[index];
        if (option == L"--close")
            options.close = true;
        else if (option == L"--floor")
            options.floor = true;
        else if (option == L"--write-floor")
            options.writeFloor = true;
        else if (option == L"--cwd" && index + 1 < count)
            options.workingDirectory = arguments[++index];
        else
            throw std::runtime_error("unknown option");
    }
    if (index >= count)
        throw std::runtime_error("no executable");
    options.executable = arguments[index];
    for (; index < count; ++index)
        options.commandLine += (options.commandLine.empty() ? L"" : L" ") + quoted(arguments[index]);
    return options;
}

std::wstring temporaryFile(const wchar_t* stem)
{
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    return std::wstring(directory, length) + stem + std::to_wstring(GetCurrentProcessId()) + L".txt";
}

std::string readFile(const std::wstring& path)
{
    const UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::string();
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    return bytes;
}

// The value of "key=" in a report of lines, UTF-16LE (the stand-in's) or ASCII (the floor's).
unsigned long long reportValue(const std::string& bytes, const std::string& key, bool wide)
{
    std::string text;
    if (wide) {
        for (std::size_t at = 0; at + 1 < bytes.size(); at += 2)
            text.push_back(bytes[at + 1] == 0 ? bytes[at] : '?');
    } else {
        text = bytes;
    }
    const std::string wanted = key + "=";
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.compare(0, wanted.size(), wanted) == 0)
            return std::stoull(line.substr(wanted.size()));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    throw std::runtime_error("report without " + key);
}

double secondsBetween(unsigned long long from, unsigned long long to)
{
    return (static_cast<double>(to) - static_cast<double>(from)) / 1e7;
}

// The largest peaks seen so far; both counters only grow while the process lives.
struct MemoryPeaks {
    SIZE_T workingSet = 0;
    SIZE_T pagefile = 0;

    void sample(HANDLE process) noexcept
    {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (!GetProcessMemoryInfo(process, &counters, sizeof counters))
            return;
        workingSet = std::max(workingSet, counters.PeakWorkingSetSize);
        pagefile = std::max(pagefile, counters.PeakPagefileUsage);
    }
};

// Polls the screen until the window's corners show the border colour; 0 when the process ends first.
unsigned long long waitForPaint(HANDLE process, const Options& options, MemoryPeaks& memory)
{
    const ScopedWindowDc screen(nullptr);
    if (!screen)
        throw std::runtime_error("no screen DC");
    HWND window = nullptr;
    for (unsigned poll = 0; WaitForSingleObject(process, 0) == WAIT_TIMEOUT; ++poll) {
        if (poll % MemorySampleMilliseconds == 0)
            memory.sample(process);
        if (window == nullptr)
            window = FindWindowW(options.windowClass.c_str(), nullptr);
        RECT rect{};
        if (window != nullptr && GetWindowRect(window, &rect) && rect.right > rect.left
            && GetPixel(screen.get(), rect.left, rect.top) == brelox::BorderColour
            && GetPixel(screen.get(), rect.right - 1, rect.bottom - 1) == brelox::BorderColour) {
            const unsigned long long seen = preciseNow();
            if (options.close)
                (void)PostMessageW(window, WM_CLOSE, 0, 0);
            return seen;
        }
        Sleep(1);
    }
    return 0;
}

int run(const Options& options)
{
    const std::wstring standInReport = temporaryFile(L"bench-standin-");
    const std::wstring floorReport = temporaryFile(L"bench-floor-");
    (void)DeleteFileW(standInReport.c_str());
    (void)DeleteFileW(floorReport.c_str());
    (void)SetEnvironmentVariableW(L"STANDIN_REPORT", standInReport.c_str());
    (void)SetEnvironmentVariableW(L"FLOOR_REPORT", options.floor || options.writeFloor ? floorReport.c_str() : nullptr);

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const UniqueFileHandle nul(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = nul.get();
    startup.hStdError = nul.get();
    std::vector<wchar_t> commandLine(options.commandLine.begin(), options.commandLine.end());
    commandLine.push_back(L'\0');
    PROCESS_INFORMATION started{};

    const unsigned long long origin = preciseNow();
    if (!CreateProcessW(options.executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(), &startup,
                        &started))
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);

    std::string figures;
    MemoryPeaks memory;
    if (options.mode == L"paint") {
        const unsigned long long painted = waitForPaint(process.get(), options, memory);
        if (painted == 0)
            throw std::runtime_error("the window was never seen painted");
        figures += " paint=" + std::to_string(secondsBetween(origin, painted));
    }
    DWORD waited = 0;
    for (;;) {
        memory.sample(process.get());
        if (WaitForSingleObject(process.get(), MemorySampleMilliseconds) != WAIT_TIMEOUT)
            break;
        waited += MemorySampleMilliseconds;
        if (waited > ContenderTimeoutMilliseconds) {
            (void)TerminateProcess(process.get(), 3);
            throw std::runtime_error("the contender did not end in time");
        }
    }
    const unsigned long long ended = preciseNow();
    DWORD exitCode = 0;
    (void)GetExitCodeProcess(process.get(), &exitCode);

    if (options.mode == L"frontend") {
        const std::string report = readFile(standInReport);
        figures += " start=" + std::to_string(secondsBetween(origin, reportValue(report, "startTime", true)));
    }
    const auto addPhases = [&](std::initializer_list<const char*> phases) {
        const std::string report = readFile(floorReport);
        for (const char* phase : phases)
            figures += std::string(" ") + phase + "=" + std::to_string(secondsBetween(origin, reportValue(report, phase, false)));
    };
    if (options.floor)
        addPhases({"entered", "exported", "opened", "extracted", "launching"});
    if (options.writeFloor)
        addPhases({"entered", "writing", "written"});
    figures += " end=" + std::to_string(secondsBetween(origin, ended));
    figures += " origin=" + std::to_string(origin);
    figures += " exit=" + std::to_string(exitCode);
    figures += " peakWorkingSet=" + std::to_string(memory.workingSet);
    figures += " peakPagefile=" + std::to_string(memory.pagefile);
    std::printf("%s\n", figures.substr(1).c_str());
    (void)DeleteFileW(standInReport.c_str());
    (void)DeleteFileW(floorReport.c_str());
    return 0;
}

} // namespace

int wmain(int count, wchar_t** arguments)
{
    try {
        return run(parseOptions(count, arguments));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "driver: %s\n", error.what());
        return 1;
    }
}
