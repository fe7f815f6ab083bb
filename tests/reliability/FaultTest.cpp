// Faults of the machine and of the front-end, each through bootstrapper.exe under Wine: which
// boxes the user sees, in order, the exit code, and what is left on disk.
#include "common/FrontEndContract.h"
#include "tests/reliability/RunSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace brelox {
namespace {

using namespace brelox::test;

const std::wstring StartFailed = L"Failed to start installer front-end application.";
const std::wstring NoTemporaryPath = L"Failed to create temporary path!";

// Where TMP and TEMP point.
enum class Temporary {
    OwnFolder,        // an empty folder of the test's own
    SmallFileSystem,  // a 1 MiB tmpfs
    ReadOnlyFileSystem,
    AFile,            // an existing file
    MissingFolder,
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
    DWORD exitCode;
    bool announced; // a "tmpPath=" line came
};

std::wstring mountPath(const wchar_t* name)
{
    return fixturesDirectory() + L"reliability_mounts\\" + name + L"\\";
}

TEST(Faults, EachEndsInItsBoxesAndItsExitCodeAndLeavesNothing)
{
    const FaultCase cases[] = {
        {"the temporary file system fills up during the payload export", Temporary::SmallFileSystem,
         L"big-payload.7z", L"", {}, false,
         {L"Failed to write archive data", StartFailed}, 1, true},
        {"it fills up during the payload export written from the mapped view", Temporary::SmallFileSystem,
         L"big-payload.7z", L"", {}, true,
         {L"Failed to write archive data", StartFailed}, 1, true},
        {"it fills up during the extraction, before the front-end's executable", Temporary::SmallFileSystem,
         L"fill-before-frontend.7z", L"/S", {}, false,
         {L"Can not write output file", StartFailed}, 1, true},
        // The front-end's executable is there, but not all its files: it never starts.
        {"it fills up during the extraction, after the front-end's executable", Temporary::SmallFileSystem,
         L"fill-after-frontend.7z", L"/S", {{L"STANDIN_EXIT_CODE", L"5"}}, false,
         {L"Can not write output file", StartFailed}, 1, true},
        // The same three with the front-end's files in blocks of their own, decoded at once.
        {"the file system fills up during the export, the front-end in blocks of its own", Temporary::SmallFileSystem,
         L"big-payload-split.7z", L"", {}, false,
         {L"Failed to write archive data", StartFailed}, 1, true},
        {"it fills up during the export from the mapped view, the front-end in blocks of its own",
         Temporary::SmallFileSystem, L"big-payload-split.7z", L"/S", {}, true,
         {L"Failed to write archive data", StartFailed}, 1, true},
        {"it fills up in the block before the front-end's executable's block", Temporary::SmallFileSystem,
         L"fill-before-frontend-split.7z", L"/S", {}, false,
         {L"Can not write output file", StartFailed}, 1, true},
        {"it fills up in the block after the front-end's executable's block", Temporary::SmallFileSystem,
         L"fill-after-frontend-split.7z", L"/S", {{L"STANDIN_EXIT_CODE", L"5"}}, false,
         {L"Can not write output file", StartFailed}, 1, true},
        {"the temporary directory is on a read-only file system", Temporary::ReadOnlyFileSystem,
         L"standin.7z", L"", {}, false, {NoTemporaryPath}, 1, false},
        {"TMP and TEMP name a file", Temporary::AFile, L"standin.7z", L"", {}, false, {NoTemporaryPath}, 1, false},
        {"TMP and TEMP name a missing folder", Temporary::MissingFolder, L"standin.7z", L"/S", {}, false,
         {NoTemporaryPath}, 1, false},
        {"the front-end crashes", Temporary::OwnFolder, L"standin.7z", L"",
         {{L"STANDIN_CRASH", L"1"}}, false, {}, EXCEPTION_ACCESS_VIOLATION, true},
        {"the front-end crashes, its payload written from the mapped view", Temporary::OwnFolder, L"standin.7z", L"/S",
         {{L"STANDIN_CRASH", L"1"}}, true, {}, EXCEPTION_ACCESS_VIOLATION, true},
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

        const BootstrapperRun run = setup.run(item.arguments);
        EXPECT_EQ(run.boxes, item.boxes);
        EXPECT_EQ(run.process.exitCode, item.exitCode);
        EXPECT_EQ(!run.workspace.empty(), item.announced) << run.process.standardOutput;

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
}

// One that never lets go: the clean-up waits a bounded time only, the run ends with the
// front-end's exit code (the harness's watchdog catches a run that would wait for ever), and
// that file stays with the folders that hold it; everything else goes, and nothing is reported.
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
    EXPECT_EQ(run.boxes, std::vector<std::wstring>{});
    EXPECT_EQ(run.process.exitCode, 7u);
    ASSERT_EQ(run.workspace.rfind(setup.temporary(), 0), 0u);
    const std::wstring workspaceName = run.workspace.substr(setup.temporary().size());
    EXPECT_EQ(listTree(setup.temporary()),
              (std::vector<std::wstring>{workspaceName, workspaceName + L"logs\\", workspaceName + L"logs\\install.log"}));

    // Once the helper has let go of the file, it can be removed like any file.
    writeFileBytes(release, "");
    const std::wstring held = run.workspace + L"logs\\install.log";
    for (int attempt = 0; attempt < 200 && !DeleteFileW(held.c_str()); ++attempt)
        Sleep(50);
    EXPECT_FALSE(pathExists(held));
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
