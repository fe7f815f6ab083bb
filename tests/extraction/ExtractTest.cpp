/*
 * Extracts fixture archives into throwaway directories and compares the resulting tree, file
 * contents, progress reports and failure messages with what is expected. Tables of rows supply the
 * options or names, an ArchiveReader does the work, and treeBelow then lists what landed on disk,
 * with a trailing '\' marking a directory. Include, exclude and rename keys are stored names with
 * A to Z lowercased and their separators kept, while expected output paths keep their case and use
 * '\'. The method and failure suites run from a file and again from a memory buffer, and both runs
 * must end alike. The parent-directory walk, the lowercase fold and the name check are also called
 * directly.
 */
#include "extraction/ArchiveReader.h"
#include "extraction/LowercaseName.h"
#include "extraction/OutputNames.h"

#include "tests/extraction/ExtractionTestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <utility>

namespace brelox {
namespace {

using test::failureOf;
using test::extractionFixture;
using test::treeBelow;
using test::readFileBytes;
using test::ScratchDirectory;
using test::Tree;

// What a progress callback saw, one pair per call.
using ProgressLog = std::vector<std::pair<std::uint64_t, std::wstring>>;

// The returned callback holds a reference to the log, so the log must outlive the extract call
// that uses it. Calls append in the order they arrive, which lets a test compare order as well as
// content.
ExtractProgress recordInto(ProgressLog& log)
{
    return [&log](std::uint64_t total, std::wstring outputName) { log.emplace_back(total, std::move(outputName)); };
}

// Works on its own copy, so the caller's name keeps its '/'. The progress test needs both forms:
// platforms/qwindows.dll as reported, and platforms\qwindows.dll to find the source file.
std::wstring windowsSeparators(std::wstring path)
{
    for (wchar_t& unit : path)
        if (unit == L'/')
            unit = L'\\';
    return path;
}

// ---- Coder chains: every one decodes to the very bytes that were packed. ----

class ExtractMethod : public testing::TestWithParam<const wchar_t*> {};

TEST_P(ExtractMethod, WritesEveryFileByteForByte)
{
    const ScratchDirectory sandbox;
    // The explicit std::wstring is needed because the parameter is a plain pointer, and a literal
    // and a pointer cannot be added. The parameter lzma2 gives methods\lzma2.7z.
    const ArchiveReader reader(extractionFixture(std::wstring(L"methods\\") + GetParam() + L".7z"));
    reader.extract(ExtractOptions{}, sandbox.path(), ExtractProgress{});

    // The empty directory of the archive is not created: directories appear only as parents.
    const Tree expected{L"big\\", L"big\\noise.bin", L"code.bin", L"text\\", L"text\\Readme.TXT", L"text\\notes\\",
                        L"text\\notes\\one.txt", L"text\\notes\\two.txt", L"zero.bin"};
    // An assertion that ends the test, since the loop below opens files by these names and would
    // only add noise if the tree were already wrong.
    ASSERT_EQ(treeBelow(sandbox.path()), expected);
    for (const std::wstring& file : expected) {
        // A trailing '\' marks a directory, which has no bytes to compare.
        if (file.back() == L'\\')
            continue;
        EXPECT_EQ(readFileBytes(sandbox.path() + file), readFileBytes(extractionFixture(L"content\\" + file))) << test::narrow(file);
    }
}

// The same archive held in memory, its blocks decoded at the same time: the same bytes.
TEST_P(ExtractMethod, FromMemoryWritesTheSameBytes)
{
    const ScratchDirectory fromFile;
    const ScratchDirectory fromMemory;
    const std::wstring archive = extractionFixture(std::wstring(L"methods\\") + GetParam() + L".7z");
    ArchiveReader(archive).extract(ExtractOptions{}, fromFile.path(), ExtractProgress{});
    // The reader is given a pointer and a length into this string, so it is kept in a named local
    // that outlives the temporary reader.
    const std::string bytes = readFileBytes(archive);
    ArchiveReader(bytes.data(), bytes.size()).extract(ExtractOptions{}, fromMemory.path(), ExtractProgress{});

    // The extraction from the file serves as the reference here; the test above is what ties that
    // one to the packed content.
    const Tree written = treeBelow(fromFile.path());
    ASSERT_EQ(treeBelow(fromMemory.path()), written);
    for (const std::wstring& file : written) {
        if (file.back() != L'\\') {
            EXPECT_EQ(readFileBytes(fromMemory.path() + file), readFileBytes(fromFile.path() + file)) << test::narrow(file);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, ExtractMethod,
                         testing::Values(L"lzma", L"lzma2", L"bcj2", L"bcj", L"delta", L"arm64", L"sparc", L"copy",
                                         L"solid-blocks", L"not-solid"),
                         [](const testing::TestParamInfo<const wchar_t*>& row) {
                             // GoogleTest accepts letters, digits and underscores in a parameter
                             // name, so solid-blocks has to become solid_blocks.
                             std::string name = test::narrow(row.param);
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

// ---- Which entries are written, and under which names. ----

struct Selection {
    const char* description;
    // Keys are compared as given with the folded stored name: installergui.exe selects
    // InstallerGUI.exe, while a key holding a capital A to Z can match nothing. An empty set means
    // no restriction, not an empty selection.
    NameSet include;
    NameSet exclude;
    // The key follows the same lowercase rule, but the value is the output name with '/'
    // separators and is used with its case intact.
    NameMap rename;
    std::map<std::wstring, std::wstring> written; // output path in the destination -> source in the tree
};

// Must stay above the selections table, whose initializer copies it: globals in one source file
// are initialized in order of definition. The archive's empty directory has no place here because
// extraction does not create it. The progress test also relies on the number of entries.
const std::map<std::wstring, std::wstring> everyTreeFile{
    {L"Docs\\Readme.TXT", L"Docs\\Readme.TXT"},
    {L"InstallerGUI.exe", L"InstallerGUI.exe"},
    {L"Qt5Core.dll", L"Qt5Core.dll"},
    {L"platforms\\qminimal.dll", L"platforms\\qminimal.dll"},
    {L"platforms\\qwindows.dll", L"platforms\\qwindows.dll"},
    {L"readonly.txt", L"readonly.txt"},
    {L"resources\\locales\\de_DE\\Installer_de_DE.qm", L"resources\\locales\\de_DE\\Installer_de_DE.qm"},
    {L"settings.ini", L"settings.ini"},
    {L"zero.bin", L"zero.bin"},
};

// Removes the given files from a copy of the full map. Names must match the keys exactly, with '\'
// and stored case, because erasing an unknown key does nothing.
std::map<std::wstring, std::wstring> treeFilesWithout(std::initializer_list<const wchar_t*> left)
{
    std::map<std::wstring, std::wstring> files = everyTreeFile;
    for (const wchar_t* file : left)
        files.erase(file);
    return files;
}

// The files and, for each, the directories above it.
Tree treeOf(const std::map<std::wstring, std::wstring>& written)
{
    Tree tree;
    for (const auto& file : written) {
        tree.insert(file.first);
        // Cuts after each '\' so that parents carry the trailing mark treeBelow uses. In
        // platforms\qwindows.dll the separator is at index 9, so the first 10 units, platforms\,
        // are inserted. Parents shared by several files merge in the set.
        for (std::size_t at = file.first.find(L'\\'); at != std::wstring::npos; at = file.first.find(L'\\', at + 1))
            tree.insert(file.first.substr(0, at + 1));
    }
    return tree;
}

// Each row pairs one set of options with the complete result, so a row also fails on a surplus
// file or directory. Where the map is empty, the destination must stay empty and the extraction
// must still succeed.
const Selection selections[] = {
    {"an empty include set takes every file", {}, {}, {}, everyTreeFile},
    {"a lowercased member selects the entry, written in its stored case",
     {L"installergui.exe"}, {}, {}, {{L"InstallerGUI.exe", L"InstallerGUI.exe"}}},
    {"a member with a capital matches nothing", {L"InstallerGUI.exe"}, {}, {}, {}},
    {"a directory's name selects nothing", {L"platforms"}, {}, {}, {}},
    {"an empty directory's name selects nothing", {L"emptydir", L"emptydir/"}, {}, {}, {}},
    {"a file below a directory creates the directory",
     {L"platforms/qwindows.dll"}, {}, {}, {{L"platforms\\qwindows.dll", L"platforms\\qwindows.dll"}}},
    {"'\\' is not the stored separator", {L"platforms\\qwindows.dll"}, {}, {}, {}},
    {"several members, deep directories",
     {L"qt5core.dll", L"resources/locales/de_de/installer_de_de.qm", L"missing.dll"},
     {},
     {},
     {{L"Qt5Core.dll", L"Qt5Core.dll"},
      {L"resources\\locales\\de_DE\\Installer_de_DE.qm", L"resources\\locales\\de_DE\\Installer_de_DE.qm"}}},
    {"exclude leaves out entries and their otherwise unused directories",
     {}, {L"platforms/qminimal.dll", L"docs/readme.txt"}, {},
     treeFilesWithout({L"platforms\\qminimal.dll", L"Docs\\Readme.TXT"})},
    {"exclude wins over include",
     {L"settings.ini", L"qt5core.dll"}, {L"settings.ini"}, {}, {{L"Qt5Core.dll", L"Qt5Core.dll"}}},
    {"an exclude member with a capital excludes nothing",
     {L"qt5core.dll"}, {L"Qt5Core.dll"}, {}, {{L"Qt5Core.dll", L"Qt5Core.dll"}}},
    {"rename writes under the given name, case kept, with its directories",
     {L"settings.ini", L"qt5core.dll"}, {}, {{L"settings.ini", L"config/Settings.INI"}},
     {{L"config\\Settings.INI", L"settings.ini"}, {L"Qt5Core.dll", L"Qt5Core.dll"}}},
    {"a rename key with a capital renames nothing",
     {L"settings.ini"}, {}, {{L"Settings.ini", L"other.ini"}}, {{L"settings.ini", L"settings.ini"}}},
    {"rename applies with an empty include set",
     {}, {}, {{L"docs/readme.txt", L"readme-first.txt"}},
     [] {
         auto files = treeFilesWithout({L"Docs\\Readme.TXT"});
         files[L"readme-first.txt"] = L"Docs\\Readme.TXT";
         return files;
     }()},
};

// GoogleTest finds this overload by argument type and prints the description in failure output
// instead of dumping the bytes of the struct.
void PrintTo(const Selection& row, std::ostream* out)
{
    *out << row.description;
}

class ExtractSelection : public testing::TestWithParam<Selection> {};

TEST_P(ExtractSelection, WritesExactlyTheChosenFiles)
{
    const Selection& row = GetParam();
    SCOPED_TRACE(row.description);
    const ScratchDirectory sandbox;
    const ArchiveReader reader(extractionFixture(L"tree.7z"));
    reader.extract(ExtractOptions{row.include, row.exclude, row.rename}, sandbox.path(), ExtractProgress{});

    // Comparing whole trees catches extra output and unwanted directories, which the content loop
    // below would not notice.
    EXPECT_EQ(treeBelow(sandbox.path()), treeOf(row.written));
    for (const auto& file : row.written)
        EXPECT_EQ(readFileBytes(sandbox.path() + file.first), readFileBytes(extractionFixture(L"tree\\" + file.second)))
            << test::narrow(file.first);
}

INSTANTIATE_TEST_SUITE_P(Tree, ExtractSelection, testing::ValuesIn(selections),
                         [](const testing::TestParamInfo<Selection>& row) {
                             // Uses the row index because the descriptions contain spaces and
                             // punctuation that a test name may not hold. Inserting a row in the
                             // middle therefore renames the tests after it.
                             return "row" + std::to_string(row.index);
                         });

TEST(ExtractSelectionRule, FoldsOnlyAToZ)
{
    // '@' and '[' are the direct neighbours of A and Z, and '`' and '{' those of a and z, so a
    // range that is off by one shows up here. The letters after them have lowercase forms in
    // Unicode, and a locale-aware fold could change them; U+212A, the Kelvin sign, would even turn
    // into a plain k.
    EXPECT_EQ(lowercased(L"@AZ[`az{\u00C4\u00D6\u00DC\u03A3\u0130\u212A"), L"@az[`az{\u00C4\u00D6\u00DC\u03A3\u0130\u212A");
}

struct LetterRow {
    const wchar_t* member;
    // Output names as reported to the callback, in sorted order. Empty means that the member
    // selects nothing.
    std::vector<std::wstring> written;
};

TEST(ExtractSelectionRule, LettersOutsideAToZKeepTheirCase)
{
    const ArchiveReader reader(extractionFixture(L"letters.7z"));
    const LetterRow rows[] = {
        {L"\u00C4.txt", {L"\u00C4.txt"}},
        {L"\u00E4.txt", {L"\u00E4.txt"}},
        {L"\u03A3.txt", {L"\u03A3.txt"}},
        {L"\u03C3.txt", {L"\u03C3.txt"}},
        // Both stored names fold to the member; the two files share one name on Windows.
        {L"q.txt", {L"Q.txt", L"q.txt"}},
        {L"Q.txt", {}},
    };
    for (const LetterRow& row : rows) {
        SCOPED_TRACE(test::narrow(row.member));
        const ScratchDirectory sandbox;
        ProgressLog log;
        // The names are taken from the progress calls rather than from the directory, because
        // Q.txt and q.txt end up as one file on Windows and a listing would show a single name.
        reader.extract(ExtractOptions{{row.member}, {}, {}}, sandbox.path(), recordInto(log));
        std::vector<std::wstring> written;
        for (const auto& call : log)
            written.push_back(call.second);
        // Sorting makes the comparison independent of entry order. Q.txt comes before q.txt
        // because 'Q' has the smaller code.
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, row.written);
        // With two names behind one file, the content depends on which entry was written last, so
        // it is compared only when a single name was written.
        if (written.size() == 1) {
            EXPECT_EQ(readFileBytes(sandbox.path() + written[0]), "I am " + test::narrow(written[0]));
        }
    }
}

// ---- Progress, existing files, attributes. ----

TEST(ExtractProgressCallback, IsCalledOncePerFileInEntryOrderWithTheRunningTotal)
{
    // The listing supplies the entries in archive order, and the expected log is built from it.
    // The sizes come from the source files, not from the archive reader under test.
    const std::vector<test::ListedEntry> listed = test::readListing(extractionFixture(L"tree.listing"));
    ProgressLog expected;
    std::uint64_t total = 0;
    for (const test::ListedEntry& entry : listed) {
        if (entry.directory)
            continue;
        // The total is cumulative and counts unpacked bytes: files of 10, 0 and 5 bytes would be
        // reported as 10, 10 and 15.
        total += readFileBytes(extractionFixture(L"tree\\" + windowsSeparators(entry.path))).size();
        // The callback receives the output name after renaming, still with '/' separators, so no
        // conversion is applied here.
        expected.emplace_back(total, entry.path == L"settings.ini" ? L"renamed/settings.ini" : entry.path);
    }
    // Guards against a listing that lost or gained files, which would otherwise make the expected
    // log wrong in itself.
    ASSERT_EQ(expected.size(), everyTreeFile.size());

    const ScratchDirectory sandbox;
    const ArchiveReader reader(extractionFixture(L"tree.7z"));
    ProgressLog log;
    reader.extract(ExtractOptions{{}, {}, {{L"settings.ini", L"renamed/settings.ini"}}}, sandbox.path(), recordInto(log));
    EXPECT_EQ(log, expected);

    // The zero-length file leaves the total where it was.
    const auto zero = std::find_if(log.begin(), log.end(), [](const auto& call) { return call.second == L"zero.bin"; });
    ASSERT_NE(zero, log.end());
    // If the zero-length file came first there would be no earlier call to look at, and stepping
    // back from begin() is undefined, so the starting total is 0.
    const std::uint64_t before = zero == log.begin() ? 0 : std::prev(zero)->first;
    EXPECT_EQ(zero->first, before);
}

TEST(ExtractOutputFile, AnExistingFileIsTruncatedAndRewritten)
{
    const ScratchDirectory sandbox;
    // Long enough to leave a tail of x behind any shorter new content if the old file were merely
    // overwritten from its start.
    test::writeFileBytes(sandbox.path() + L"settings.ini", std::string(10000, 'x'));
    // An entry without data gives the writer no bytes to write, so this one checks that the file
    // is opened and emptied all the same.
    test::writeFileBytes(sandbox.path() + L"zero.bin", "not empty for long");
    const ArchiveReader reader(extractionFixture(L"tree.7z"));
    reader.extract(ExtractOptions{{L"settings.ini", L"zero.bin"}, {}, {}}, sandbox.path(), ExtractProgress{});
    EXPECT_EQ(readFileBytes(sandbox.path() + L"settings.ini"), readFileBytes(extractionFixture(L"tree\\settings.ini")));
    EXPECT_EQ(readFileBytes(sandbox.path() + L"zero.bin"), "");
}

TEST(ExtractOutputFile, StoredAttributesAndTimesAreNotApplied)
{
    const ScratchDirectory sandbox;
    FILETIME before;
    // Taken before the extraction starts, so it is a lower bound for the time at which the output
    // is written.
    GetSystemTimeAsFileTime(&before);
    const ArchiveReader reader(extractionFixture(L"tree.7z"));
    reader.extract(ExtractOptions{{L"readonly.txt"}, {}, {}}, sandbox.path(), ExtractProgress{});

    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW((sandbox.path() + L"readonly.txt").c_str(), GetFileExInfoStandard, &data));
    // Tests the read-only bit alone, because the file system may set others, such as the archive
    // bit, on a new file by itself.
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
    // The archive says 2001; the file must carry the time of its writing (a minute of slack
    // for coarse file-system clocks).
    const auto ticks = [](const FILETIME& time) {
        // FILETIME comes as two 32-bit halves. The high half is widened first, since shifting a
        // 32-bit value by 32 is undefined.
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // A tick is 100 nanoseconds, so 10000000 of them make a second and the slack is 600000000
    // ticks. It is added to the file's time rather than subtracted from the other, which keeps the
    // unsigned arithmetic from wrapping.
    EXPECT_GE(ticks(data.ftLastWriteTime) + 60ull * 10000000ull, ticks(before));
}

// ---- Parent directories. ----

struct ParentRow {
    const wchar_t* outputName;
    // failureOf yields the text "(no failure)" when nothing is thrown, so success and failure rows
    // go through the same comparison.
    const char* failure;
    Tree created;
};

TEST(CreateParentDirectories, CreatesEachDirectoryBeforeASlashOnly)
{
    // The walk creates the prefix before each '/' in turn: a/b/c.txt makes a, then a\b, and stops
    // without touching c.txt. A prefix that already exists as a directory is accepted.
    const ParentRow rows[] = {
        {L"a/b/c.txt", "(no failure)", {L"a\\", L"a\\b\\"}},
        {L"file.txt", "(no failure)", {}},
        {L"a\\b\\c.txt", "(no failure)", {}},  // '\' is an ordinary unit here
        {L"/x.txt", "(no failure)", {}},      // tests the destination itself
        {L"x/", "(no failure)", {L"x\\"}},     // the last component is never made, even when empty
        {L"a//b.txt", "(no failure)", {L"a\\"}}, // the doubled slash tests "a\" again and accepts it
        // "n\o" is one component to the walk but two levels to the file system, which lacks "n".
        {L"m/n\\o/p.txt", "Failed to create directory", {L"m\\"}},
    };
    for (const ParentRow& row : rows) {
        SCOPED_TRACE(test::narrow(row.outputName));
        const ScratchDirectory sandbox;
        EXPECT_EQ(failureOf([&] { createParentDirectories(row.outputName, sandbox.path()); }), row.failure);
        EXPECT_EQ(treeBelow(sandbox.path()), row.created);
    }
}

TEST(CreateParentDirectories, AcceptsExistingDirectories)
{
    const ScratchDirectory sandbox;
    (void)test::makeDirectory(sandbox.path(), L"a");
    (void)test::makeDirectory(sandbox.path(), L"a\\b");
    // Starts with two levels in place, so just the third has to be made; d.txt is the file name
    // and is left alone.
    createParentDirectories(L"a/b/c/d.txt", sandbox.path());
    EXPECT_EQ(treeBelow(sandbox.path()), (Tree{L"a\\", L"a\\b\\", L"a\\b\\c\\"}));
}

TEST(CreateParentDirectories, FailsOnAFileInTheWayKeepingWhatItMade)
{
    const ScratchDirectory sandbox;
    test::writeFileBytes(sandbox.path() + L"ok", "");
    (void)test::makeDirectory(sandbox.path(), L"dir");
    test::writeFileBytes(sandbox.path() + L"dir\\blocked", "");
    // Something named ok exists, but it is a file, so existence alone does not satisfy the walk.
    EXPECT_EQ(failureOf([&] { createParentDirectories(L"ok/x.txt", sandbox.path()); }), "Failed to create directory");
    // The same last directory name succeeds under a fresh parent, which shows that the failure on
    // the next line comes from the file in dir and not from the name.
    EXPECT_EQ(failureOf([&] { createParentDirectories(L"new/blocked/x.txt", sandbox.path()); }), "(no failure)");
    EXPECT_EQ(failureOf([&] { createParentDirectories(L"dir/blocked/x.txt", sandbox.path()); }), "Failed to create directory");
    // The destination itself has to exist already. The walk creates directories below it and does
    // not make up for a missing base.
    EXPECT_EQ(failureOf([&] { createParentDirectories(L"x/y.txt", sandbox.path() + L"missing\\"); }),
              "Failed to create directory");
    // The two new directories come from the one successful call. The failed calls added nothing,
    // and both blocking files are still there.
    EXPECT_EQ(treeBelow(sandbox.path()), (Tree{L"ok", L"dir\\", L"dir\\blocked", L"new\\", L"new\\blocked\\"}));
}

// ---- Failures, and what each leaves on disk. ----

struct FailureRow {
    const char* description;
    const wchar_t* archive;
    NameSet include;
    // Runs on the empty sandbox before extraction, to put obstacles in place.
    std::function<void(const ScratchDirectory&)> prepare;
    const char* message;
    // The complete tree after the failure, including whatever prepare put there.
    Tree remains;
};

// Fills the prepare field of rows that need no setup. The tests call that field without checking
// it, and calling an empty std::function throws.
void nothingToPrepare(const ScratchDirectory&) {}

// Extraction ends at the first failure and does not roll back. In the blocked-directory row
// settings.ini is selected too, yet it is missing from the remains, because the failure on
// platforms comes first. Parents made before a file fails to open also stay.
const FailureRow failures[] = {
    {"a CRC mismatch stops at that entry, keeping the earlier file", L"corrupt-data.7z", {}, nothingToPrepare,
     "Failed to extract file data!", {L"1-first.txt"}},
    // zero.bin comes first and has no data, so it needs no decoding and is written.
    {"an unsupported coder (PPMd)", L"ppmd.7z", {}, nothingToPrepare, "Failed to extract file data!", {L"zero.bin"}},
    {"encrypted data", L"encrypted.7z", {}, nothingToPrepare, "Failed to extract file data!", {L"zero.bin"}},
    {"a file where a directory is needed", L"tree.7z", {L"platforms/qwindows.dll", L"settings.ini"},
     [](const ScratchDirectory& sandbox) { test::writeFileBytes(sandbox.path() + L"platforms", "in the way"); },
     "Failed to create directory", {L"platforms"}},
    {"a directory where the file goes, its parents made", L"tree.7z", {L"resources/locales/de_de/installer_de_de.qm"},
     [](const ScratchDirectory& sandbox) {
         (void)test::makeDirectory(sandbox.path(), L"resources");
         (void)test::makeDirectory(sandbox.path(), L"resources\\locales");
         (void)test::makeDirectory(sandbox.path(), L"resources\\locales\\de_DE");
         (void)test::makeDirectory(sandbox.path(), L"resources\\locales\\de_DE\\Installer_de_DE.qm");
     },
     "Can not open destination file for write",
     {L"resources\\", L"resources\\locales\\", L"resources\\locales\\de_DE\\",
      L"resources\\locales\\de_DE\\Installer_de_DE.qm\\"}},
    {"a stored '\\' names a directory that nobody creates", L"names.7z", {L"back\\slash.txt"}, nothingToPrepare,
     "Can not open destination file for write", {}},
};

void PrintTo(const FailureRow& row, std::ostream* out)
{
    *out << row.description;
}

class ExtractFailure : public testing::TestWithParam<FailureRow> {};

TEST_P(ExtractFailure, RaisesItsMessageAndKeepsWhatWasWritten)
{
    const FailureRow& row = GetParam();
    SCOPED_TRACE(row.description);
    const ScratchDirectory sandbox;
    row.prepare(sandbox);
    // Constructed outside failureOf on purpose: even the damaged, encrypted and unsupported
    // archives must open, and the expected message has to come from extract.
    const ArchiveReader reader(extractionFixture(row.archive));
    EXPECT_EQ(failureOf([&] { reader.extract(ExtractOptions{row.include, {}, {}}, sandbox.path(), ExtractProgress{}); }),
              row.message);
    EXPECT_EQ(treeBelow(sandbox.path()), row.remains);
}

// From memory, with blocks decoded at the same time, a failure is still the one met first in
// archive order, and what stays on disk is what the extraction from the file left.
TEST_P(ExtractFailure, FromMemoryRaisesTheSameAndKeepsTheSame)
{
    const FailureRow& row = GetParam();
    SCOPED_TRACE(row.description);
    const ScratchDirectory sandbox;
    row.prepare(sandbox);
    // Declared before the reader, so it is destroyed after it and the buffer stays valid for the
    // reader's whole life.
    const std::string bytes = readFileBytes(extractionFixture(row.archive));
    const ArchiveReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(failureOf([&] { reader.extract(ExtractOptions{row.include, {}, {}}, sandbox.path(), ExtractProgress{}); }),
              row.message);
    EXPECT_EQ(treeBelow(sandbox.path()), row.remains);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractFailure, testing::ValuesIn(failures),
                         [](const testing::TestParamInfo<FailureRow>& row) {
                             return "row" + std::to_string(row.index);
                         });

TEST(ExtractFailureCase, AStoredBackslashWorksWhenItsDirectoryExists)
{
    const ScratchDirectory sandbox;
    (void)test::makeDirectory(sandbox.path(), L"back");
    const ArchiveReader reader(extractionFixture(L"names.7z"));
    reader.extract(ExtractOptions{{L"back\\slash.txt"}, {}, {}}, sandbox.path(), ExtractProgress{});
    EXPECT_EQ(readFileBytes(sandbox.path() + L"back\\slash.txt"), "back");
}

TEST(ExtractFailureCase, AFailedWriteRaisesItsMessage)
{
    // The fixture's destination holds the output name as a link to a device that is always full.
    const std::wstring destination = extractionFixture(L"diskfull\\destination\\");
    // The destination is a fixture folder instead of a scratch one because the link has to be in
    // place beforehand. Opening the output succeeds and the write is what fails, hence a different
    // message from the failed opens above.
    const ArchiveReader reader(extractionFixture(L"diskfull.7z"));
    EXPECT_EQ(failureOf([&] { reader.extract(ExtractOptions{}, destination, ExtractProgress{}); }),
              "Can not write output file");
}

// ---- Names that would leave the destination. ----

TEST(SafeOutputName, RefusesColonsAndParentComponents)
{
    // Both '/' and '\' separate components here, and a component is refused when it is exactly two
    // dots, so a/..\b fails while ..a and a/.../b pass. A colon is refused at any position. Device
    // names are compared up to the first dot, ignoring a space before it, so "nul .txt" fails. A
    // port name takes a single digit: com0 is refused, com10 is not.
    const std::pair<const wchar_t*, bool> rows[] = {
        {L"", true},
        {L"a.txt", true},
        {L"a/b/c.txt", true},
        {L"/a.txt", true},
        {L"\\a.txt", true},
        {L"\\\\server\\share\\a.txt", true},
        {L"..a", true},
        {L"a..", true},
        {L"...", true},
        {L"a/./b", true},
        {L"a/.../b", true},
        {L"..", false},
        {L"../a", false},
        {L"a/..", false},
        {L"a/../b", false},
        {L"a\\..", false},
        {L"..\\a", false},
        {L"a/..\\b", false},
        {L"/../a", false},
        {L"C:a", false},
        {L"C:\\a", false},
        {L"c:/a", false},
        {L"a:b", false},
        {L":", false},
        {L"dir/file.txt:stream", false},
        // Device names, in any directory, with any extension or case.
        {L"CON", false},
        {L"nul", false},
        {L"Aux.txt", false},
        {L"dir/prn.log", false},
        {L"COM1", false},
        {L"lpt9.dat/x", false},
        {L"com\u00B9", false},
        {L"conout$", false},
        {L"nul .txt", false},
        {L"CONSOLE.txt", true},
        {L"com0", false},
        {L"com10", true},
        {L"auxiliary/nul-not.txt", true},
        {L"a/nul_/b", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(isSafeOutputName(row.first), row.second) << test::narrow(row.first);
}

struct HostileRow {
    // The name as stored in the archive. It also identifies the content, since the fixture's files
    // contain their own stored names.
    const wchar_t* stored;
    // Path below the destination with '\' separators, as the file system ends up resolving it.
    const wchar_t* writtenAs; // null: refused
};

void PrintTo(const HostileRow& row, std::ostream* out)
{
    *out << test::narrow(row.stored);
}

class ExtractHostileName : public testing::TestWithParam<HostileRow> {};

TEST_P(ExtractHostileName, StaysInsideTheDestination)
{
    const HostileRow& row = GetParam();
    const ScratchDirectory sandbox;
    const std::wstring destination = test::makeDirectory(sandbox.path(), L"dest");
    const ArchiveReader reader(extractionFixture(L"hostile.7z"));
    const std::vector<std::wstring>& names = reader.entryNames();
    const auto at = [&](const std::wstring& name) {
        // Gives the position in archive order. A missing name yields the number of entries, which
        // makes the first assertion fail if the row's stored name is not in the fixture.
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    // The row's entry must lie between first.txt and last.txt. Only then does a written first.txt
    // with no last.txt prove that extraction stopped at the entry in between.
    ASSERT_LT(at(row.stored), at(L"last.txt"));
    ASSERT_LT(at(L"first.txt"), at(row.stored));

    const std::string failure = failureOf([&] {
        // Include keys must be folded, so C:escaped.txt is selected through c:escaped.txt. The
        // name check still judges the output name.
        reader.extract(ExtractOptions{{lowercased(row.stored), L"first.txt", L"last.txt"}, {}, {}}, destination,
                       ExtractProgress{});
    });

    Tree expected{L"dest\\", L"dest\\first.txt"};
    if (row.writtenAs == nullptr) {
        EXPECT_EQ(failure, "Unsafe file name in archive");
    } else {
        EXPECT_EQ(failure, "(no failure)");
        expected.insert(L"dest\\last.txt");
        for (const std::wstring& path : treeOf({{std::wstring(L"dest\\") + row.writtenAs, L""}}))
            expected.insert(path);
        EXPECT_EQ(readFileBytes(destination + row.writtenAs), "content of " + test::narrow(row.stored));
    }
    // Lists the whole sandbox rather than dest alone, so that output beside the destination would
    // fail the test.
    EXPECT_EQ(treeBelow(sandbox.path()), expected);
}

// A leading separator does not cause refusal, because the name is appended to the destination and
// the doubled separator collapses. A single-dot component is accepted too and disappears when the
// path is resolved, so sub/./x.txt ends up as sub\x.txt.
INSTANTIATE_TEST_SUITE_P(
    Names, ExtractHostileName,
    testing::Values(HostileRow{L"../escaped.txt", nullptr}, HostileRow{L"sub/../../escaped.txt", nullptr},
                    HostileRow{L"sub/..", nullptr}, HostileRow{L"..", nullptr}, HostileRow{L"..\\escaped.txt", nullptr},
                    HostileRow{L"sub\\..\\..\\escaped.txt", nullptr}, HostileRow{L"sub/..\\escaped.txt", nullptr},
                    HostileRow{L"C:escaped.txt", nullptr}, HostileRow{L"C:/escaped.txt", nullptr},
                    HostileRow{L"c:\\escaped.txt", nullptr}, HostileRow{L"file.txt:stream", nullptr},
                    HostileRow{L"sub/C:x.txt", nullptr}, HostileRow{L"/rooted.txt", L"rooted.txt"},
                    HostileRow{L"\\backrooted.txt", L"backrooted.txt"},
                    HostileRow{L"/nested/rooted.txt", L"nested\\rooted.txt"},
                    HostileRow{L"..dots.txt", L"..dots.txt"}, HostileRow{L"a..b/c..d.txt", L"a..b\\c..d.txt"},
                    HostileRow{L"sub/./x.txt", L"sub\\x.txt"}),
    [](const testing::TestParamInfo<HostileRow>& row) { return "row" + std::to_string(row.index); });

TEST(ExtractHostileNames, AreHarmlessWhileSkipped)
{
    const ScratchDirectory sandbox;
    const ArchiveReader reader(extractionFixture(L"hostile.7z"));
    NameSet everyOther;
    for (const std::wstring& name : reader.entryNames())
        if (name != L"first.txt" && name != L"last.txt")
            everyOther.insert(lowercased(name));
    // Leaves the refused names out in two ways, first by excluding them and then by not including
    // them. The name check applies to entries about to be written, so both runs succeed, and the
    // second rewrites the same two files.
    reader.extract(ExtractOptions{{}, everyOther, {}}, sandbox.path(), ExtractProgress{});
    reader.extract(ExtractOptions{{L"first.txt", L"last.txt"}, {}, {}}, sandbox.path(), ExtractProgress{});
    EXPECT_EQ(treeBelow(sandbox.path()), (Tree{L"first.txt", L"last.txt"}));
}

TEST(ExtractHostileNames, TheRenamedNameIsTheOneChecked)
{
    const ArchiveReader reader(extractionFixture(L"hostile.7z"));
    {
        // Each half gets its own sandbox, so the tree left by one cannot hide or spoil the result
        // of the other.
        const ScratchDirectory sandbox;
        const std::wstring destination = test::makeDirectory(sandbox.path(), L"dest");
        EXPECT_EQ(failureOf([&] {
                      reader.extract(ExtractOptions{{L"first.txt"}, {}, {{L"first.txt", L"../renamed.txt"}}}, destination,
                                     ExtractProgress{});
                  }),
                  "Unsafe file name in archive");
        // The stored name first.txt would have been accepted, so the refusal comes from the new
        // name. Nothing is written in dest or beside it.
        EXPECT_EQ(treeBelow(sandbox.path()), Tree{L"dest\\"});
    }
    {
        const ScratchDirectory sandbox;
        // The reverse case: the stored name would be refused, but the entry is written because its
        // new name passes. The rename key is the stored name, separators and dots included.
        reader.extract(ExtractOptions{{L"../escaped.txt"}, {}, {{L"../escaped.txt", L"tamed/escaped.txt"}}},
                       sandbox.path(), ExtractProgress{});
        EXPECT_EQ(treeBelow(sandbox.path()), (Tree{L"tamed\\", L"tamed\\escaped.txt"}));
        // The content names the stored entry, which confirms that the renamed file came from the
        // entry that was asked for.
        EXPECT_EQ(readFileBytes(sandbox.path() + L"tamed\\escaped.txt"), "content of ../escaped.txt");
    }
}

} // namespace
} // namespace brelox
