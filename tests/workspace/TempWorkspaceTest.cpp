#include "common/FrontEndContract.h"
#include "tests/tools/TestSupport.h"
#include "workspace/TempWorkspace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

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

} // namespace
} // namespace brelox
