// The failure log: its text, and its creation as a new file only, in the folder held by handle,
// with links and files planted at its names and the folder's path repointed; its rights, a
// disk too full for it, and the line that says where it is or why there is none.
#include "bootstrap/FailureLog.h"
#include "common/InstallerError.h"
#include "common/RunJournal.h"
#include "tests/tools/AccessControl.h"
#include "tests/tools/TestSupport.h"
#include "workspace/DirectoryHandles.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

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

    const UniqueFileHandle folder = openTemporaryFolder(temporary_);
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
    const UniqueFileHandle folder = openTemporaryFolder(temporary_);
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
    const UniqueFileHandle folder = openTemporaryFolder(link + L"\\");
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
    EXPECT_FALSE(openTemporaryFolder(scratch_.path() + L"missing\\"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    writeFileBytes(scratch_.path() + L"a-file", "x");
    EXPECT_FALSE(openTemporaryFolder(scratch_.path() + L"a-file\\"));
}

const wchar_t* const SomeUser = L"S-1-5-21-1004336348-1177238915-682003330-1001";

TokenFacts tokenOf(const wchar_t* user, bool elevated, bool system)
{
    return TokenFacts{elevated, system, sidFrom(user)};
}

// The creation's part, played by the test: it records each descriptor it is given, and refuses
// one with an owner, or one with a label, as Windows does for a token that may not set them.
struct RecordingCreation {
    DWORD ownerError = ERROR_SUCCESS; // for a descriptor with an owner
    DWORD labelError = ERROR_SUCCESS; // for a descriptor with a label
    std::vector<std::wstring> given;  // owner, group and access list as SDDL
    std::vector<Label> labels;
};
RecordingCreation* recording = nullptr;

UniqueFileHandle recordingCreateFile(HANDLE folder, const std::wstring& name, PSECURITY_DESCRIPTOR descriptor)
{
    const std::wstring sddl = sddlOf(descriptor);
    const Label label = labelOf(descriptor);
    recording->given.push_back(sddl);
    recording->labels.push_back(label);
    if (recording->ownerError != ERROR_SUCCESS && sddl.rfind(L"O:", 0) == 0) {
        SetLastError(recording->ownerError);
        return UniqueFileHandle();
    }
    if (recording->labelError != ERROR_SUCCESS && label.present) {
        SetLastError(recording->labelError);
        return UniqueFileHandle();
    }
    return createLogFile(folder, name, descriptor);
}

// The log is made with the working directory's descriptor for the token: full control for
// SYSTEM and the Administrators, protected; the user's own entry only for an ordinary run (or
// where Windows refuses the rest); for an elevated or SYSTEM run the Administrators as owner
// and a High label with no-write-up. Wine answers a file's rights from its mode bits, so the
// descriptors are read back as the creation is given them.
TEST_F(FailureLogWrite, TheLogHasTheWorkingDirectorysRightsForEachKindOfToken)
{
    const std::wstring ordinary = L"D:P(A;OICI;FA;;;" + std::wstring(SomeUser) + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    const std::wstring administratorsOnly = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    Label high;
    high.present = true;
    high.entries = {{SYSTEM_MANDATORY_LABEL_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                     SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, L"S-1-16-12288"}};
    const Label none;
    struct Row {
        const char* name;
        TokenFacts token;
        DWORD ownerError;
        DWORD labelError;
        std::vector<std::wstring> given;
        std::vector<Label> labels;
        DWORD error; // the outcome's
    } const rows[] = {
        {"an unelevated user", tokenOf(SomeUser, false, false), 0, 0, {ordinary}, {none}, 0},
        {"an elevated administrator", tokenOf(SomeUser, true, false), 0, 0, {administratorsOnly}, {high}, 0},
        {"SYSTEM", tokenOf(L"S-1-5-18", true, true), 0, 0, {administratorsOnly}, {high}, 0},
        {"an elevated token that may not make the Administrators owner", tokenOf(SomeUser, true, false),
         ERROR_INVALID_OWNER, 0, {administratorsOnly, ordinary}, {high, high}, 0},
        {"one that may set neither owner nor label", tokenOf(SomeUser, true, false), ERROR_INVALID_OWNER,
         ERROR_PRIVILEGE_NOT_HELD, {administratorsOnly, ordinary, ordinary}, {high, high, none}, 0},
        {"refused for another reason", tokenOf(SomeUser, true, false), ERROR_ACCESS_DENIED, 0, {administratorsOnly},
         {high}, ERROR_ACCESS_DENIED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScratchDirectory temporary(scratch_.path());
        const UniqueFileHandle folder = openTemporaryFolder(temporary.path());
        ASSERT_TRUE(folder);
        RecordingCreation played{row.ownerError, row.labelError, {}, {}};
        recording = &played;
        plan_.folder = folder.get();
        plan_.token = row.token;
        plan_.createFile = recordingCreateFile;
        const FailureLogOutcome outcome = writeFailureLog(plan_, L"the log\r\n");
        recording = nullptr;
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(played.given, row.given);
        ASSERT_EQ(played.labels.size(), row.labels.size());
        for (std::size_t index = 0; index < row.labels.size(); ++index) {
            EXPECT_EQ(played.labels[index].present, row.labels[index].present) << index;
            EXPECT_EQ(played.labels[index].isProtected, row.labels[index].isProtected) << index;
            EXPECT_EQ(played.labels[index].entries, row.labels[index].entries) << index;
        }
        EXPECT_EQ(listTree(temporary.path()), row.error == 0 ? std::vector<std::wstring>{failureLogName(plan_.firstTime)}
                                                             : std::vector<std::wstring>{});
    }
}

// What the file system gives back for the log this process writes. Wine keeps no descriptor
// of its own: it turns the list into Unix mode bits (rwxr-x---) and answers from them, the
// user as owner, with SYSTEM and the user and no one else; a file made without the list shows
// Everyone too, so the check has teeth there. Windows keeps the list as it was given.
TEST_F(FailureLogWrite, TheLogGivesNoOneButTheUserSystemAndAdministratorsAnyRight)
{
    const UniqueFileHandle folder = openTemporaryFolder(temporary_);
    ASSERT_TRUE(folder);
    plan_.folder = folder.get();
    ASSERT_EQ(writeFailureLog(plan_, L"the log\r\n").error, 0u);
    const std::wstring path = logPath(temporary_, 0);
    const AccessList list = readAccessList(path);
    ASSERT_TRUE(list.read);
    const std::wstring user = currentUserSid();
    EXPECT_TRUE(allowsOnlyUserSystemAndAdministrators(list, user)) << narrow(list.sddl);
    const std::wstring owner = readOwner(path);
    const bool elevated = protectionFor(plan_.token) != WorkspaceProtection::UserOnly;
    if (runningUnderWine()) {
        EXPECT_EQ(owner, user);
        const std::wstring plain = temporary_ + L"plain.log";
        writeFileBytes(plain, "made the ordinary way");
        bool everyone = false;
        for (const AccessEntry& entry : readAccessList(plain).entries)
            everyone = everyone || entry.trustee == EveryoneSid;
        EXPECT_TRUE(everyone) << narrow(readAccessList(plain).sddl);
    } else {
        EXPECT_EQ(owner, elevated ? AdministratorsSid : user);
        EXPECT_TRUE(list.isProtected) << narrow(list.sddl);
        EXPECT_EQ(list.entries.size(), elevated ? 2u : 3u) << narrow(list.sddl);
    }
}

// A disk that fills up while the log is written (a 1 MiB file system, mounted for the tests):
// the part written goes again, since the line then says that none was written.
TEST_F(FailureLogWrite, ALogThatDoesNotFitLeavesNothing)
{
    const std::wstring full = fixturesDirectory() + L"reliability_mounts\\fills\\";
    ASSERT_EQ(listTree(full), std::vector<std::wstring>{}) << "the small file system is not empty";
    const UniqueFileHandle folder = openTemporaryFolder(full);
    ASSERT_TRUE(folder);
    plan_.folder = folder.get();
    const FailureLogOutcome outcome = writeFailureLog(plan_, std::wstring(std::size_t{2} << 20, L'x'));
    EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(outcome.path, L"");
    EXPECT_EQ(listTree(full), std::vector<std::wstring>{});
    for (const std::wstring& left : listTree(full))
        (void)DeleteFileW((full + left).c_str());

    // What fits is written whole.
    const FailureLogOutcome small = writeFailureLog(plan_, L"the log\r\n");
    EXPECT_EQ(small.error, 0u);
    EXPECT_EQ(readFileBytes(full + failureLogName(plan_.firstTime)), "the log\r\n");
    (void)DeleteFileW((full + failureLogName(plan_.firstTime)).c_str());
}

struct Pipe {
    UniqueHandle read;
    UniqueHandle write;
};

// The run's standard error, for the length of one call.
std::string standardErrorOf(const std::function<void()>& action)
{
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 1 << 16))
        return "(no pipe)";
    const Pipe pipe{UniqueHandle(read), UniqueHandle(write)};
    const HANDLE previous = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, pipe.write.get());
    action();
    SetStdHandle(STD_ERROR_HANDLE, previous);
    std::string bytes;
    DWORD available = 0;
    while (PeekNamedPipe(pipe.read.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(pipe.read.get(), chunk, sizeof chunk, &got, nullptr) || got == 0)
            break;
        bytes.append(chunk, got);
    }
    return bytes;
}

// A failed run says where its log is, or why there is none, also when it failed before its
// working directory (the payload's proof) or had no temporary folder at all; the stub started
// on its own says nothing.
TEST(FailureLogLine, SaysWhereTheLogIsOrWhyNoneWasWritten)
{
    const ScratchDirectory scratch;
    const std::wstring temporary = scratch.path() + L"temp\\";
    ASSERT_TRUE(CreateDirectoryW(temporary.c_str(), nullptr));
    const std::wstring missing = scratch.path() + L"missing\\";
    const auto literal = [](const std::wstring& text) {
        return narrow(std::regex_replace(text, std::wregex(LR"([.^$|()\[\]{}*+?\\])"), LR"(\$&)"));
    };
    struct Row {
        const char* name;
        bool begun;
        std::optional<std::wstring> folder; // none: never held
        std::string line;                   // a pattern
        bool written;
    } const rows[] = {
        {"the stub started on its own", false, std::nullopt, "", false},
        {"a failure before the folder was known", true, std::nullopt,
         "Installer log: none written \\(no temporary folder\\)\r\n", false},
        {"no temporary folder (TMP longer than Windows allows)", true, std::wstring(),
         "Installer log: none written \\(no temporary folder\\)\r\n", false},
        {"a folder that is not there", true, missing,
         "Installer log: none written \\(Windows error [23]: .+ Path: " + literal(missing) + "\\)\r\n", false},
        {"a folder", true, temporary, "Installer log: " + literal(temporary) + "Brelox-installer-[0-9]+\\.log\r\n", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        journalStart();
        journalFailure(L"The installer cannot read its own file.");
        FailureLog log;
        if (row.begun)
            log.beginRun();
        UniqueFileHandle folder;
        if (row.folder) {
            folder = openTemporaryFolder(*row.folder);
            log.holdTemporaryFolder(*row.folder, folder.get(), folder ? 0 : GetLastError());
        }
        const std::string line = standardErrorOf([&] { log.write(1); });
        EXPECT_TRUE(std::regex_match(line, std::regex(row.line))) << line;
        const std::vector<std::wstring> logs = listTree(temporary);
        EXPECT_EQ(logs.size(), row.written ? 1u : 0u);
        for (const std::wstring& name : logs) {
            const std::string text = readFileBytes(temporary + name);
            EXPECT_NE(text.find("Failure: The installer cannot read its own file.\r\n"), std::string::npos)
                << "the failure is not in the log";
            EXPECT_NE(text.find("Exit code: 1\r\n"), std::string::npos) << "no exit code in the log";
            (void)DeleteFileW((temporary + name).c_str());
        }
    }
    EXPECT_FALSE(pathExists(missing));
}

} // namespace
} // namespace brelox
