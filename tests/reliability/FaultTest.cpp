// Faults of the machine and of the front-end, each through bootstrapper.exe under Wine: which
// boxes the user sees, in order, the exit code, and what is left on disk.
#include "common/FrontEndContract.h"
#include "tests/reliability/RunSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <regex>

namespace brelox {
namespace {

using namespace brelox::test;

const std::wstring StartFailed = L"Failed to start installer front-end application.";
const std::wstring NoTemporaryPath = L"Failed to create temporary path!";

// An argument that looks like a secret: its value must never reach a file.
const std::wstring SecretValue = L"LK-5T9Q-SECRET-77XW";

// Where TMP and TEMP point.
enum class Temporary {
    OwnFolder,        // an empty folder of the test's own
    SmallFileSystem,  // a 1 MiB tmpfs
    ReadOnlyFileSystem,
    AFile,            // an existing file
    MissingFolder,
};

enum class Log {
    Written,     // a log in the temporary folder, named on standard error
    NoneWritten, // standard error says none was written, and why
    NotWanted,   // a run the bootstrapper did not fail: no log, no line
};

struct FaultCase {
    const char* name;
    Temporary temporary;
    const wchar_t* payload; // in the fixture's faults folder
    const wchar_t* arguments;
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    // The bootstrapper that writes its payload from the mapped view only: the write's fallback.
    bool mappedViewOnly;
    std::vector<std::wstring> boxes;
    // Each box's second line as a pattern, in which {workspace} and {temporary} stand for those
    // paths; empty for a box without one.
    std::vector<std::wstring> details;
    DWORD exitCode;
    bool announced; // a "tmpPath=" line came
    Log log;
};

std::wstring mountPath(const wchar_t* name)
{
    return fixturesDirectory() + L"reliability_mounts\\" + name + L"\\";
}

std::wstring literal(const std::wstring& text)
{
    return std::regex_replace(text, std::wregex(LR"([.^$|()\[\]{}*+?\\])"), LR"(\$&)");
}

std::wstring filledIn(std::wstring pattern, const std::wstring& workspace, const std::wstring& temporary)
{
    for (const auto& [placeholder, value] : {std::pair{std::wstring(L"{workspace}"), workspace},
                                             std::pair{std::wstring(L"{temporary}"), temporary}}) {
        for (std::size_t at; (at = pattern.find(placeholder)) != std::wstring::npos;)
            pattern.replace(at, placeholder.size(), literal(value));
    }
    return pattern;
}

// Every file below root holding the text, in UTF-8 or UTF-16.
std::vector<std::wstring> filesHolding(const std::wstring& root, const std::wstring& text)
{
    const std::string utf8 = narrow(text);
    const std::string utf16(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    std::vector<std::wstring> found;
    for (const std::wstring& entry : listTree(root)) {
        if (entry.back() == L'\\')
            continue;
        const std::string bytes = readFileBytes(root + entry);
        if (bytes.find(utf8) != std::string::npos || bytes.find(utf16) != std::string::npos)
            found.push_back(entry);
    }
    return found;
}

// A system error's second line: its code, the system's text, and what follows it.
const std::wstring DiskFull = L"Windows error 112: .+ Path: ";
// Which file meets the full disk first depends on how the blocks meet on the threads.
const std::wstring AFileInWorkspace = L"{workspace}[^\\\\]+";
const std::wstring AnyCode = L"Windows error [0-9]+: .+ Path: ";

TEST(Faults, EachEndsInItsBoxesWithTheirReasonsItsExitCodeAndItsLogAndLeavesNothingElse)
{
    const FaultCase cases[] = {
        {"the temporary file system fills up during the payload export", Temporary::SmallFileSystem,
         L"big-payload.7z", L"", {}, false,
         {L"Failed to write archive data", StartFailed}, {DiskFull + L"{workspace}InstallerData\\.7z", L""}, 1, true,
         Log::Written},
        {"it fills up during the payload export written from the mapped view", Temporary::SmallFileSystem,
         L"big-payload.7z", L"", {}, true,
         {L"Failed to write archive data", StartFailed}, {DiskFull + L"{workspace}InstallerData\\.7z", L""}, 1, true,
         Log::Written},
        {"it fills up during the extraction, before the front-end's executable", Temporary::SmallFileSystem,
         L"fill-before-frontend.7z", L"/S", {}, false,
         {L"Can not write output file", StartFailed}, {DiskFull + AFileInWorkspace, L""}, 1, true,
         Log::Written},
        // The front-end's executable is there, but not all its files: it never starts.
        {"it fills up during the extraction, after the front-end's executable", Temporary::SmallFileSystem,
         L"fill-after-frontend.7z", L"/S", {{L"STANDIN_EXIT_CODE", L"5"}}, false,
         {L"Can not write output file", StartFailed}, {DiskFull + AFileInWorkspace, L""}, 1, true,
         Log::Written},
        // The same three with the front-end's files in blocks of their own, decoded at once.
        {"the file system fills up during the export, the front-end in blocks of its own", Temporary::SmallFileSystem,
         L"big-payload-split.7z", L"", {}, false,
         {L"Failed to write archive data", StartFailed}, {DiskFull + L"{workspace}InstallerData\\.7z", L""}, 1, true,
         Log::Written},
        {"it fills up during the export from the mapped view, the front-end in blocks of its own",
         Temporary::SmallFileSystem, L"big-payload-split.7z", L"/S", {}, true,
         {L"Failed to write archive data", StartFailed}, {DiskFull + L"{workspace}InstallerData\\.7z", L""}, 1, true,
         Log::Written},
        {"it fills up in the block before the front-end's executable's block", Temporary::SmallFileSystem,
         L"fill-before-frontend-split.7z", L"/S", {}, false,
         {L"Can not write output file", StartFailed}, {DiskFull + AFileInWorkspace, L""}, 1, true,
         Log::Written},
        {"it fills up in the block after the front-end's executable's block", Temporary::SmallFileSystem,
         L"fill-after-frontend-split.7z", L"/S", {{L"STANDIN_EXIT_CODE", L"5"}}, false,
         {L"Can not write output file", StartFailed}, {DiskFull + AFileInWorkspace, L""}, 1, true,
         Log::Written},
        {"the temporary directory is on a read-only file system", Temporary::ReadOnlyFileSystem,
         L"standin.7z", L"", {}, false, {NoTemporaryPath}, {AnyCode + L"{temporary}"}, 1, false, Log::NoneWritten},
        {"TMP and TEMP name a file", Temporary::AFile, L"standin.7z", L"", {}, false, {NoTemporaryPath},
         {AnyCode + L"{temporary}"}, 1, false, Log::NoneWritten},
        {"TMP and TEMP name a missing folder", Temporary::MissingFolder, L"standin.7z", L"/S", {}, false,
         {NoTemporaryPath}, {L"Windows error 3: .+ Path: {temporary}"}, 1, false, Log::NoneWritten},
        {"the payload has no front-end", Temporary::OwnFolder, L"no-frontend.7z", L"", {}, false, {StartFailed},
         {L"Windows error 2: .+ The front-end's file is gone: .+ Path: {workspace}InstallerGUI\\.exe"}, 1, true, Log::Written},
        {"the front-end is an image for another machine", Temporary::OwnFolder, L"foreign-image.7z", L"/S", {}, false,
         {StartFailed},
         {L"Windows error (193|216): .+ The front-end is not an image this Windows can run: .+ Path: "
          L"{workspace}InstallerGUI\\.exe"},
         1, true, Log::Written},
        {"the front-end crashes", Temporary::OwnFolder, L"standin.7z", L"",
         {{L"STANDIN_CRASH", L"1"}}, false, {}, {}, EXCEPTION_ACCESS_VIOLATION, true, Log::NotWanted},
        {"the front-end crashes, its payload written from the mapped view", Temporary::OwnFolder, L"standin.7z", L"/S",
         {{L"STANDIN_CRASH", L"1"}}, true, {}, {}, EXCEPTION_ACCESS_VIOLATION, true, Log::NotWanted},
    };
    for (const FaultCase& item : cases) {
        SCOPED_TRACE(item.name);
        BootstrapperSetup setup;
        setup.prepare(reliabilityFixture(L"faults\\") + item.payload, reliabilityFixture(L"faults\\splash.7z"),
                      item.mappedViewOnly ? buildDirectory() + L"tools\\mapped_view_bootstrapper\\bootstrapper.exe" : L"");
        for (const auto& [name, value] : item.environment)
            setup.environment().set(name, value);

        std::wstring temporary = setup.temporary();
        std::string fileContent;
        switch (item.temporary) {
        case Temporary::OwnFolder:
            break;
        case Temporary::SmallFileSystem:
            temporary = mountPath(L"fills");
            break;
        case Temporary::ReadOnlyFileSystem:
            temporary = mountPath(L"read-only");
            break;
        case Temporary::AFile:
            temporary = setup.scratch() + L"temp.txt\\";
            fileContent = "a file where a folder should be";
            writeFileBytes(setup.scratch() + L"temp.txt", fileContent);
            break;
        case Temporary::MissingFolder:
            temporary = setup.scratch() + L"missing\\";
            break;
        }
        setup.useTemporaryDirectory(temporary);
        ASSERT_EQ(describeTree(temporary), L"(nothing)") << "not empty before the run";

        const std::wstring arguments = std::wstring(item.arguments) + (*item.arguments ? L" " : L"") +
                                       L"--licence-key=" + SecretValue;
        const BootstrapperRun run = setup.run(arguments);
        EXPECT_EQ(run.boxes, item.boxes);
        EXPECT_EQ(run.process.exitCode, item.exitCode);
        EXPECT_EQ(!run.workspace.empty(), item.announced) << run.process.standardOutput;
        ASSERT_EQ(run.boxDetails.size(), item.details.size());
        for (std::size_t index = 0; index < item.details.size(); ++index) {
            const std::wstring pattern = filledIn(item.details[index], run.workspace, temporary);
            EXPECT_TRUE(std::regex_match(run.boxDetails[index], std::wregex(pattern)))
                << "second line: " << narrow(run.boxDetails[index]) << "\npattern: " << narrow(pattern);
        }

        switch (item.log) {
        case Log::Written: {
            EXPECT_TRUE(run.logFound) << "log line: " << narrow(run.logLine);
            EXPECT_EQ(run.logLine.rfind(temporary + L"Brelox-installer-", 0), 0u) << narrow(run.logLine);
            // Only what is looked for is named in a message, never the log itself: a leak of
            // the secret argument would reach the test's output with it.
            const std::string& log = run.log;
            const std::string argumentLine =
                *item.arguments ? "Arguments: 2, /S among them\r\n" : "Arguments: 1, no /S\r\n";
            std::vector<std::string> expectedLines = {"Token: ", "Windows: ", "Version: 1.", "Bootstrapper: ",
                                                      "Time (UTC): 20", "Phase: ", " s working directory\r\n",
                                                      " s clean-up\r\n", "Exit code: 1\r\n", argumentLine,
                                                      "Temporary folder: " + narrow(temporary) + "\r\n"};
            // Every failure with its code and path, as standard error has it.
            for (std::size_t index = 0; index < run.errorLines.size(); ++index) {
                const std::wstring line = run.errorLines[index] +
                                          (run.errorDetails[index].empty() ? L"" : L" (" + run.errorDetails[index] + L")");
                expectedLines.push_back("Failure: " + narrow(line) + "\r\n");
            }
            for (const std::string& expected : expectedLines)
                EXPECT_NE(log.find(expected), std::string::npos) << "the log has no [" << expected << "]";
            break;
        }
        case Log::NoneWritten:
            EXPECT_TRUE(std::regex_match(run.logLine, std::wregex(L"none written \\(Windows error [0-9]+: .+\\)")))
                << narrow(run.logLine);
            EXPECT_FALSE(run.logFound);
            break;
        case Log::NotWanted:
            EXPECT_EQ(run.logLine, L"");
            break;
        }
        EXPECT_EQ(filesHolding(setup.scratch(), SecretValue), std::vector<std::wstring>{});
        EXPECT_EQ(filesHolding(temporary, SecretValue), std::vector<std::wstring>{});
        EXPECT_EQ(run.log.find(narrow(SecretValue)), std::string::npos) << "the secret argument is in the log";

        EXPECT_EQ(describeTree(temporary), L"(nothing)");
        EXPECT_EQ(describeTree(setup.downloads()), L"Brelox Setup.exe");
        if (item.temporary == Temporary::AFile) {
            EXPECT_EQ(readFileBytes(setup.scratch() + L"temp.txt"), fileContent);
        }
        if (item.temporary == Temporary::MissingFolder) {
            EXPECT_FALSE(pathExists(temporary));
        }
    }
}

// A helper of the front-end that outlives it and keeps a log open, without delete sharing.
// One that lets go of it soon after the front-end ends is waited for, and the working
// directory goes with everything in it.
TEST(Faults, FileHeldBrieflyAfterTheFrontEndEndsIsWaitedForAndGoes)
{
    BootstrapperSetup setup;
    setup.prepare(reliabilityFixture(L"faults\\standin.7z"), reliabilityFixture(L"faults\\splash.7z"));
    setup.environment().set(L"STANDIN_HOLD_FILE", L"logs\\install.log");
    setup.environment().set(L"STANDIN_HOLD_MS", L"1500");
    setup.environment().set(L"STANDIN_HOLDER", standInFrontEndPath());
    setup.environment().set(L"STANDIN_EXIT_CODE", L"7");
    const BootstrapperRun run = setup.run(L"");
    EXPECT_EQ(run.boxes, std::vector<std::wstring>{});
    EXPECT_EQ(run.process.exitCode, 7u);
    EXPECT_EQ(describeTree(setup.temporary()), L"(nothing)");
    EXPECT_FALSE(run.logFound) << "log line: " << narrow(run.logLine);
}

// One that never lets go: the clean-up waits a bounded time only, the run ends with the
// front-end's exit code (the harness's watchdog catches a run that would wait for ever), and
// that file stays with the folders that hold it; everything else goes, and the log names it.
TEST(Faults, FileNeverLetGoStaysAloneWithItsFoldersAndTheRunEnds)
{
    BootstrapperSetup setup;
    setup.prepare(reliabilityFixture(L"faults\\standin.7z"), reliabilityFixture(L"faults\\splash.7z"));
    const std::wstring release = setup.scratch() + L"release";
    setup.environment().set(L"STANDIN_HOLD_FILE", L"logs\\install.log");
    setup.environment().set(L"STANDIN_HOLD_MS", L"never");
    setup.environment().set(L"STANDIN_HOLD_RELEASE", release);
    setup.environment().set(L"STANDIN_HOLDER", standInFrontEndPath());
    setup.environment().set(L"STANDIN_EXIT_CODE", L"7");
    const BootstrapperRun run = setup.run(L"");
    FILETIME ended;
    GetSystemTimeAsFileTime(&ended);
    EXPECT_EQ(run.boxes, std::vector<std::wstring>{});
    EXPECT_EQ(run.process.exitCode, 7u);
    ASSERT_EQ(run.workspace.rfind(setup.temporary(), 0), 0u);
    // The front-end writes the held file as its last act. The clean-up waits 3 s for it; 20 s
    // more is room for a slow machine, and a clean-up that waited 30 s would fail here.
    WIN32_FILE_ATTRIBUTE_DATA held{};
    ASSERT_TRUE(GetFileAttributesExW((run.workspace + L"logs\\install.log").c_str(), GetFileExInfoStandard, &held));
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    const double after = static_cast<double>(ticks(ended) - ticks(held.ftLastWriteTime)) / 1e7;
    std::cout << "the bootstrapper ended " << after << " s after the front-end\n";
    EXPECT_LT(after, 3.0 + 20.0) << "the clean-up waited longer than its bound";
    const std::wstring workspaceName = run.workspace.substr(setup.temporary().size());
    EXPECT_EQ(listTree(setup.temporary()),
              (std::vector<std::wstring>{workspaceName, workspaceName + L"logs\\", workspaceName + L"logs\\install.log"}));
    // The run succeeded, yet it left something: its log names what.
    EXPECT_TRUE(run.logFound) << "log line: " << narrow(run.logLine);
    for (const std::string& expected : {"Left behind: " + narrow(run.workspace) + "logs\\install.log\r\n",
                                        std::string("Exit code: 7\r\n")})
        EXPECT_NE(run.log.find(expected), std::string::npos) << "the log has no [" << expected << "]";

    // Once the helper has let go of the file, it can be removed like any file.
    writeFileBytes(release, "");
    const std::wstring heldFile = run.workspace + L"logs\\install.log";
    for (int attempt = 0; attempt < 200 && !DeleteFileW(heldFile.c_str()); ++attempt)
        Sleep(50);
    EXPECT_FALSE(pathExists(heldFile));
    removeTree(run.workspace);
}

TEST(Faults, FrontEndThatNeverDeletesTheMarkerKeepsTheSplashForTheWholeReadyWait)
{
    BootstrapperSetup setup;
    setup.prepare(reliabilityFixture(L"faults\\standin.7z"), reliabilityFixture(L"faults\\splash.7z"));
    setup.environment().set(L"STANDIN_MARKER_DELAY", L"never");
    setup.environment().set(L"STANDIN_AFTER_SPLASH", L"1500");

    using Clock = std::chrono::steady_clock;
    Clock::time_point markerSeen{};
    Clock::time_point hidden{};
    bool hiddenBeforeTheEnd = false;
    bool markerThereWhenHidden = false;
    bool hiddenWhileMarkerExisted = false;
    ProcessOptions options;
    options.timeoutMilliseconds = 90000;
    options.whileRunning = [&](HANDLE process) {
        std::wstring marker;
        while (WaitForSingleObject(process, 5) == WAIT_TIMEOUT) {
            if (marker.empty()) {
                const std::vector<std::wstring> entries = listTree(setup.temporary());
                if (!entries.empty())
                    marker = setup.temporary() + entries.front() + ReadyMarkerFileName;
                continue;
            }
            const bool markerExists = pathExists(marker);
            if (markerSeen == Clock::time_point{}) {
                if (markerExists)
                    markerSeen = Clock::now();
                continue;
            }
            const std::vector<HWND> splash = findTopLevelWindows(L"win32app");
            const bool visible = !splash.empty() && IsWindowVisible(splash.front());
            if (hidden == Clock::time_point{} && !visible) {
                hidden = Clock::now();
                markerThereWhenHidden = markerExists;
                hiddenBeforeTheEnd = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
            }
            if (hidden == Clock::time_point{} && !markerExists)
                hiddenWhileMarkerExisted = true;
        }
    };
    const BootstrapperRun run = setup.run(L"", options);
    const Clock::time_point ended = Clock::now();

    EXPECT_EQ(run.boxes, std::vector<std::wstring>{});
    EXPECT_EQ(run.process.exitCode, 0u);
    ASSERT_NE(markerSeen, Clock::time_point{});
    ASSERT_NE(hidden, Clock::time_point{}) << "the splash was never hidden";
    EXPECT_TRUE(markerThereWhenHidden);
    EXPECT_FALSE(hiddenWhileMarkerExisted) << "the marker went away before the splash was hidden";
    EXPECT_TRUE(hiddenBeforeTheEnd);
    const double shown = std::chrono::duration<double>(hidden - markerSeen).count();
    const double waitedAfter = std::chrono::duration<double>(ended - hidden).count();
    // 1000 polls, each with a pause of 15 ms: a floor, whatever the machine's speed.
    EXPECT_GE(shown, 15.0);
    // The front-end stays 1.5 s after the splash is gone; the bootstrapper waits for it.
    EXPECT_GE(waitedAfter, 1.5);
    std::cout << "splash up for " << shown << " s after the marker appeared; the bootstrapper then waited "
              << waitedAfter << " s for the front-end\n";
    EXPECT_EQ(describeTree(setup.temporary()), L"(nothing)");
}

// A front-end that ends (crashes, or quits) without deleting the marker ends the ready wait at
// once: the bootstrapper tests the process at every poll. Before, the splash stayed up over
// nothing for the whole 1000 polls: at least 15 s after the front-end's end, whatever the
// machine's speed. Half that floor tells the two apart.
TEST(Faults, FrontEndThatEndsWithoutDeletingTheMarkerEndsTheReadyWait)
{
    const std::pair<const char*, std::vector<std::pair<std::wstring, std::wstring>>> cases[] = {
        {"it quits", {{L"STANDIN_EXIT_CODE", L"3"}}},
        {"it crashes", {{L"STANDIN_CRASH", L"1"}}},
    };
    for (const auto& [name, environment] : cases) {
        SCOPED_TRACE(name);
        BootstrapperSetup setup;
        setup.prepare(reliabilityFixture(L"faults\\standin.7z"), reliabilityFixture(L"faults\\splash.7z"));
        setup.environment().set(L"STANDIN_MARKER_DELAY", L"never");
        const std::wstring report = setup.scratch() + L"report.txt";
        setup.environment().set(L"STANDIN_REPORT", report);
        for (const auto& [variable, value] : environment)
            setup.environment().set(variable, value);
        bool splashSeen = false;
        ProcessOptions options;
        options.whileRunning = [&](HANDLE process) {
            while (WaitForSingleObject(process, 5) == WAIT_TIMEOUT)
                splashSeen = splashSeen || !findTopLevelWindows(L"win32app").empty();
        };
        const BootstrapperRun run = setup.run(L"", options);
        FILETIME ended;
        GetSystemTimeAsFileTime(&ended);

        EXPECT_TRUE(splashSeen);
        EXPECT_EQ(run.boxes, std::vector<std::wstring>{});
        EXPECT_EQ(run.process.exitCode, environment.front().first == L"STANDIN_CRASH" ? EXCEPTION_ACCESS_VIOLATION : 3u);
        EXPECT_EQ(describeTree(setup.temporary()), L"(nothing)");
        // The front-end's last act is the report's last line.
        ASSERT_EQ(readStandInReport(report).splashWindowsAtEnd, 1) << "the splash was not up when it ended";
        WIN32_FILE_ATTRIBUTE_DATA attributes;
        ASSERT_TRUE(GetFileAttributesExW(report.c_str(), GetFileExInfoStandard, &attributes));
        const auto ticks = [](const FILETIME& time) {
            return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        };
        const double after = static_cast<double>(ticks(ended) - ticks(attributes.ftLastWriteTime)) / 1e7;
        std::cout << name << ": the bootstrapper ended " << after << " s after the front-end\n";
        EXPECT_LT(after, 7.5) << "the ready wait went on after the front-end had ended";
    }
}

} // namespace
} // namespace brelox
