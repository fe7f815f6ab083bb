#include "extraction/ArchiveReader.h"

#include "tests/extraction/ExtractionTestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>

namespace brelox {
namespace {

using test::failureOf;
using test::extractionFixture;
using test::ScratchDirectory;

TEST(ArchiveReaderNames, AreTheStoredUnitsInEntryOrderWithDirectoriesEmpty)
{
    // The fixture lists the entries before two of them were renamed to names 7zz never stores.
    const std::map<std::wstring, std::wstring> patched{{L"blank.txt", L""}, {L"rooted.txt", L"/rooted.txt"}};
    const std::vector<test::ListedEntry> listed = test::readListing(extractionFixture(L"names.listing"));
    const ArchiveReader reader(extractionFixture(L"names.7z"));

    const std::vector<std::wstring>& names = reader.entryNames();
    ASSERT_EQ(names.size(), listed.size());
    for (std::size_t index = 0; index < listed.size(); ++index) {
        const auto renamed = patched.find(listed[index].path);
        const std::wstring expected = listed[index].directory ? L""
                                      : renamed != patched.end() ? renamed->second
                                                                 : listed[index].path;
        EXPECT_EQ(names[index], expected) << "entry " << index;
    }

    // The same names independently of 7zz's listing, so that the check above cannot pass empty.
    std::vector<std::wstring> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    const std::vector<std::wstring> expected{
        L"", L"", L"", L"", L"/rooted.txt", L"Upper/CamelCase.TXT", L"back\\slash.txt",
        L"\u00DCn\u00EFc\u00F6d\u00E9/\u03A3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2.txt"};
    EXPECT_EQ(sorted, expected);
}

TEST(ArchiveReaderNames, AnArchiveWithoutEntriesOpensAndExtractsNothing)
{
    const ArchiveReader reader(extractionFixture(L"empty.7z"));
    EXPECT_TRUE(reader.entryNames().empty());

    const ScratchDirectory sandbox;
    reader.extract(ExtractOptions{}, sandbox.path(), ExtractProgress{});
    EXPECT_TRUE(test::treeBelow(sandbox.path()).empty());
}

struct RefusedFile {
    const wchar_t* fixture; // copied into the sandbox first; null: nothing at the path
    bool directory;         // a directory at the path instead
    const char* message;
};

void PrintTo(const RefusedFile& row, std::ostream* out)
{
    *out << (row.fixture != nullptr ? test::narrow(row.fixture) : row.directory ? "a directory" : "nothing");
}

class ArchiveReaderRefuses : public testing::TestWithParam<RefusedFile> {};

TEST_P(ArchiveReaderRefuses, WithItsMessageAndLeavesNoHandleOpen)
{
    const RefusedFile& row = GetParam();
    const ScratchDirectory sandbox;
    const std::wstring path = sandbox.path() + L"archive.7z";
    if (row.directory) {
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    }
    if (row.fixture != nullptr) {
        ASSERT_TRUE(CopyFileW(extractionFixture(row.fixture).c_str(), path.c_str(), FALSE));
    }

    EXPECT_EQ(failureOf([&] { ArchiveReader reader(path); }), row.message);

    if (row.directory) {
        EXPECT_TRUE(RemoveDirectoryW(path.c_str())) << GetLastError();
    }
    if (row.fixture != nullptr) {
        EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ArchiveReaderRefuses,
    testing::Values(RefusedFile{nullptr, false, "Failed to open input file"},
                    RefusedFile{nullptr, true, "Failed to open input file"},
                    RefusedFile{L"broken\\notarchive.bmp", false, "Failed read archive data, maybe file is corrupted"},
                    RefusedFile{L"broken\\zero-length.7z", false, "Failed read archive data, maybe file is corrupted"},
                    RefusedFile{L"broken\\truncated.7z", false, "Failed read archive data, maybe file is corrupted"},
                    RefusedFile{L"broken\\start-header-only.7z", false, "Failed read archive data, maybe file is corrupted"},
                    RefusedFile{L"broken\\bad-header-crc.7z", false, "Failed read archive data, maybe file is corrupted"}));

TEST(ArchiveReaderFile, IsHeldAgainstWritersAndDeletionUntilTheReaderIsGone)
{
    const ScratchDirectory sandbox;
    const std::wstring path = sandbox.path() + L"held.7z";
    ASSERT_TRUE(CopyFileW(extractionFixture(L"methods\\lzma2.7z").c_str(), path.c_str(), FALSE));
    {
        const ArchiveReader reader(path);
        EXPECT_FALSE(test::canOpenForWriting(path));
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        // Read sharing stays: a second reader opens the same file meanwhile.
        const ArchiveReader second(path);
        EXPECT_EQ(second.entryNames(), reader.entryNames());
    }
    EXPECT_TRUE(test::canOpenForWriting(path));
    EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
}

} // namespace
} // namespace brelox
