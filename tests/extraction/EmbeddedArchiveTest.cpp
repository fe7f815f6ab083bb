/*
 * Exercises EmbeddedArchive on real resources of the running test executable: its constructor
 * writes a resource to a path and opens the result as an archive, and extract then unpacks the
 * entries a name set selects. Expected bytes come from the directory named by
 * BRELOX_TEST_RESOURCES, so that directory and the linked resources must hold the same data. In
 * each test the scratch directory is declared before the archive, so the archive closes its file
 * before the directory object is destroyed.
 */
#include "extraction/EmbeddedArchive.h"

#include "common/UniqueResource.h"
#include "tests/extraction/ExtractionTestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace brelox {
namespace {

using test::failureOf;
using test::readFileBytes;
using test::ScratchDirectory;
using test::Tree;
using test::treeBelow;

// The files this executable carries as its raw-data resources 1 to 4.
std::wstring resourceSource(const wchar_t* name)
{
    return test::environmentVariable(L"BRELOX_TEST_RESOURCES") + L"\\" + name;
}

struct ExportRow {
    unsigned id;
    const wchar_t* source;
};

TEST(EmbeddedArchiveExport, WritesTheResourceByteForByteAndOpensIt)
{
    // Only the low 16 bits of the id name the resource.
    const ExportRow rows[] = {{1, L"payload.7z"}, {2, L"second.7z"}, {0x10002, L"second.7z"}, {0xFFFF0001, L"payload.7z"}};
    for (const ExportRow& row : rows) {
        SCOPED_TRACE(row.id);
        const ScratchDirectory directory;
        const std::wstring path = directory.path() + L"Exported.7z";
        const std::string expected = readFileBytes(resourceSource(row.source));
        const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(row.id & 0xFFFF), RT_RCDATA);
        ASSERT_NE(resource, nullptr);
        // Checks the set-up first: a resource that differs in size from its source file stops the
        // test here instead of looking like a failed export.
        ASSERT_EQ(SizeofResource(nullptr, resource), expected.size());
        {
            const EmbeddedArchive archive(row.id, path);
            EXPECT_EQ(archive.path(), path);
            EXPECT_EQ(readFileBytes(path), expected);
            EXPECT_EQ(archive.reader().entryNames(), ArchiveReader(resourceSource(row.source)).entryNames());
            EXPECT_FALSE(test::canOpenForWriting(path)) << "the reader holds the exported file";
        }
        // Destruction closes the file and leaves it in place, unchanged.
        EXPECT_EQ(readFileBytes(path), expected);
        EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
    }
}

TEST(EmbeddedArchiveExport, ReplacesAnExistingLongerFile)
{
    const ScratchDirectory directory;
    const std::wstring path = directory.path() + L"Exported.7z";
    // 1 << 20 is 1,048,576 bytes, more than the resource holds, so an export that overwrote
    // without truncating would leave a tail of 'x' and fail the whole-file comparison.
    test::writeFileBytes(path, std::string(1 << 20, 'x'));
    const EmbeddedArchive archive(2, path);
    EXPECT_EQ(readFileBytes(path), readFileBytes(resourceSource(L"second.7z")));
}

struct RefusedResource {
    unsigned id;
    const char* message;
    const wchar_t* left; // the file's expected content afterwards; null: an empty file
};

TEST(EmbeddedArchiveExport, RefusesBadResourcesLeavingTheClosedFile)
{
    // Ids 77 and 4 fail with the file created but still empty; id 3 is written in full and refused
    // only when opened as an archive.
    const RefusedResource rows[] = {
        {77, "Failed to write archive data", nullptr},
        {4, "Failed to write archive data", nullptr},
        {3, "Failed read archive data, maybe file is corrupted", L"notarchive.bin"},
    };
    for (const RefusedResource& row : rows) {
        SCOPED_TRACE(row.id);
        const ScratchDirectory directory;
        const std::wstring path = directory.path() + L"Exported.7z";
        // A constructor that throws gets no destructor call, so the file must be closed by the
        // unwinding of what was already built.
        EXPECT_EQ(failureOf([&] { EmbeddedArchive archive(row.id, path); }), row.message);
        EXPECT_EQ(readFileBytes(path), row.left == nullptr ? std::string() : readFileBytes(resourceSource(row.left)));
        // Deletion fails on a missing file, so success also proves that the empty file was really
        // created.
        EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
    }
}

TEST(EmbeddedArchiveExport, RefusesAPathThatCannotBeWritten)
{
    const ScratchDirectory directory;
    (void)test::makeDirectory(directory.path(), L"AsDirectory.7z");
    const std::wstring held = directory.path() + L"Held.7z";
    test::writeFileBytes(held, "held");
    // Share mode 0 makes every other open of the file's data fail until holder is destroyed, which
    // happens before the directory object goes.
    const UniqueFileHandle holder(
        CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);

    for (const wchar_t* name : {L"AsDirectory.7z", L"Missing\\Exported.7z", L"Held.7z"}) {
        SCOPED_TRACE(test::narrow(name));
        EXPECT_EQ(failureOf([&] { EmbeddedArchive archive(1, directory.path() + name); }),
                  "Failed to create temporary archive");
    }
    // The exact match shows that no "Missing" directory was created along the way.
    EXPECT_EQ(treeBelow(directory.path()), (Tree{L"AsDirectory.7z\\", L"Held.7z"}));
}

TEST(EmbeddedArchiveExtract, WritesTheIncludedEntriesThroughItsReader)
{
    const ScratchDirectory directory;
    const EmbeddedArchive archive(1, directory.path() + L"InstallerData.7z");
    // A member with a capital matches nothing; the others are lowercased stored names.
    archive.extract(directory.path(), NameSet{L"settings.ini", L"platforms/qwindows.dll", L"Qt5Core.dll"});
    // The archive lies in its own destination, so it is listed too; the unmatched name raises no
    // error, and the stored "/" becomes a directory level.
    EXPECT_EQ(treeBelow(directory.path()),
              (Tree{L"InstallerData.7z", L"platforms\\", L"platforms\\qwindows.dll", L"settings.ini"}));
    EXPECT_EQ(readFileBytes(directory.path() + L"platforms\\qwindows.dll"),
              readFileBytes(resourceSource(L"payload\\platforms\\qwindows.dll")));
}

TEST(EmbeddedArchiveExtract, AnEmptyIncludeSetTakesEveryFile)
{
    const ScratchDirectory directory;
    const std::wstring destination = test::makeDirectory(directory.path(), L"all");
    const EmbeddedArchive archive(1, directory.path() + L"InstallerData.7z");
    // Extracting into a subdirectory keeps InstallerData.7z out of the tree compared below.
    archive.extract(destination, NameSet{});
    // The payload's empty directory is not created.
    Tree expected = treeBelow(resourceSource(L"payload"));
    expected.erase(L"emptydir\\");
    EXPECT_EQ(treeBelow(destination), expected);
}

} // namespace
} // namespace brelox
