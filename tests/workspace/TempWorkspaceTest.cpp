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

TEST_F(Workspace, TheSameSecondTwiceFailsAndLeavesTheFirstAlone)
{
    // Two workspaces in one second share a name; retry when the clock ticks between them.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const TempWorkspace first;
        writeFileBytes(first.path() + L"kept.txt", "kept");
        std::optional<TempWorkspace> second;
        try {
            second.emplace();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Failed to create temporary path!");
            EXPECT_EQ(readFileBytes(first.path() + L"kept.txt"), "kept");
            return;
        }
        ASSERT_NE(second->path(), first.path());
    }
    FAIL() << "never created two workspaces within one second";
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

TEST(WorkspaceSecurity, FullControlForTheUserSystemAndAdministratorsOnlyProtectedAndInheritedBelow)
{
    WorkspaceSecurity security;
    const AccessList list = accessListOf(security.descriptor());
    ASSERT_TRUE(list.read);
    EXPECT_TRUE(list.isProtected) << narrow(list.sddl);
    // Object and container inheritance, nothing more: every file and folder below gets the
    // entries, and the folder itself is covered too.
    const BYTE inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    const std::vector<AccessEntry> expected = {
        {currentUserSid(), ACCESS_ALLOWED_ACE_TYPE, inherited, FILE_ALL_ACCESS},
        {SystemSid, ACCESS_ALLOWED_ACE_TYPE, inherited, FILE_ALL_ACCESS},
        {AdministratorsSid, ACCESS_ALLOWED_ACE_TYPE, inherited, FILE_ALL_ACCESS},
    };
    EXPECT_EQ(list.entries, expected) << narrow(list.sddl);
    EXPECT_EQ(list.sddl, L"D:P(A;OICI;FA;;;" + currentUserSid() + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");

    const SECURITY_ATTRIBUTES* attributes = security.attributes();
    EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_EQ(attributes->lpSecurityDescriptor, security.descriptor());
    EXPECT_FALSE(attributes->bInheritHandle);
    EXPECT_TRUE(IsValidSecurityDescriptor(security.descriptor()));
}

// What the file system gives back for the workspace. Wine keeps no descriptor of its own: it
// turns the list into Unix mode bits (rwxr-x---, nothing for others) and answers from them,
// which shows the user and SYSTEM and no one else; a folder made without the list shows
// Everyone too. Windows keeps the list as it was given.
TEST_F(Workspace, GivesNoOneButTheUserSystemAndAdministratorsAnyRight)
{
    const TempWorkspace workspace;
    const AccessList list = readAccessList(workspace.path());
    ASSERT_TRUE(list.read);
    const std::wstring user = currentUserSid();
    bool userHasFullControl = false;
    for (const AccessEntry& entry : list.entries) {
        EXPECT_TRUE(entry.trustee == user || entry.trustee == SystemSid || entry.trustee == AdministratorsSid)
            << narrow(list.sddl);
        EXPECT_EQ(entry.type, ACCESS_ALLOWED_ACE_TYPE) << narrow(list.sddl);
        userHasFullControl = userHasFullControl || (entry.trustee == user && entry.mask == FILE_ALL_ACCESS);
    }
    EXPECT_TRUE(userHasFullControl) << narrow(list.sddl);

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
        EXPECT_EQ(list.entries.size(), 3u) << narrow(list.sddl);
    }
}

// Destruction allocates nothing it cannot do without: when every allocation fails it still
// returns, and SHFileOperationW still deletes what it can; what would have needed the sweep
// (everything after a file held open) stays.
TEST_F(Workspace, DestructionGetsThroughFailingAllocationsAndLeavesWhatItCannotDelete)
{
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "every allocation fails" : "allocations succeed");
        std::optional<TempWorkspace> workspace;
        workspace.emplace();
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

        EXPECT_TRUE(pathExists(held));
        if (!failing) {
            // The sweep took everything but the held file and its folders.
            EXPECT_EQ(listTree(path), (std::vector<std::wstring>{L"logs\\", L"logs\\install.log"}));
        }
        holder.reset();
        removeTree(path);
    }
}

} // namespace
} // namespace brelox
