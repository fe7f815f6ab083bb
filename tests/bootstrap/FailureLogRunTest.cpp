// The failure log of the real executable under Wine: none after a run that succeeds, and none
// written through a link, whether the link waits at the log's coming names or is the user's
// TEMP, repointed while the run goes on; the working directory itself named when only it
// stayed; the warning of a folder that lacks an elevated run's protection kept.
#include "tests/tools/AccessControl.h"
#include "tests/tools/BootstrapperRun.h"

#include <gtest/gtest.h>

#include <ctime>

namespace brelox {
namespace {

using namespace brelox::test;

std::wstring endToEndFixture(const wchar_t* name)
{
    return fixturesDirectory() + L"end_to_end\\" + name;
}

std::wstring logName(std::int64_t seconds)
{
    return L"Brelox-installer-" + std::to_wstring(seconds) + L".log";
}

// The seconds in a log path's name; -1 when it is no log's.
std::int64_t logSeconds(const std::wstring& path)
{
    const std::size_t start = path.rfind(L"Brelox-installer-");
    const std::size_t end = path.rfind(L".log");
    if (start == std::wstring::npos || end == std::wstring::npos || end <= start + 17)
        return -1;
    return std::stoll(path.substr(start + 17, end - start - 17));
}

TEST(FailureLogRun, ASuccessfulRunLeavesNoLogWithOrWithoutTheSplash)
{
    for (const wchar_t* arguments : {L"", L"/S"}) {
        SCOPED_TRACE(narrow(arguments));
        BootstrapperSetup setup;
        setup.prepare(endToEndFixture(L"standin.7z"), endToEndFixture(L"splash.7z"));
        const BootstrapperRun run = setup.run(arguments);
        EXPECT_EQ(run.process.exitCode, 0u);
        EXPECT_EQ(run.boxes, std::vector<std::wstring>{});
        EXPECT_EQ(run.logLine, L"");
        EXPECT_EQ(describeTree(setup.temporary()), L"(nothing)");
    }
}

// The names of the coming seconds are known to anyone: hard links and symbolic links to
// someone else's files wait at them before the run. None is opened: the log takes a free name.
TEST(FailureLogRun, LinksPlantedAtTheComingNamesAreNeverFollowed)
{
    BootstrapperSetup setup;
    setup.prepare(endToEndFixture(L"no-frontend.7z"), endToEndFixture(L"splash.7z"));
    const std::wstring victims = setup.scratch() + L"victims\\";
    ASSERT_TRUE(CreateDirectoryW(victims.c_str(), nullptr));
    const std::string victimBytes = "a file the run must never write\r\n";
    const std::wstring hardVictim = victims + L"hard.txt";
    const std::wstring symbolicVictim = victims + L"symbolic.txt";
    writeFileBytes(hardVictim, victimBytes);
    writeFileBytes(symbolicVictim, victimBytes);

    constexpr int Planted = 16;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (int second = 0; second < Planted; ++second) {
        const std::wstring name = setup.temporary() + logName(now + second);
        if (second % 2 == 0) {
            ASSERT_TRUE(CreateHardLinkW(name.c_str(), hardVictim.c_str(), nullptr)) << GetLastError();
        } else {
            ASSERT_TRUE(pointUnixSymbolicLink(name, symbolicVictim));
        }
    }
    ASSERT_LT(static_cast<std::int64_t>(std::time(nullptr)), now + Planted) << "planting took too long";

    const BootstrapperRun run = setup.run(L"/S");
    EXPECT_EQ(run.process.exitCode, 1u);
    EXPECT_EQ(run.boxes, std::vector<std::wstring>{L"Failed to start installer front-end application."});
    EXPECT_TRUE(run.logFound) << narrow(run.logLine);
    EXPECT_GE(logSeconds(run.logLine), now + Planted) << narrow(run.logLine);
    EXPECT_EQ(run.logLine.rfind(setup.temporary(), 0), 0u) << narrow(run.logLine);
    EXPECT_NE(run.log.find("Failure: Failed to start installer front-end application. (Windows error 2: "),
              std::string::npos)
        << "the log has not the launch's failure";

    EXPECT_EQ(readFileBytes(hardVictim), victimBytes);
    EXPECT_EQ(readFileBytes(symbolicVictim), victimBytes);
    EXPECT_EQ(listTree(victims), (std::vector<std::wstring>{L"hard.txt", L"symbolic.txt"}));
    // Every planted name still there as it was, and nothing else (the log was taken away).
    EXPECT_EQ(listTree(setup.temporary()).size(), static_cast<std::size_t>(Planted));
    for (int second = 0; second < Planted; ++second)
        EXPECT_EQ(readFileBytes(setup.temporary() + logName(now + second)), victimBytes) << second;
}

// TEMP leads through a link, repointed while the worker's box holds the run: the log goes
// where the working directory was made, and nothing reaches where the link now leads.
TEST(FailureLogRun, TemporaryFolderRepointedDuringTheRunGetsNothing)
{
    BootstrapperSetup setup;
    setup.prepare(endToEndFixture(L"damaged-frontend.7z"), endToEndFixture(L"splash.7z"));
    const std::wstring made = setup.scratch() + L"made-in\\";
    const std::wstring elsewhere = setup.scratch() + L"elsewhere\\";
    ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    const std::wstring link = setup.scratch() + L"temp-link";
    ASSERT_TRUE(pointUnixSymbolicLink(link, made));
    setup.useTemporaryDirectory(link + L"\\");

    bool repointed = false;
    std::vector<std::wstring> madeAtBox;
    // The worker's box comes while the working directory exists, and holds the run while up.
    setup.onEachBox([&](const std::wstring&) {
        if (repointed)
            return;
        madeAtBox = listTree(made);
        repointed = pointUnixSymbolicLink(link, elsewhere);
    });
    const BootstrapperRun run = setup.run(L"");
    EXPECT_TRUE(repointed);
    EXPECT_EQ(run.process.exitCode, 1u);
    EXPECT_EQ(run.boxes, (std::vector<std::wstring>{L"Failed to extract file data!",
                                                    L"Failed to start installer front-end application."}));
    ASSERT_FALSE(madeAtBox.empty()) << "the working directory was not made through the link";
    EXPECT_TRUE(run.logFound) << narrow(run.logLine);
    EXPECT_EQ(run.logLine.rfind(made, 0), 0u) << narrow(run.logLine);
    EXPECT_EQ(listTree(elsewhere), std::vector<std::wstring>{});
}

// A helper that the front-end leaves running with the working directory as its current
// directory, holding no file there: one that ends soon after the front-end is waited for, and
// the folder goes; one that never ends leaves the folder itself, which the log names though the
// front-end succeeded.
TEST(FailureLogRun, AFolderThatAHelperWorksInIsWaitedForAndNamedWhenItStays)
{
    struct Row {
        const char* name;
        const wchar_t* holdMilliseconds;
        bool folderStays;
    } const rows[] = {
        {"the helper ends 1.5 s after the front-end", L"1500", false},
        {"the helper never ends", L"never", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BootstrapperSetup setup;
        setup.prepare(endToEndFixture(L"standin.7z"), endToEndFixture(L"splash.7z"));
        const std::wstring release = setup.scratch() + L"release";
        setup.environment().set(L"STANDIN_HOLD_DIRECTORY", L"1");
        setup.environment().set(L"STANDIN_HOLDER", standInFrontEndPath());
        setup.environment().set(L"STANDIN_HOLD_MS", row.holdMilliseconds);
        setup.environment().set(L"STANDIN_HOLD_RELEASE", release);
        setup.environment().set(L"STANDIN_EXIT_CODE", L"7");
        const BootstrapperRun run = setup.run(L"/S");
        EXPECT_EQ(run.process.exitCode, 7u);
        EXPECT_EQ(run.boxes, std::vector<std::wstring>{});
        ASSERT_FALSE(run.workspace.empty());
        if (row.folderStays) {
            EXPECT_TRUE(run.logFound) << "log line: " << narrow(run.logLine);
            EXPECT_NE(run.log.find("Left behind: " + narrow(run.workspace) + "\r\n"), std::string::npos) << run.log;
            EXPECT_NE(run.log.find("Exit code: 7\r\n"), std::string::npos) << run.log;
            ASSERT_EQ(run.workspace.rfind(setup.temporary(), 0), 0u) << narrow(run.workspace);
            EXPECT_EQ(describeTree(setup.temporary()), run.workspace.substr(setup.temporary().size()));
            // Let the helper go, and the folder with it.
            writeFileBytes(release, "");
            bool removed = false;
            for (int poll = 0; poll < 500 && !removed; ++poll) {
                removed = RemoveDirectoryW(run.workspace.c_str()) != FALSE;
                if (!removed)
                    Sleep(20);
            }
            EXPECT_TRUE(removed);
        } else {
            EXPECT_EQ(run.logLine, L"");
            EXPECT_EQ(describeTree(setup.temporary()), L"(nothing)");
        }
    }
}

// An elevated run whose working directory reads back weaker than it asked for says so on
// standard error, and its log keeps the line when the run fails; the run goes on. Wine runs
// every process elevated and answers every folder's descriptor from its Unix mode bits: the
// user as owner, the user's and SYSTEM's entries, no label, an ordinary run's rights. Windows
// keeps what was asked on NTFS, where the line never comes.
TEST(FailureLogRun, AnElevatedRunWhoseFolderLacksItsProtectionSaysSo)
{
    for (const wchar_t* payload : {L"standin.7z", L"no-frontend.7z"}) {
        SCOPED_TRACE(narrow(payload));
        BootstrapperSetup setup;
        setup.prepare(endToEndFixture(payload), endToEndFixture(L"splash.7z"));
        const BootstrapperRun run = setup.run(L"/S");
        const bool failed = std::wstring(payload) == L"no-frontend.7z";
        EXPECT_EQ(run.process.exitCode, failed ? 1u : 0u);
        if (!runningUnderWine()) {
            EXPECT_EQ(run.warningLines, std::vector<std::wstring>{});
            continue;
        }
        const std::wstring expected =
            L"the working folder lacks an elevated run's protection (it has an ordinary run's rights and no High "
            L"label, so the user's unelevated programs may change its files); set TMP and TEMP to a folder on a "
            L"local NTFS volume. Path: " + run.workspace;
        EXPECT_EQ(run.warningLines, std::vector<std::wstring>{expected});
        if (failed) {
            EXPECT_TRUE(run.logFound) << "log line: " << narrow(run.logLine);
            EXPECT_NE(run.log.find("Warning: " + narrow(expected) + "\r\n"), std::string::npos) << run.log;
        } else {
            EXPECT_EQ(run.logLine, L"");
        }
        EXPECT_EQ(describeTree(setup.temporary()), L"(nothing)");
    }
}

} // namespace
} // namespace brelox
