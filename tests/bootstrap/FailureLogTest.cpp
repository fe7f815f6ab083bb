// The failure log: its text, and its creation as a new file only, in the folder held by handle,
// with links and files planted at its names and the folder's path repointed.
#include "bootstrap/FailureLog.h"
#include "tests/tools/TestSupport.h"

#include <gtest/gtest.h>

namespace brelox {
namespace {

using namespace brelox::test;

TEST(FailureLogText, HoldsEachFactOnALineOfItsOwnInUtf8)
{
    FailureLogFacts facts;
    facts.utcTime.wYear = 2026;
    facts.utcTime.wMonth = 12;
    facts.utcTime.wDay = 8;
    facts.utcTime.wHour = 9;
    facts.utcTime.wMinute = 5;
    facts.utcTime.wSecond = 7;
    facts.bootstrapperPath = L"C:\\Users\\J\u00f6rg\\Downloads\\Brelox Setup.exe";
    facts.version = L"1.3.0.0";
    facts.token = L"elevated";
    facts.windowsVersion = L"10.0.19045";
    facts.temporaryFolder = L"C:\\Users\\J\u00f6rg\\AppData\\Local\\Temp\\";
    facts.argumentCount = 3;
    facts.silentSwitch = true;
    facts.phases = {{"working directory", 0.0042}, {"decoding", 1.5}, {"clean-up", 1.75}};
    facts.failures = {L"Can not write output file (Windows error 112: Disk full. Path: C:\\w\\Qt5Core.dll)",
                      L"Failed to start installer front-end application."};
    facts.exitCode = 1;
    EXPECT_EQ(failureLogText(facts),
              L"Brelox installer log\r\n"
              L"Time (UTC): 2026-12-08 09:05:07\r\n"
              L"Bootstrapper: C:\\Users\\J\u00f6rg\\Downloads\\Brelox Setup.exe\r\n"
              L"Version: 1.3.0.0\r\n"
              L"Token: elevated\r\n"
              L"Windows: 10.0.19045\r\n"
              L"Temporary folder: C:\\Users\\J\u00f6rg\\AppData\\Local\\Temp\\\r\n"
              L"Arguments: 3, /S among them\r\n"
              L"Phase: 0.004 s working directory\r\n"
              L"Phase: 1.500 s decoding\r\n"
              L"Phase: 1.750 s clean-up\r\n"
              L"Failure: Can not write output file (Windows error 112: Disk full. Path: C:\\w\\Qt5Core.dll)\r\n"
              L"Failure: Failed to start installer front-end application.\r\n"
              L"Left behind: nothing\r\n"
              L"Exit code: 1\r\n");

    // What is not known says so; what the clean-up left is named.
    FailureLogFacts bare;
    bare.leftBehind = {L"Brelox-installer-5\\logs\\install.log", L"Brelox-installer-5\\logs\\"};
    bare.exitCode = 3010;
    const std::wstring text = failureLogText(bare);
    for (const wchar_t* line : {L"Version: unknown\r\n", L"Token: unknown\r\n", L"Windows: unknown\r\n",
                                L"Temporary folder: unknown\r\n", L"Arguments: 0, no /S\r\n",
                                L"Left behind: Brelox-installer-5\\logs\\install.log\r\n",
                                L"Left behind: Brelox-installer-5\\logs\\\r\n", L"Exit code: 3010\r\n"}) {
        EXPECT_NE(text.find(line), std::wstring::npos) << "no [" << narrow(line) << "] in:\n" << narrow(text);
    }
    EXPECT_EQ(text.find(L"Phase:"), std::wstring::npos);
    EXPECT_EQ(text.find(L"Failure:"), std::wstring::npos);
}

TEST(FailureLogText, NamesAndTokenKinds)
{
    EXPECT_EQ(failureLogName(1797600000), L"Brelox-installer-1797600000.log");
    const struct {
        bool elevated;
        bool system;
        const wchar_t* kind;
    } cases[] = {
        {false, false, L"ordinary"},
        {true, false, L"elevated"},
        {false, true, L"SYSTEM"},
        {true, true, L"SYSTEM"},
    };
    for (const auto& row : cases) {
        TokenFacts token;
        token.elevated = row.elevated;
        token.system = row.system;
        EXPECT_EQ(std::wstring(tokenKind(token)), row.kind);
    }
}

class FailureLogWrite : public ::testing::Test {
protected:
    FailureLogWrite() : temporary_(scratch_.path() + L"temp\\"), elsewhere_(scratch_.path() + L"elsewhere\\")
    {
        EXPECT_TRUE(CreateDirectoryW(temporary_.c_str(), nullptr));
        EXPECT_TRUE(CreateDirectoryW(elsewhere_.c_str(), nullptr));
        plan_.firstTime = 1797600000;
        plan_.nameAttempts = 5;
        plan_.token = processTokenFacts();
    }

    std::wstring logPath(const std::wstring& folder, int attempt) const
    {
        return folder + failureLogName(plan_.firstTime + attempt);
    }

    ScratchDirectory scratch_;
    const std::wstring temporary_;
    const std::wstring elsewhere_; // where the attacker's links lead
    FailureLogPlan plan_;
};

// Whatever is at a name first, a file, a hard link or a symbolic link to someone else's file,
// stays as it is and leads nowhere: the log takes the next free name.
TEST_F(FailureLogWrite, NothingAtATakenNameIsOpenedOrFollowed)
{
    const std::wstring victim = elsewhere_ + L"victim.txt";
    const std::wstring symbolicVictim = elsewhere_ + L"symbolic-victim.txt";
    const std::string victimBytes = "someone else's file\r\n";
    writeFileBytes(victim, victimBytes);
    writeFileBytes(symbolicVictim, victimBytes);
    writeFileBytes(logPath(temporary_, 0), "a file put there first");
    ASSERT_TRUE(CreateHardLinkW(logPath(temporary_, 1).c_str(), victim.c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(pointUnixSymbolicLink(logPath(temporary_, 2), symbolicVictim));
    // A link to a file that does not exist yet: following it would create that file.
    const std::wstring dangling = elsewhere_ + L"created-through-a-link.txt";
    ASSERT_TRUE(pointUnixSymbolicLink(logPath(temporary_, 3), dangling));

    const UniqueFileHandle folder = openLogFolder(temporary_);
    ASSERT_TRUE(folder);
    plan_.folder = folder.get();
    const FailureLogOutcome outcome = writeFailureLog(plan_, L"the log of J\u00f6rg's run\r\n");
    EXPECT_EQ(outcome.error, 0u);
    EXPECT_EQ(outcome.path, logPath(temporary_, 4));
    EXPECT_EQ(readFileBytes(logPath(temporary_, 4)), "the log of J\xc3\xb6rg's run\r\n");

    EXPECT_EQ(readFileBytes(logPath(temporary_, 0)), "a file put there first");
    EXPECT_EQ(readFileBytes(victim), victimBytes);
    EXPECT_EQ(readFileBytes(symbolicVictim), victimBytes);
    EXPECT_FALSE(pathExists(dangling));
    EXPECT_EQ(listTree(elsewhere_), (std::vector<std::wstring>{L"symbolic-victim.txt", L"victim.txt"}));
}

TEST_F(FailureLogWrite, EveryNameTakenWritesNothing)
{
    for (int attempt = 0; attempt < plan_.nameAttempts; ++attempt)
        writeFileBytes(logPath(temporary_, attempt), "taken");
    const UniqueFileHandle folder = openLogFolder(temporary_);
    plan_.folder = folder.get();
    const FailureLogOutcome outcome = writeFailureLog(plan_, L"the log\r\n");
    EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(listTree(temporary_).size(), static_cast<std::size_t>(plan_.nameAttempts));
    for (int attempt = 0; attempt < plan_.nameAttempts; ++attempt)
        EXPECT_EQ(readFileBytes(logPath(temporary_, attempt)), "taken");
}

// The folder's path leads elsewhere by the time the log is written (TEMP through a link that
// is repointed): the log goes into the folder the handle holds, and nothing is written where
// the path now leads.
TEST_F(FailureLogWrite, TheFolderHeldIsWrittenWhereverItsPathNowLeads)
{
    const std::wstring link = scratch_.path() + L"temp-link";
    ASSERT_TRUE(pointUnixSymbolicLink(link, temporary_));
    const UniqueFileHandle folder = openLogFolder(link + L"\\");
    ASSERT_TRUE(folder);
    ASSERT_TRUE(pointUnixSymbolicLink(link, elsewhere_));
    ASSERT_EQ(listTree(link + L"\\"), std::vector<std::wstring>{}) << "the link was not repointed";

    plan_.folder = folder.get();
    const FailureLogOutcome outcome = writeFailureLog(plan_, L"the log\r\n");
    EXPECT_EQ(outcome.error, 0u);
    EXPECT_EQ(outcome.path, logPath(temporary_, 0));
    EXPECT_EQ(listTree(temporary_), std::vector<std::wstring>{failureLogName(plan_.firstTime)});
    EXPECT_EQ(listTree(elsewhere_), std::vector<std::wstring>{});
}

TEST_F(FailureLogWrite, AFolderThatIsNotThereCannotBeHeld)
{
    EXPECT_FALSE(openLogFolder(scratch_.path() + L"missing\\"));
    writeFileBytes(scratch_.path() + L"a-file", "x");
    EXPECT_FALSE(openLogFolder(scratch_.path() + L"a-file\\"));
}

} // namespace
} // namespace brelox
