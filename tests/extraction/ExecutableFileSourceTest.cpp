// The payload's write by both of its routes: through a buffer from the executable's own file,
// and from the mapped view, the fallback. Each writes the resource byte for byte, stops when
// cancelled; the file route is taken only from the image's own file, and gives way to the view
// from the archive's first byte whenever the file cannot be trusted.
#include "extraction/EmbeddedArchive.h"
#include "extraction/ExecutableFileSource.h"
#include "extraction/ExtractionJob.h"

#include "common/FrontEndContract.h"
#include "tests/extraction/ExtractionTestSupport.h"
#include "workspace/TempWorkspace.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace brelox {
namespace {

using test::failureOf;
using test::readFileBytes;
using test::ScratchDirectory;
using test::writeFileBytes;

// Resource 2 of this executable: 300 KB, several writes of the size the tests set.
constexpr unsigned LargerResource = 2;
constexpr std::size_t OddWriteSize = 65537;

std::wstring ownPath()
{
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return std::wstring(path.data(), length);
}

std::string resourceText(const ResourceBytes& bytes)
{
    return std::string(static_cast<const char*>(bytes.data), bytes.size);
}

// Where resource lies in this executable's file.
unsigned long long ownFileOffsetOf(const ResourceBytes& resource)
{
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    return fileOffsetInImage(base, nt->OptionalHeader.SizeOfImage, resource.data, resource.size).value_or(0);
}

// Whether both paths name one file: the same volume and file index.
bool sameFile(const std::wstring& first, const std::wstring& second)
{
    BY_HANDLE_FILE_INFORMATION information[2] = {};
    const std::wstring* paths[2] = {&first, &second};
    for (int index = 0; index < 2; ++index) {
        const UniqueFileHandle file(CreateFileW(paths[index]->c_str(), 0,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
        if (!file || !GetFileInformationByHandle(file.get(), &information[index]))
            return false;
    }
    return information[0].dwVolumeSerialNumber == information[1].dwVolumeSerialNumber
           && information[0].nFileIndexHigh == information[1].nFileIndexHigh
           && information[0].nFileIndexLow == information[1].nFileIndexLow;
}

bool trustEveryFile(const void*, HANDLE) noexcept
{
    return true;
}

// A PE image's headers and two sections, as the loader lays them out in memory.
struct FakeImage {
    static constexpr std::size_t Size = 0x4000;
    std::vector<unsigned char> bytes = std::vector<unsigned char>(Size);

    FakeImage()
    {
        auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(bytes.data());
        dos->e_magic = IMAGE_DOS_SIGNATURE;
        dos->e_lfanew = 0x80;
        auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(bytes.data() + 0x80);
        nt->Signature = IMAGE_NT_SIGNATURE;
        nt->FileHeader.NumberOfSections = 2;
        nt->FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER);
        auto* sections = IMAGE_FIRST_SECTION(nt);
        // .text: 0x1000 bytes at RVA 0x1000, in the file at 0x400.
        sections[0].VirtualAddress = 0x1000;
        sections[0].Misc.VirtualSize = 0x1000;
        sections[0].SizeOfRawData = 0x1000;
        sections[0].PointerToRawData = 0x400;
        // .rsrc: 0x2000 bytes at RVA 0x2000 of which only 0x800 are in the file, at 0x1400.
        sections[1].VirtualAddress = 0x2000;
        sections[1].Misc.VirtualSize = 0x2000;
        sections[1].SizeOfRawData = 0x800;
        sections[1].PointerToRawData = 0x1400;
    }
};

TEST(ExecutableFileSource, FindsTheFileOffsetThroughTheSectionThatHoldsTheBytes)
{
    struct Row {
        const char* name;
        std::ptrdiff_t rva;
        std::size_t size;
        long long expected; // -1: none
    } const rows[] = {
        {"the start of a section", 0x1000, 0x10, 0x400},
        {"inside the second section", 0x2100, 0x100, 0x1500},
        {"up to the last byte in the file", 0x2700, 0x100, 0x1B00},
        {"one byte past the section's raw data", 0x2700, 0x101, -1},
        {"in the zero-filled tail", 0x2900, 0x10, -1},
        {"across two sections", 0x1F00, 0x200, -1},
        {"in the headers", 0x100, 0x10, -1},
        {"past the end of the image", 0x3FF0, 0x20, -1},
        {"before the image", -0x10, 0x10, -1},
    };
    const FakeImage image;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<unsigned long long> offset =
            fileOffsetInImage(image.bytes.data(), FakeImage::Size, image.bytes.data() + row.rva, row.size);
        if (row.expected < 0)
            EXPECT_FALSE(offset.has_value());
        else
            EXPECT_EQ(offset.value_or(0), static_cast<unsigned long long>(row.expected));
    }

    FakeImage notAnImage;
    notAnImage.bytes[0] = 'X';
    EXPECT_FALSE(fileOffsetInImage(notAnImage.bytes.data(), FakeImage::Size, notAnImage.bytes.data() + 0x1000, 0x10));
}

// The offset found for a real resource of this executable holds the resource's bytes in its file.
TEST(ExecutableFileSource, ReadsTheResourceFromTheExecutablesOwnFile)
{
    const ResourceBytes resource = findEmbeddedArchive(LargerResource);
    ASSERT_GT(resource.size, 3 * OddWriteSize);
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const auto offset = fileOffsetInImage(base, nt->OptionalHeader.SizeOfImage, resource.data, resource.size);
    ASSERT_TRUE(offset.has_value());
    EXPECT_EQ(readFileBytes(ownPath()).substr(*offset, resource.size), resourceText(resource));

    ExecutableFileSource source(resource.data, resource.size);
    ASSERT_TRUE(source.usable());
    std::string read(resource.size, '\0');
    auto* buffer = reinterpret_cast<unsigned char*>(read.data());
    // Out of order: every read says where it starts.
    EXPECT_TRUE(source.read(OddWriteSize, buffer + OddWriteSize, resource.size - OddWriteSize));
    EXPECT_TRUE(source.read(0, buffer, OddWriteSize));
    EXPECT_EQ(read, resourceText(resource));
    EXPECT_FALSE(source.read(resource.size - 10, buffer, 11)) << "past the end";
}

TEST(ExecutableFileSource, RefusesBytesOutsideAnImageAndFilesThatDifferOrFallShort)
{
    const ResourceBytes resource = findEmbeddedArchive(LargerResource);
    const std::string copy = resourceText(resource);
    EXPECT_FALSE(ExecutableFileSource(copy.data(), copy.size()).usable()) << "a copy in memory has no file";

    const ScratchDirectory directory;
    const std::wstring path = directory.path() + L"Copy of the image ünïcødé.bin";
    std::vector<unsigned char> buffer(OddWriteSize);
    // Reads of OddWriteSize bytes, a sample every 4 KiB between the first and the last read.
    constexpr std::size_t Spacing = 4096;
    const std::size_t lastRead = copy.size() - OddWriteSize;
    struct Row {
        const char* name;
        std::size_t changedAt; // a byte of the file's copy changed there; npos: none
        std::size_t readAt;
        bool matches;
    } const rows[] = {
        {"an identical copy, the first read", std::string::npos, 0, true},
        {"an identical copy, a read between", std::string::npos, OddWriteSize, true},
        {"an identical copy, the last read", std::string::npos, lastRead, true},
        {"the first byte differs", 0, 0, false},
        {"a byte inside the first read differs", OddWriteSize / 2 + 1, 0, false},
        {"the last byte differs", copy.size() - 1, lastRead, false},
        {"a sampled byte of a read between differs", 30 * Spacing + 3, 30 * Spacing - 5, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string file = "header" + copy;
        if (row.changedAt != std::string::npos)
            file[6 + row.changedAt] ^= 0x5A;
        writeFileBytes(path, file);
        ExecutableFileSource source(resource.data, resource.size, path, 6, nullptr, trustEveryFile, Spacing);
        ASSERT_TRUE(source.usable());
        EXPECT_EQ(source.read(row.readAt, buffer.data(), buffer.size()), row.matches);
    }
    writeFileBytes(path, "header" + copy.substr(0, copy.size() - 1));
    EXPECT_FALSE(ExecutableFileSource(resource.data, resource.size, path, 6, nullptr, trustEveryFile).usable())
        << "a file one byte short";
    EXPECT_FALSE(
        ExecutableFileSource(resource.data, resource.size, directory.path() + L"missing.bin", 0, nullptr, trustEveryFile)
            .usable());
}

// The file found at the executable's path, whatever it is, never puts a byte into the archive
// that the image does not hold: only the image's own file (by any of its names) is read, and
// anything else leaves the whole write to the view.
TEST(ExecutableFileSource, WritesOnlyTheImagesBytesWhateverFileIsAtTheExecutablesPath)
{
    const ResourceBytes resource = findEmbeddedArchive(LargerResource);
    const std::string expected = resourceText(resource);
    const std::wstring own = ownPath();
    const std::string image = readFileBytes(own);
    const std::size_t at = static_cast<std::size_t>(ownFileOffsetOf(resource));
    ASSERT_EQ(image.substr(at, expected.size()), expected);

    // A hard link must sit on the image's own file system: beside the executable. Neither
    // Windows nor Wine deletes a name of a running image's file, so the link stays after the
    // run; a later run of the same build finds it there, one of a new build replaces it.
    const std::wstring link = own + L".hard-link";
    if (!sameFile(link, own)) {
        (void)DeleteFileW(link.c_str());
        ASSERT_TRUE(CreateHardLinkW(link.c_str(), own.c_str(), nullptr)) << GetLastError();
    }
    ASSERT_TRUE(sameFile(link, own));

    const ScratchDirectory directory;
    int copies = 0;
    const auto copyWith = [&](std::size_t changedAt, std::size_t length) {
        std::string file = image.substr(0, length);
        if (changedAt != std::string::npos)
            file[at + changedAt] ^= 0x5A;
        const std::wstring path = directory.path() + L"Brelox Setup (" + std::to_wstring(++copies) + L").exe";
        writeFileBytes(path, file);
        return path;
    };
    struct Row {
        const char* name;
        std::wstring path;
        bool fromFile;
    } const rows[] = {
        {"the image's own file", own, true},
        {"a hard link to it", link, true},
        {"an identical copy", copyWith(std::string::npos, image.size()), false},
        // Past the first read and before the last, and no multiple of the sample spacing.
        {"a copy with one byte changed between the compared places", copyWith(OddWriteSize + 1000, image.size()), false},
        {"a copy with the archive's first byte changed", copyWith(0, image.size()), false},
        {"a shorter copy", copyWith(std::string::npos, at + expected.size() - 1), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::wstring path = directory.path() + L"InstallerData.7z";
        ExportOptions options;
        options.maxWrite = OddWriteSize;
        options.executableFile.path = row.path;
        const ExportOutcome outcome = exportArchive(resource, path, options);
        EXPECT_TRUE(outcome.complete);
        EXPECT_TRUE(readFileBytes(path) == expected);
        EXPECT_EQ(outcome.bytesFromFile, row.fromFile ? expected.size() : 0u);
    }
}

// A file taken for the image that turns out to differ where a read is compared (laid out
// unlike the headers say): the archive is written again from its first byte from the view, so
// that nothing read from that file before the difference stays.
TEST(ExecutableFileSource, AFileThatDiffersWhereComparedIsWrittenOverFromTheFirstByte)
{
    const ResourceBytes resource = findEmbeddedArchive(LargerResource);
    const std::string expected = resourceText(resource);
    const std::string image = readFileBytes(ownPath());
    const std::size_t at = static_cast<std::size_t>(ownFileOffsetOf(resource));
    constexpr std::size_t Spacing = 4096;
    struct Row {
        const char* name;
        std::size_t changedAt;
    } const rows[] = {
        {"the first byte", 0},
        {"a sampled byte of a later read", 3 * OddWriteSize + Spacing - (3 * OddWriteSize) % Spacing},
        {"the last byte", expected.size() - 1},
    };
    const ScratchDirectory directory;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string changed = image;
        changed[at + row.changedAt] ^= 0x5A;
        // The bytes that no read compares differ from the image too (all but the first read,
        // the last and the samples of 64 bytes): what the file route wrote before the
        // difference was seen must not stay.
        for (std::size_t index = OddWriteSize; index < expected.size() - OddWriteSize; ++index) {
            if (index % Spacing >= 64)
                changed[at + index] ^= 0x33;
        }
        const std::wstring copy = directory.path() + L"Brelox Setup.exe";
        writeFileBytes(copy, changed);
        ExportOptions options;
        options.maxWrite = OddWriteSize;
        options.executableFile.path = copy;
        options.executableFile.proof = trustEveryFile;
        options.executableFile.sampleSpacing = Spacing;
        const std::wstring path = directory.path() + L"InstallerData.7z";
        const ExportOutcome outcome = exportArchive(resource, path, options);
        EXPECT_TRUE(outcome.complete);
        EXPECT_TRUE(readFileBytes(path) == expected);
        EXPECT_EQ(outcome.bytesFromFile, 0u);
    }
}

struct RouteRow {
    const char* name;
    ExportSource source;
    bool copyInMemory; // the bytes of a copy on the heap rather than the resource's view
    bool fromFile;     // every byte expected from the executable's file
};

const RouteRow Routes[] = {
    {"the executable's file", ExportSource::ExecutableFile, false, true},
    {"the mapped view, asked for", ExportSource::MappedView, false, false},
    {"the view, for bytes outside the image", ExportSource::ExecutableFile, true, false},
};

// The bytes a row writes: the resource's view, or a copy of it in memory.
ResourceBytes bytesOf(const RouteRow& row, const ResourceBytes& resource, const std::string& copy)
{
    return row.copyInMemory ? ResourceBytes{copy.data(), copy.size()} : resource;
}

ExportOptions optionsOf(const RouteRow& row, const std::atomic<bool>* cancelled = nullptr)
{
    ExportOptions options;
    options.source = row.source;
    options.maxWrite = OddWriteSize;
    options.cancelled = cancelled;
    return options;
}

TEST(ArchiveExportRoutes, EachWritesTheResourceByteForByteInWritesOfTheSizeSet)
{
    const ResourceBytes resource = findEmbeddedArchive(LargerResource);
    const std::string expected = resourceText(resource);
    for (const RouteRow& row : Routes) {
        SCOPED_TRACE(row.name);
        const ScratchDirectory directory;
        const std::wstring path = directory.path() + L"InstallerData.7z";
        writeFileBytes(path, std::string(expected.size() * 2, 'x')); // replaced, not written over
        const ExportOutcome outcome = exportArchive(bytesOf(row, resource, expected), path, optionsOf(row));
        EXPECT_TRUE(outcome.complete);
        EXPECT_EQ(outcome.bytesFromFile, row.fromFile ? expected.size() : 0u);
        EXPECT_TRUE(readFileBytes(path) == expected);
    }
}

TEST(ArchiveExportRoutes, EachStopsWhenCancelledAndKeepsItsMessages)
{
    const ResourceBytes resource = findEmbeddedArchive(LargerResource);
    const std::string copy = resourceText(resource);
    for (const RouteRow& row : Routes) {
        SCOPED_TRACE(row.name);
        const ResourceBytes bytes = bytesOf(row, resource, copy);
        const ScratchDirectory directory;
        const std::wstring path = directory.path() + L"InstallerData.7z";
        const std::atomic<bool> cancelled{true};
        EXPECT_FALSE(exportArchive(bytes, path, optionsOf(row, &cancelled)).complete);
        EXPECT_EQ(readFileBytes(path), std::string());

        EXPECT_EQ(failureOf([&] { exportArchive(bytes, directory.path() + L"missing\\InstallerData.7z", optionsOf(row)); }),
                  "Failed to create temporary archive");
        EXPECT_EQ(failureOf([&] { exportArchive(ResourceBytes{bytes.data, 0}, path, optionsOf(row)); }),
                  "Failed to write archive data");
    }
}

// The process's default source for as long as it lives, the file's afterwards.
class DefaultExportSource {
public:
    explicit DefaultExportSource(ExportSource source) noexcept { setDefaultExportSource(source); }
    DefaultExportSource(const DefaultExportSource&) = delete;
    DefaultExportSource& operator=(const DefaultExportSource&) = delete;
    ~DefaultExportSource() { setDefaultExportSource(ExportSource::ExecutableFile); }
};

// The payload's job by each route: this executable's resource 1 written whole beside the
// front-end's files, or, cancelled while held, nothing written at all.
TEST(ArchiveExportRoutes, TheJobWritesThePayloadWholeOrNothingWhenCancelled)
{
    const FrontEndNameSet names = frontEndNameSet();
    const std::string payload = readFileBytes(test::environmentVariable(L"BRELOX_TEST_RESOURCES") + L"\\payload.7z");
    for (const ExportSource source : {ExportSource::ExecutableFile, ExportSource::MappedView}) {
        SCOPED_TRACE(source == ExportSource::ExecutableFile ? "the executable's file" : "the mapped view");
        const DefaultExportSource chosen(source);
        {
            const TempWorkspace workspace;
            const test::DialogWatcher boxes;
            ExtractionJob job(workspace.path(), names);
            job();
            EXPECT_TRUE(boxes.texts().empty());
            EXPECT_TRUE(job.succeeded());
            EXPECT_TRUE(readFileBytes(workspace.path() + PayloadArchiveName) == payload);
            EXPECT_TRUE(test::pathExists(workspace.path() + FrontEndExecutableName));
        }
        {
            const TempWorkspace workspace;
            const test::DialogWatcher boxes;
            ExtractionJob job(workspace.path(), names);
            job.holdOutput();
            std::thread worker([&] { job(); });
            job.waitUntilThreadsRun();
            job.cancel();
            worker.join();
            EXPECT_TRUE(boxes.texts().empty());
            EXPECT_FALSE(job.succeeded());
            EXPECT_EQ(test::treeBelow(workspace.path()), test::Tree{});
        }
    }
}

} // namespace
} // namespace brelox
