#include "common/FrontEndContract.h"
#include "common/UniqueResource.h"
#include "tests/tools/AccessControl.h"
#include "tests/tools/TestSupport.h"
#include "workspace/TempWorkspace.h"
#include "workspace/WorkspaceSecurity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

// Every operator new of this program fails while allocationsFail is set: the workspace's
// destruction must get through that without letting bad_alloc out.
namespace {
std::atomic<bool> allocationsFail{false};

void* allocate(std::size_t size)
{
    if (allocationsFail)
        throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept
{
    return allocationsFail ? nullptr : std::malloc(size == 0 ? 1 : size);
}
} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace brelox {
namespace {

using namespace brelox::test;

TEST(WorkspacePath, TemporaryDirectoryPrefixTimeAndBackslash)
{
    const std::pair<std::int64_t, std::wstring> cases[] = {
        {0, L"C:\\Temp\\Brelox-installer-0\\"},
        {42, L"C:\\Temp\\Brelox-installer-42\\"},
        {-1, L"C:\\Temp\\Brelox-installer--1\\"},
        {-5, L"C:\\Temp\\Brelox-installer--5\\"},
        {1700000000, L"C:\\Temp\\Brelox-installer-1700000000\\"},
        {std::numeric_limits<std::int64_t>::max(), L"C:\\Temp\\Brelox-installer-9223372036854775807\\"},
        {std::numeric_limits<std::int64_t>::min(), L"C:\\Temp\\Brelox-installer--9223372036854775808\\"},
    };
    for (const auto& [time, expected] : cases)
        EXPECT_EQ(workspacePathFor(L"C:\\Temp\\", time), expected);
    EXPECT_EQ(workspacePathFor(L"", 7), L"Brelox-installer-7\\");
}

// Points TMP and TEMP at a scratch folder, so that each test sees its own temporary directory.
class Workspace : public ::testing::Test {
protected:
    Workspace()
    {
        environment_.set(L"TMP", scratch_.path());
        environment_.set(L"TEMP", scratch_.path());
    }

    ScratchDirectory scratch_;
    ScopedEnvironment environment_;
};

TEST_F(Workspace, IsCreatedBelowTheTemporaryDirectoryAndRemovedWithItsContent)
{
    std::wstring path;
    {
        const TempWorkspace workspace;
        path = workspace.path();
        ASSERT_EQ(path.rfind(scratch_.path() + WorkspacePrefix, 0), 0u) << narrow(path);
        ASSERT_EQ(path.back(), L'\\');
        ASSERT_TRUE(isDirectory(path));
        // What a run leaves there: nested folders, files, a read-only file.
        ASSERT_TRUE(CreateDirectoryW((path + L"resources").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((path + L"resources\\locales").c_str(), nullptr));
        writeFileBytes(path + L"resources\\locales\\a.qm", "qm");
        writeFileBytes(path + L"InstallerGUI.exe", "MZ");
        writeFileBytes(path + L"read-only.txt", "r");
        ASSERT_TRUE(SetFileAttributesW((path + L"read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    }
    EXPECT_FALSE(pathExists(path));
    EXPECT_TRUE(listTree(scratch_.path()).empty());
}

// This process's plan with the first name's seconds fixed, so that two workspaces meet.
WorkspacePlan planAt(std::int64_t firstTime, int nameAttempts = WorkspacePlan::DefaultNameAttempts)
{
    WorkspacePlan plan = currentWorkspacePlan();
    plan.firstTime = firstTime;
    plan.nameAttempts = nameAttempts;
    return plan;
}

TEST_F(Workspace, TheSameSecondTwiceTakesTheNextNameAndLeavesTheFirstAlone)
{
    const TempWorkspace first(planAt(1000));
    writeFileBytes(first.path() + L"kept.txt", "kept");
    {
        const TempWorkspace second(planAt(1000));
        EXPECT_EQ(second.path(), workspacePathFor(scratch_.path(), 1001));
        EXPECT_EQ(first.path(), workspacePathFor(scratch_.path(), 1000));
        writeFileBytes(second.path() + L"own.txt", "own");
    }
    EXPECT_EQ(readFileBytes(first.path() + L"kept.txt"), "kept");
    EXPECT_EQ(listTree(first.path()), std::vector<std::wstring>{L"kept.txt"});
}

// Names taken by someone else, each holding a file, or a file of the workspace's name: the
// workspace is made under the first free name within the attempts allowed, and what was there
// stays as it was, the run's own folder gone at the end.
TEST_F(Workspace, TakenNamesAreSkippedUntouchedWithinTheAttemptsAllowed)
{
    struct Row {
        const char* name;
        std::vector<int> takenFolders; // seconds after the first
        std::vector<int> takenFiles;
        int nameAttempts;
        int expected; // the seconds after the first of the workspace's name; -1: none
    } const rows[] = {
        {"the first name free", {}, {}, 3, 0},
        {"the first two taken", {0, 1}, {}, 3, 2},
        {"a file of the first name", {}, {0}, 3, 1},
        {"a gap among taken names", {0, 2}, {1}, 4, 3},
        {"every name allowed taken", {0, 1, 2}, {}, 3, -1},
        {"one attempt, taken", {0}, {}, 1, -1},
    };
    constexpr std::int64_t First = 5000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScratchDirectory temporary(scratch_.path());
        environment_.set(L"TMP", temporary.path());
        environment_.set(L"TEMP", temporary.path());
        std::vector<std::wstring> expectedTree;
        for (const int taken : row.takenFolders) {
            const std::wstring path = workspacePathFor(temporary.path(), First + taken);
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
            writeFileBytes(path + L"squatter.dll", "planted");
            const std::wstring name = path.substr(temporary.path().size());
            expectedTree.push_back(name);
            expectedTree.push_back(name + L"squatter.dll");
        }
        for (const int taken : row.takenFiles) {
            std::wstring path = workspacePathFor(temporary.path(), First + taken);
            path.pop_back();
            writeFileBytes(path, "a file");
            expectedTree.push_back(path.substr(temporary.path().size()));
        }
        std::sort(expectedTree.begin(), expectedTree.end());

        std::string failure = "(no failure)";
        try {
            const TempWorkspace workspace(planAt(First, row.nameAttempts));
            EXPECT_EQ(workspace.path(), workspacePathFor(temporary.path(), First + row.expected));
            EXPECT_TRUE(listTree(workspace.path()).empty());
            writeFileBytes(workspace.path() + L"InstallerGUI.exe", "MZ");
        } catch (const std::runtime_error& error) {
            failure = error.what();
        }
        EXPECT_EQ(failure, row.expected < 0 ? "Failed to create temporary path!" : "(no failure)");
        std::vector<std::wstring> tree = listTree(temporary.path());
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(tree, expectedTree);
        for (const int taken : row.takenFolders)
            EXPECT_EQ(readFileBytes(workspacePathFor(temporary.path(), First + taken) + L"squatter.dll"), "planted");
    }
}

TEST_F(Workspace, MissingTemporaryDirectoryFails)
{
    environment_.set(L"TMP", scratch_.path() + L"missing\\");
    environment_.set(L"TEMP", scratch_.path() + L"missing\\");
    try {
        const TempWorkspace workspace;
        FAIL() << "created " << narrow(workspace.path());
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to create temporary path!");
    }
    EXPECT_FALSE(pathExists(scratch_.path() + L"missing"));
}

TEST_F(Workspace, LongTemporaryDirectoryIsReadWhole)
{
    std::wstring deep = scratch_.path();
    while (deep.size() < 300) {
        deep += L"a-rather-long-folder-name-0123456789\\";
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << GetLastError();
    }
    environment_.set(L"TMP", deep);
    environment_.set(L"TEMP", deep);
    std::vector<wchar_t> probe(32768);
    if (GetTempPathW(32768, probe.data()) == 0)
        GTEST_SKIP() << "this platform gives no temporary path longer than MAX_PATH (Wine caps it)";
    EXPECT_EQ(temporaryDirectory(), deep);
}

// GetTempPathW's contract, played by the test: the temporary path of the current row, which
// may change between two calls as it can between two real ones.
struct TemporaryPathScript {
    std::vector<std::wstring> answers; // the path at the first call, the second, ...; the last stays
    std::vector<DWORD> bufferLengths;  // what each call was given
};
TemporaryPathScript* script = nullptr;

DWORD WINAPI scriptedTemporaryPath(DWORD bufferLength, LPWSTR buffer)
{
    const std::size_t call = script->bufferLengths.size();
    script->bufferLengths.push_back(bufferLength);
    const std::wstring& path = script->answers[std::min(call, script->answers.size() - 1)];
    if (path.size() + 1 > bufferLength)
        return static_cast<DWORD>(path.size() + 1);
    path.copy(buffer, path.size());
    buffer[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}

std::wstring pathOfLength(std::size_t length)
{
    std::wstring path = L"C:\\";
    while (path.size() < length)
        path += static_cast<wchar_t>(L'a' + path.size() % 26);
    path.resize(length - 1);
    return path + L'\\';
}

TEST(TemporaryDirectory, GrowsItsBufferUntilTheWholePathFits)
{
    struct Row {
        const char* name;
        std::vector<std::wstring> answers;
        std::vector<DWORD> bufferLengths;
    };
    const Row rows[] = {
        {"no temporary path", {L""}, {260}},
        {"a short path", {L"C:\\Temp\\"}, {260}},
        {"259 characters: fits with its terminator", {pathOfLength(259)}, {260}},
        {"260 characters", {pathOfLength(260)}, {260, 262}},
        {"300 characters", {pathOfLength(300)}, {260, 302}},
        {"the longest path", {pathOfLength(32766)}, {260, 32768}},
        {"a path that grows between the calls", {pathOfLength(300), pathOfLength(400)}, {260, 302, 402}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryPathScript played{row.answers, {}};
        script = &played;
        EXPECT_EQ(temporaryDirectory(scriptedTemporaryPath), row.answers.back());
        EXPECT_EQ(played.bufferLengths, row.bufferLengths);
        script = nullptr;
    }
}

// GetTempPath2W's part, played by the test: a folder that only SYSTEM's query would give.
const std::wstring* systemTemporary = nullptr;

DWORD WINAPI scriptedTemporaryPath2(DWORD bufferLength, LPWSTR buffer)
{
    const std::wstring& path = *systemTemporary;
    if (path.size() + 1 > bufferLength)
        return static_cast<DWORD>(path.size() + 1);
    path.copy(buffer, path.size());
    buffer[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}

TEST_F(Workspace, TheTemporaryFolderIsGetTempPath2WsWhereKernel32HasItElseGetTempPathWs)
{
    const ScratchDirectory systemTemp;
    systemTemporary = &systemTemp.path();
    struct Row {
        const char* name;
        TemporaryPathQuery getTempPath2;
        std::wstring expected;
    } const rows[] = {
        {"GetTempPath2W exported", scriptedTemporaryPath2, systemTemp.path()},
        {"no GetTempPath2W", nullptr, scratch_.path()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(temporaryDirectory(temporaryPathQuery(row.getTempPath2)), row.expected);
        WorkspacePlan plan = currentWorkspacePlan();
        plan.temporaryDirectory = temporaryDirectory(temporaryPathQuery(row.getTempPath2));
        const TempWorkspace workspace(plan);
        EXPECT_EQ(workspace.path().rfind(row.expected + WorkspacePrefix, 0), 0u) << narrow(workspace.path());
    }
    // This process's own kernel32 answers one way or the other, and the default follows it.
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const bool exported = GetProcAddress(kernel32, "GetTempPath2W") != nullptr;
    EXPECT_EQ(temporaryPathQuery() == GetTempPathW, !exported);
    systemTemporary = nullptr;
}

TEST_F(Workspace, ReadyMarkerIsEmptyAndEmptiesAnExistingFile)
{
    const TempWorkspace workspace;
    const std::wstring marker = workspace.path() + ReadyMarkerFileName;
    createReadyMarker(workspace);
    ASSERT_TRUE(pathExists(marker));
    EXPECT_EQ(readFileBytes(marker), "");

    writeFileBytes(marker, "left over by someone");
    createReadyMarker(workspace);
    EXPECT_EQ(readFileBytes(marker), "");
    // Closed at once: the front-end must be able to delete it.
    EXPECT_TRUE(DeleteFileW(marker.c_str()));
}

TEST_F(Workspace, ReadyMarkerThatCannotBeCreatedIsNotReported)
{
    const TempWorkspace workspace;
    ASSERT_TRUE(CreateDirectoryW((workspace.path() + ReadyMarkerFileName).c_str(), nullptr));
    EXPECT_NO_THROW(createReadyMarker(workspace));
}

const wchar_t* const SomeUser = L"S-1-5-21-1004336348-1177238915-682003330-1001";

TokenFacts tokenOf(const wchar_t* user, bool elevated, bool system)
{
    return TokenFacts{elevated, system, sidFrom(user)};
}

// Full control for SYSTEM and the Administrators in every kind, inherited below and
// protected; the user's own entry only where nothing more can be promised, and for an
// elevated or SYSTEM run the Administrators as owner and a High label that no Medium program
// may write past.
TEST(WorkspaceSecurity, TheDescriptorForEachKindOfToken)
{
    const std::wstring user = SomeUser;
    const std::wstring ordinary = L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    const std::wstring administratorsOnly = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    // High ("HI", S-1-16-12288), inherited by files and folders, no write from below it.
    const LabelEntry high{SYSTEM_MANDATORY_LABEL_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                          SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, L"S-1-16-12288"};
    struct Row {
        const char* name;
        TokenFacts token;
        WorkspaceProtection protection;
        std::wstring sddl; // owner, group, access list
        bool labelled;
    } const rows[] = {
        {"an unelevated user", tokenOf(SomeUser, false, false), WorkspaceProtection::UserOnly, ordinary, false},
        {"an elevated administrator", tokenOf(SomeUser, true, false), WorkspaceProtection::AdministratorsOnly,
         administratorsOnly, true},
        {"SYSTEM", tokenOf(L"S-1-5-18", true, true), WorkspaceProtection::AdministratorsOnly, administratorsOnly, true},
        {"SYSTEM, not reported elevated", tokenOf(L"S-1-5-18", false, true), WorkspaceProtection::AdministratorsOnly,
         administratorsOnly, true},
        {"an elevated token that may not make the Administrators owner", tokenOf(SomeUser, true, false),
         WorkspaceProtection::UserWithLabel, ordinary, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.protection != WorkspaceProtection::UserWithLabel) {
            EXPECT_EQ(protectionFor(row.token), row.protection);
        }
        WorkspaceSecurity security(row.token, row.protection);
        EXPECT_EQ(sddlOf(security.descriptor()), row.sddl);
        const Label label = labelOf(security.descriptor());
        EXPECT_EQ(label.present, row.labelled);
        EXPECT_FALSE(label.isProtected);
        EXPECT_EQ(label.entries, row.labelled ? std::vector<LabelEntry>{high} : std::vector<LabelEntry>{});
        if (!runningUnderWine()) {
            EXPECT_EQ(sddlOf(security.descriptor(), true), row.sddl + (row.labelled ? L"S:(ML;OICI;NW;;;HI)" : L""));
        }
        EXPECT_TRUE(IsValidSecurityDescriptor(security.descriptor()));
        const SECURITY_ATTRIBUTES* attributes = security.attributes();
        EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
        EXPECT_EQ(attributes->lpSecurityDescriptor, security.descriptor());
        EXPECT_FALSE(attributes->bInheritHandle);
    }
    EXPECT_EQ(failureOf([] { WorkspaceSecurity(TokenFacts{}, WorkspaceProtection::UserOnly); }),
              "Failed to create temporary path!");
}

TEST(WorkspaceSecurity, WhatIsGivenUpWhenWindowsRefusesPartOfTheDescriptor)
{
    using P = WorkspaceProtection;
    struct Row {
        P refused;
        DWORD error;
        std::optional<P> next;
    } const rows[] = {
        {P::AdministratorsOnly, ERROR_INVALID_OWNER, P::UserWithLabel},
        {P::AdministratorsOnly, ERROR_PRIVILEGE_NOT_HELD, P::UserWithLabel},
        {P::UserWithLabel, ERROR_PRIVILEGE_NOT_HELD, P::UserOnly},
        {P::UserWithLabel, ERROR_INVALID_OWNER, P::UserOnly},
        {P::UserOnly, ERROR_PRIVILEGE_NOT_HELD, std::nullopt},
        {P::AdministratorsOnly, ERROR_ACCESS_DENIED, std::nullopt},
        {P::AdministratorsOnly, ERROR_PATH_NOT_FOUND, std::nullopt},
        {P::AdministratorsOnly, ERROR_ALREADY_EXISTS, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(row.refused) << " refused with " << row.error);
        EXPECT_EQ(weakerProtection(row.refused, row.error), row.next);
    }
}

// The creation's part, played by the test: it refuses a descriptor with an owner, or one with
// a label, as Windows does for a token that may not set them, and records what it was given.
struct RefusingCreation {
    DWORD ownerError = ERROR_SUCCESS; // for a descriptor with an owner
    DWORD labelError = ERROR_SUCCESS; // for a descriptor with a label
    std::vector<std::wstring> given;
};
RefusingCreation* creation = nullptr;

UniqueFileHandle refusingCreateDirectory(HANDLE parent, const std::wstring& name, PSECURITY_DESCRIPTOR descriptor)
{
    const std::wstring sddl = sddlOf(descriptor);
    creation->given.push_back(sddl);
    if (creation->ownerError != ERROR_SUCCESS && sddl.rfind(L"O:", 0) == 0) {
        SetLastError(creation->ownerError);
        return UniqueFileHandle();
    }
    if (creation->labelError != ERROR_SUCCESS && labelOf(descriptor).present) {
        SetLastError(creation->labelError);
        return UniqueFileHandle();
    }
    return createHeldDirectory(parent, name, descriptor);
}

TEST_F(Workspace, AnElevatedRunGivesUpOnlyWhatWindowsRefuses)
{
    struct Row {
        const char* name;
        DWORD ownerError;
        DWORD labelError;
        std::optional<WorkspaceProtection> made;
        std::size_t attempts;
    } const rows[] = {
        {"everything taken", ERROR_SUCCESS, ERROR_SUCCESS, WorkspaceProtection::AdministratorsOnly, 1},
        {"the owner refused", ERROR_INVALID_OWNER, ERROR_SUCCESS, WorkspaceProtection::UserWithLabel, 2},
        {"owner and label refused", ERROR_INVALID_OWNER, ERROR_PRIVILEGE_NOT_HELD, WorkspaceProtection::UserOnly, 3},
        {"refused for another reason", ERROR_ACCESS_DENIED, ERROR_SUCCESS, std::nullopt, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RefusingCreation played{row.ownerError, row.labelError, {}};
        creation = &played;
        WorkspacePlan plan = planAt(7000);
        plan.token = tokenOf(SomeUser, true, false);
        plan.createDirectory = refusingCreateDirectory;
        std::string failure = "(no failure)";
        try {
            const TempWorkspace workspace(plan);
            EXPECT_EQ(workspace.protection(), row.made);
            EXPECT_EQ(workspace.path(), workspacePathFor(scratch_.path(), 7000));
        } catch (const std::runtime_error& error) {
            failure = error.what();
        }
        creation = nullptr;
        EXPECT_EQ(failure, row.made ? "(no failure)" : "Failed to create temporary path!");
        EXPECT_EQ(played.given.size(), row.attempts);
        EXPECT_TRUE(listTree(scratch_.path()).empty());
    }
}

// A descriptor put together for a row: an owner (or none), an access list (or none, or a null
// one that lets anyone do anything) and mandatory label entries, in the absolute form that
// GetSecurityInfo's callers read.
struct AccessEntrySpec {
    bool allows;
    const wchar_t* trustee; // a SID as a string
};
struct LabelSpec {
    const wchar_t* level; // "S-1-16-12288" is High
    BYTE flags;
    ACCESS_MASK policy;
};
enum class Dacl { Entries, Null, None };

class BuiltDescriptor {
public:
    BuiltDescriptor(const wchar_t* owner, Dacl kind, const std::vector<AccessEntrySpec>& entries,
                    const std::vector<LabelSpec>& labels)
    {
        EXPECT_TRUE(InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION));
        if (owner != nullptr) {
            owner_ = sidFrom(owner);
            EXPECT_TRUE(SetSecurityDescriptorOwner(&descriptor_, owner_.data(), FALSE));
        }
        if (kind != Dacl::None) {
            PACL dacl = nullptr;
            if (kind == Dacl::Entries) {
                dacl = makeAcl(entries.size() + 1);
                for (const AccessEntrySpec& entry : entries) {
                    sids_.push_back(sidFrom(entry.trustee));
                    PSID sid = sids_.back().data();
                    const DWORD flags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
                    EXPECT_TRUE(entry.allows ? AddAccessAllowedAceEx(dacl, ACL_REVISION, flags, FILE_ALL_ACCESS, sid)
                                             : AddAccessDeniedAceEx(dacl, ACL_REVISION, flags, FILE_ALL_ACCESS, sid));
                }
            }
            EXPECT_TRUE(SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl, FALSE));
        }
        if (!labels.empty()) {
            const PACL sacl = makeAcl(labels.size() + 1);
            for (const LabelSpec& label : labels) {
                sids_.push_back(sidFrom(label.level));
                EXPECT_TRUE(AddMandatoryAce(sacl, ACL_REVISION, label.flags, label.policy, sids_.back().data()));
            }
            EXPECT_TRUE(SetSecurityDescriptorSacl(&descriptor_, TRUE, sacl, FALSE));
        }
    }
    BuiltDescriptor(const BuiltDescriptor&) = delete;
    BuiltDescriptor& operator=(const BuiltDescriptor&) = delete;

    PSECURITY_DESCRIPTOR get() noexcept { return &descriptor_; }

private:
    PACL makeAcl(std::size_t entries)
    {
        acls_.emplace_back(sizeof(ACL) + entries * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE));
        const PACL acl = reinterpret_cast<PACL>(acls_.back().data());
        EXPECT_TRUE(InitializeAcl(acl, static_cast<DWORD>(acls_.back().size()), ACL_REVISION));
        return acl;
    }

    SECURITY_DESCRIPTOR descriptor_{};
    std::vector<BYTE> owner_;
    std::vector<std::vector<BYTE>> sids_;
    std::vector<std::vector<BYTE>> acls_; // a moved vector keeps its bytes where they are
};

// What a descriptor read back from the folder still keeps, whatever a file system made of the
// one the run asked for: a volume with no access lists (FAT, exFAT: a null list), a share that
// drops the owner or the label, a list with someone else in it.
TEST(WorkspaceSecurity, WhatADescriptorReadBackStillKeeps)
{
    using P = WorkspaceProtection;
    const wchar_t* const admins = L"S-1-5-32-544";
    const wchar_t* const system = L"S-1-5-18";
    const LabelSpec high{L"S-1-16-12288", OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                         SYSTEM_MANDATORY_LABEL_NO_WRITE_UP};
    const std::vector<AccessEntrySpec> adminsOnly{{true, system}, {true, admins}};
    const std::vector<AccessEntrySpec> withUser{{true, SomeUser}, {true, system}, {true, admins}};
    struct Row {
        const char* name;
        const wchar_t* owner;
        Dacl dacl;
        std::vector<AccessEntrySpec> entries;
        std::vector<LabelSpec> labels;
        std::optional<P> kept;
    } const rows[] = {
        {"all an elevated run asks for", admins, Dacl::Entries, adminsOnly, {high}, P::AdministratorsOnly},
        {"owned by SYSTEM", system, Dacl::Entries, adminsOnly, {high}, P::AdministratorsOnly},
        {"a System label", admins, Dacl::Entries, adminsOnly,
         {{L"S-1-16-16384", high.flags, high.policy}}, P::AdministratorsOnly},
        {"an entry denying Everyone beside them", admins, Dacl::Entries,
         {{false, L"S-1-1-0"}, {true, system}, {true, admins}}, {high}, P::AdministratorsOnly},
        {"the owner dropped", nullptr, Dacl::Entries, adminsOnly, {high}, P::UserWithLabel},
        {"owned by the user", SomeUser, Dacl::Entries, adminsOnly, {high}, P::UserWithLabel},
        {"the user's own entry", admins, Dacl::Entries, withUser, {high}, P::UserWithLabel},
        {"the label dropped", admins, Dacl::Entries, adminsOnly, {}, P::UserOnly},
        {"a Medium label", admins, Dacl::Entries, adminsOnly, {{L"S-1-16-8192", high.flags, high.policy}},
         P::UserOnly},
        {"a High label that lets writes up", admins, Dacl::Entries, adminsOnly,
         {{high.level, high.flags, SYSTEM_MANDATORY_LABEL_NO_READ_UP}}, P::UserOnly},
        {"a High label on the folder alone, not on what is made in it", admins, Dacl::Entries, adminsOnly,
         {{high.level, 0, high.policy}}, P::UserOnly},
        // Wine answers from the Unix mode bits: the user as owner, the user and SYSTEM, no label.
        {"as Wine reads one back", SomeUser, Dacl::Entries, {{true, system}, {true, SomeUser}}, {}, P::UserOnly},
        {"an entry for Everyone", admins, Dacl::Entries, {{true, system}, {true, admins}, {true, L"S-1-1-0"}}, {high},
         std::nullopt},
        {"an entry for the Users group", admins, Dacl::Entries, {{true, L"S-1-5-32-545"}, {true, admins}}, {high},
         std::nullopt},
        {"another user's entry", admins, Dacl::Entries, {{true, L"S-1-5-21-1-2-3-1002"}, {true, admins}}, {high},
         std::nullopt},
        {"a null access list, as a volume without access lists gives", admins, Dacl::Null, {}, {high}, std::nullopt},
        {"no access list at all", admins, Dacl::None, {}, {high}, std::nullopt},
    };
    const TokenFacts elevated = tokenOf(SomeUser, true, false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BuiltDescriptor descriptor(row.owner, row.dacl, row.entries, row.labels);
        EXPECT_EQ(protectionShownBy(descriptor.get(), elevated), row.kept);
    }
    // What the run itself builds keeps what it was built for.
    for (const P kind : {P::AdministratorsOnly, P::UserWithLabel, P::UserOnly}) {
        WorkspaceSecurity security(elevated, kind);
        EXPECT_EQ(protectionShownBy(security.descriptor(), elevated), kind) << static_cast<int>(kind);
    }
    // SYSTEM's own entry is SYSTEM's, not another user's.
    BuiltDescriptor systemRun(admins, Dacl::Entries, adminsOnly, {high});
    EXPECT_EQ(protectionShownBy(systemRun.get(), tokenOf(system, false, true)), P::AdministratorsOnly);
    EXPECT_EQ(protectionShownBy(nullptr, elevated), std::nullopt);
}

// An elevated or SYSTEM run reports the weaker of what its folder was made with and what reading
// it back shows, when that is less than such a run asks for; an ordinary run has nothing to say.
TEST(WorkspaceSecurity, WhenAnElevatedRunHasLessThanItAsksFor)
{
    using P = WorkspaceProtection;
    struct Row {
        const char* name;
        TokenFacts token;
        P created;
        std::optional<P> shown;
        bool reported;
        std::optional<P> got;
    } const rows[] = {
        {"elevated, all of it", tokenOf(SomeUser, true, false), P::AdministratorsOnly, P::AdministratorsOnly, false,
         {}},
        {"elevated, the label dropped", tokenOf(SomeUser, true, false), P::AdministratorsOnly, P::UserOnly, true,
         P::UserOnly},
        {"elevated, no access list", tokenOf(SomeUser, true, false), P::AdministratorsOnly, std::nullopt, true,
         std::nullopt},
        {"elevated, the owner refused at the creation", tokenOf(SomeUser, true, false), P::UserWithLabel,
         P::UserWithLabel, true, P::UserWithLabel},
        {"elevated, made weaker than it reads back", tokenOf(SomeUser, true, false), P::UserWithLabel,
         P::AdministratorsOnly, true, P::UserWithLabel},
        {"SYSTEM, the owner dropped", tokenOf(L"S-1-5-18", false, true), P::AdministratorsOnly, P::UserWithLabel,
         true, P::UserWithLabel},
        {"an ordinary run, with no access list", tokenOf(SomeUser, false, false), P::UserOnly, std::nullopt, false, {}},
        {"an ordinary run, all of it", tokenOf(SomeUser, false, false), P::UserOnly, P::UserOnly, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<ProtectionShortfall> shortfall = protectionShortfall(row.token, row.created, row.shown);
        ASSERT_EQ(shortfall.has_value(), row.reported);
        if (shortfall) {
            EXPECT_EQ(shortfall->got, row.got);
        }
    }
}

// What the file system gives back for the workspace. Wine keeps no descriptor of its own: it
// turns the list into Unix mode bits (rwxr-x---, nothing for others) and answers from them,
// which shows the user and SYSTEM and no one else, and it runs every process elevated; a
// folder made without the list shows Everyone too. Windows keeps the list as it was given.
TEST_F(Workspace, GivesNoOneButTheUserSystemAndAdministratorsAnyRight)
{
    const TempWorkspace workspace;
    const AccessList list = readAccessList(workspace.path());
    ASSERT_TRUE(list.read);
    const std::wstring user = currentUserSid();
    EXPECT_TRUE(allowsOnlyUserSystemAndAdministrators(list, user)) << narrow(list.sddl);

    if (runningUnderWine()) {
        // The same check has teeth here: a folder made the ordinary way is open to Everyone.
        const std::wstring plain = scratch_.path() + L"plain\\";
        ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
        bool everyone = false;
        for (const AccessEntry& entry : readAccessList(plain).entries)
            everyone = everyone || entry.trustee == EveryoneSid;
        EXPECT_TRUE(everyone) << narrow(readAccessList(plain).sddl);
    } else {
        EXPECT_TRUE(list.isProtected) << narrow(list.sddl);
        const bool elevated = protectionFor(processTokenFacts()) != WorkspaceProtection::UserOnly;
        EXPECT_EQ(list.entries.size(), elevated ? 2u : 3u) << narrow(list.sddl);
    }
    // Read back from its handle: on Windows (NTFS) what it was made with; under Wine an
    // ordinary run's, whatever was asked: the user as owner, no label.
    EXPECT_EQ(workspace.protectionShown(),
              runningUnderWine() ? std::optional<WorkspaceProtection>(WorkspaceProtection::UserOnly)
                                 : std::optional<WorkspaceProtection>(workspace.protection()));
}

// Destruction allocates nothing it cannot do without: when every allocation fails it still
// returns and deletes everything but a file held open and the folders that hold it.
TEST_F(Workspace, DestructionGetsThroughFailingAllocationsAndLeavesWhatItCannotDelete)
{
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "every allocation fails" : "allocations succeed");
        WorkspacePlan plan = currentWorkspacePlan();
        plan.removal.waitMilliseconds = 0;
        std::optional<TempWorkspace> workspace;
        workspace.emplace(plan);
        const std::wstring path = workspace->path();
        ASSERT_TRUE(CreateDirectoryW((path + L"logs").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((path + L"resources").c_str(), nullptr));
        writeFileBytes(path + L"resources\\a.qm", "qm");
        writeFileBytes(path + L"InstallerGUI.exe", "MZ");
        const std::wstring held = path + L"logs\\install.log";
        UniqueFileHandle holder(CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder);

        allocationsFail = failing;
        workspace.reset();
        allocationsFail = false;

        EXPECT_EQ(listTree(path), (std::vector<std::wstring>{L"logs\\", L"logs\\install.log"}));
        holder.reset();
        removeTree(path);
    }
}

// Files that someone else holds open without delete sharing, let go of at different times:
// the removal waits for them within its bound, and its report names what stayed.
TEST_F(Workspace, RemovalWaitsForHeldFilesWithinItsBoundAndNamesWhatStayed)
{
    struct Row {
        const char* name;
        DWORD waitMilliseconds;
        DWORD letGoAfterMilliseconds; // INFINITE: held until after the removal
        std::size_t reportedNames;
        bool folderRemoved;
        std::vector<std::wstring> left;
        std::size_t leftCount;
    } const rows[] = {
        {"let go within the wait", 5000, 300, 16, true, {}, 0},
        {"still held when the wait ends", 200, INFINITE, 16, false, {L"logs\\install.log", L"logs\\"}, 2},
        {"no wait at all", 0, INFINITE, 16, false, {L"logs\\install.log", L"logs\\"}, 2},
        {"the names cut to the bound, the count whole", 0, INFINITE, 1, false, {L"logs\\install.log"}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspacePlan plan = currentWorkspacePlan();
        plan.removal.waitMilliseconds = row.waitMilliseconds;
        plan.removal.reportedNames = row.reportedNames;
        TempWorkspace workspace(plan);
        const std::wstring path = workspace.path();
        ASSERT_TRUE(CreateDirectoryW((path + L"logs").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((path + L"resources").c_str(), nullptr));
        writeFileBytes(path + L"resources\\a.qm", "qm");
        writeFileBytes(path + L"InstallerGUI.exe", "MZ");
        UniqueFileHandle holder(CreateFileW((path + L"logs\\install.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder);
        // The holder lets go from a thread of its own, as a helper process would.
        std::thread letGo;
        if (row.letGoAfterMilliseconds != INFINITE) {
            letGo = std::thread([&holder, &row] {
                Sleep(row.letGoAfterMilliseconds);
                holder.reset();
            });
        }
        const RemovalReport report = workspace.remove();
        if (letGo.joinable())
            letGo.join();
        EXPECT_EQ(report.folderRemoved, row.folderRemoved);
        EXPECT_EQ(report.left, row.left);
        EXPECT_EQ(report.leftCount, row.leftCount);
        EXPECT_EQ(pathExists(path), !row.folderRemoved);
        // Once only: the destructor changes nothing more.
        EXPECT_EQ(workspace.remove().leftCount, 0u);
        holder.reset();
        if (!row.folderRemoved) {
            EXPECT_EQ(listTree(path), (std::vector<std::wstring>{L"logs\\", L"logs\\install.log"}));
            removeTree(path);
        }
    }
}

// Something that holds the folder itself and nothing in it, let go of after a while or never:
// a handle on it without delete sharing, or a process that has it as its current directory (a
// helper the front-end left running). The removal tries the folder again within the same wait
// as the files below it, and says when only the folder stayed.
TEST_F(Workspace, RemovalWaitsForTheFolderItselfWithinItsBound)
{
    enum class Holder { Handle, CurrentDirectory };
    struct Row {
        const char* name;
        Holder holder;
        DWORD waitMilliseconds;
        DWORD letGoAfterMilliseconds; // INFINITE: held until after the removal
        bool folderRemoved;
    } const rows[] = {
        {"a handle let go within the wait", Holder::Handle, 5000, 300, true},
        {"a handle still open when the wait ends", Holder::Handle, 200, INFINITE, false},
        {"a process's current directory, the process ending within the wait", Holder::CurrentDirectory, 5000, 300,
         true},
        {"a process's current directory for good", Holder::CurrentDirectory, 200, INFINITE, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring path;
        UniqueFileHandle handle;
        UniqueHandle process;
        {
            WorkspacePlan plan = currentWorkspacePlan();
            plan.removal.waitMilliseconds = row.waitMilliseconds;
            TempWorkspace workspace(plan);
            path = workspace.path();
            writeFileBytes(path + L"InstallerGUI.exe", "MZ");
            if (row.holder == Holder::Handle) {
                handle.reset(CreateFileW(path.c_str(), FILE_TRAVERSE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
                ASSERT_TRUE(handle) << GetLastError();
            } else {
                // The stand-in front-end, started in the folder, says when it runs and then stays.
                const std::wstring started = scratch_.path() + L"started.txt";
                (void)DeleteFileW(started.c_str());
                ScopedEnvironment environment;
                environment.set(L"STANDIN_REPORT", started);
                const DWORD linger = row.letGoAfterMilliseconds == INFINITE ? 120000 : row.letGoAfterMilliseconds;
                environment.set(L"STANDIN_LINGER", std::to_wstring(linger));
                std::wstring commandLine = L"\"" + standInFrontEndPath() + L"\"";
                STARTUPINFOW startup{};
                startup.cb = sizeof startup;
                PROCESS_INFORMATION information{};
                ASSERT_TRUE(CreateProcessW(standInFrontEndPath().c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                           0, nullptr, path.c_str(), &startup, &information))
                    << GetLastError();
                process.reset(information.hProcess);
                (void)CloseHandle(information.hThread);
                for (int poll = 0; poll < 1000 && !pathExists(started); ++poll)
                    Sleep(10);
                ASSERT_TRUE(pathExists(started)) << "the process in the folder never ran";
            }
            std::thread letGo;
            if (row.holder == Holder::Handle && row.letGoAfterMilliseconds != INFINITE) {
                letGo = std::thread([&handle, &row] {
                    Sleep(row.letGoAfterMilliseconds);
                    handle.reset();
                });
            }
            const RemovalReport report = workspace.remove();
            if (letGo.joinable())
                letGo.join();
            EXPECT_EQ(report.folderRemoved, row.folderRemoved);
            EXPECT_EQ(report.leftCount, 0u);
            EXPECT_EQ(report.left, std::vector<std::wstring>{});
            EXPECT_EQ(pathExists(path), !row.folderRemoved);
            EXPECT_EQ(listTree(path), std::vector<std::wstring>{});
        }
        handle.reset();
        if (process) {
            (void)TerminateProcess(process.get(), 0);
            (void)WaitForSingleObject(process.get(), 10000);
        }
        if (!row.folderRemoved)
            removeTree(path);
    }
}

// Links to someone else's file and folder, put in the workspace (by the front-end, or by anyone
// before its rights applied): the removal never deletes what they lead to, and names what it
// leaves. Windows removes each link as a link; Wine lists a link to a file as that file and opens
// its target whatever the open asks, and there the link stays.
TEST_F(Workspace, RemovalNeverDeletesWhatALinkInsideLeadsTo)
{
    const std::wstring victims = scratch_.path() + L"victims\\";
    ASSERT_TRUE(CreateDirectoryW(victims.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((victims + L"documents").c_str(), nullptr));
    writeFileBytes(victims + L"thesis.txt", "the thesis\r\n");
    writeFileBytes(victims + L"documents\\letter.txt", "a letter\r\n");
    std::wstring path;
    RemovalReport report;
    {
        WorkspacePlan plan = currentWorkspacePlan();
        plan.removal.waitMilliseconds = 0;
        TempWorkspace workspace(plan);
        path = workspace.path();
        writeFileBytes(path + L"InstallerGUI.exe", "MZ");
        if (!pointUnixSymbolicLink(path + L"thesis-link.txt", victims + L"thesis.txt")
            || !pointUnixSymbolicLink(path + L"documents-link", victims + L"documents"))
            GTEST_SKIP() << "no Unix symbolic links here (only Wine makes them for the tests)";
        ASSERT_EQ(readFileBytes(path + L"thesis-link.txt"), "the thesis\r\n");
        report = workspace.remove();
    }
    EXPECT_EQ(readFileBytes(victims + L"thesis.txt"), "the thesis\r\n");
    EXPECT_EQ(readFileBytes(victims + L"documents\\letter.txt"), "a letter\r\n");
    EXPECT_EQ(listTree(victims), (std::vector<std::wstring>{L"documents\\", L"documents\\letter.txt", L"thesis.txt"}));
    std::vector<std::wstring> left = report.left;
    std::sort(left.begin(), left.end());
    if (runningUnderWine()) {
        EXPECT_EQ(left, (std::vector<std::wstring>{L"documents-link", L"thesis-link.txt"}));
        EXPECT_FALSE(report.folderRemoved);
        removeTree(path);
    } else {
        EXPECT_TRUE(report.folderRemoved);
    }
}

// The workspace is made in the folder that the plan's handle holds, whatever the temporary
// directory's path leads to by then (TEMP through a link, repointed between the log's taking of
// the folder and the workspace's creation).
TEST_F(Workspace, IsMadeInTheFolderHeldWhereverItsPathNowLeads)
{
    const std::wstring held = scratch_.path() + L"held\\";
    const std::wstring elsewhere = scratch_.path() + L"elsewhere\\";
    ASSERT_TRUE(CreateDirectoryW(held.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    const std::wstring link = scratch_.path() + L"temp-link";
    if (!pointUnixSymbolicLink(link, held))
        GTEST_SKIP() << "no Unix symbolic links here (only Wine makes them for the tests)";
    WorkspacePlan plan = currentWorkspacePlan();
    plan.temporaryDirectory = link + L"\\";
    const UniqueFileHandle folder = openTemporaryFolder(plan.temporaryDirectory);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(pointUnixSymbolicLink(link, elsewhere));
    ASSERT_EQ(listTree(link + L"\\"), std::vector<std::wstring>{}) << "the link was not repointed";
    plan.temporaryFolder = folder.get();
    {
        const TempWorkspace workspace(plan);
        EXPECT_EQ(workspace.path(), workspacePathFor(held, plan.firstTime));
        EXPECT_EQ(listTree(held), std::vector<std::wstring>{workspaceNameFor(plan.firstTime) + L"\\"});
        EXPECT_EQ(listTree(elsewhere), std::vector<std::wstring>{});
    }
    EXPECT_EQ(listTree(held), std::vector<std::wstring>{});
}

// The path of a workspace is its final one: no link, and the same folder that it holds.
TEST_F(Workspace, PathLeadsToTheHeldFolderUntilItIsRemoved)
{
    TempWorkspace workspace;
    EXPECT_TRUE(workspace.pathLeadsToIt());
    const std::wstring path = workspace.path();
    // Held without delete sharing: nobody renames or deletes it meanwhile.
    std::wstring bare = path;
    bare.pop_back();
    EXPECT_FALSE(MoveFileW(bare.c_str(), (bare + L"-moved").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(RemoveDirectoryW(bare.c_str()));
    // Yet a process may work in it: list it, make it its current directory.
    EXPECT_TRUE(listTree(path).empty());
    wchar_t previous[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    EXPECT_TRUE(SetCurrentDirectoryW(path.c_str()));
    EXPECT_TRUE(SetCurrentDirectoryW(previous));
    EXPECT_TRUE(workspace.remove().folderRemoved);
    EXPECT_FALSE(workspace.pathLeadsToIt());
}

// A creation whose handle cannot be named: a handle that is no file's, as a broken file system
// driver could hand back.
UniqueFileHandle unnameableCreation(HANDLE, const std::wstring&, PSECURITY_DESCRIPTOR) noexcept
{
    return UniqueFileHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// A folder made but not held by name fails with the call's reason and the path it was made at.
TEST_F(Workspace, AFolderThatCannotBeNamedSaysWhyAndWhere)
{
    WorkspacePlan plan = planAt(8000);
    plan.createDirectory = unnameableCreation;
    const auto make = [&] { const TempWorkspace workspace(plan); };
    EXPECT_EQ(failureOf(make), "Failed to create temporary path!");
    const std::wstring detail = failureDetailOf(make);
    const std::wstring path = L" Path: " + workspacePathFor(scratch_.path(), 8000);
    EXPECT_EQ(detail.rfind(L"Windows error ", 0), 0u) << narrow(detail);
    EXPECT_EQ(detail.rfind(L"Windows error 0", 0), std::wstring::npos) << narrow(detail);
    ASSERT_GE(detail.size(), path.size()) << narrow(detail);
    EXPECT_EQ(detail.substr(detail.size() - path.size()), path) << narrow(detail);
    EXPECT_TRUE(listTree(scratch_.path()).empty());
}

} // namespace
} // namespace brelox
