#include "extraction/ArchiveReader.h"

#include "extraction/ArchiveState.h"
#include "extraction/LowercaseName.h"
#include "extraction/OutputNames.h"

#include <7zCrc.h>

#include <windows.h>

#include <stdexcept>

namespace brelox {

namespace {

// The one decoded block that SzArEx_Extract keeps between calls. The SDK frees and replaces
// the buffer itself when an entry of another block is asked for, so it needs the addresses of
// all three variables; what is left at the end is freed with the allocator that made it.
class BlockCache {
public:
    explicit BlockCache(const ISzAlloc& allocator) noexcept : allocator_(allocator) {}
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;
    ~BlockCache() { ISzAlloc_Free(&allocator_, buffer); }

    UInt32 blockIndex = 0xFFFFFFFF;
    Byte* buffer = nullptr;
    std::size_t bufferSize = 0;

private:
    const ISzAlloc& allocator_;
};

// An output file of the SDK's file layer, closed when a failure leaves the scope.
class OutputFile {
public:
    OutputFile() noexcept { File_Construct(&file_); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { (void)File_Close(&file_); }

    CSzFile* get() noexcept { return &file_; }
    // The handle is gone afterwards whatever the result, so the destructor closes nothing twice.
    WRes close() noexcept
    {
        const WRes result = File_Close(&file_);
        file_.handle = INVALID_HANDLE_VALUE;
        return result;
    }

private:
    CSzFile file_;
};

// One name per entry, decoded once: extraction never asks the SDK for a name again.
void readEntryNames(ArchiveReader::State& state)
{
    const CSzArEx& database = state.database;
    state.entryNames.resize(database.NumFiles);
    std::vector<UInt16> scratch;
    for (UInt32 index = 0; index < database.NumFiles; ++index) {
        if (SzArEx_IsDir(&database, index))
            continue;
        const std::size_t length = SzArEx_GetFileNameUtf16(&database, index, nullptr);
        if (scratch.size() < length + 1)
            scratch.resize(length + 1);
        (void)SzArEx_GetFileNameUtf16(&database, index, scratch.data());
        std::wstring& name = state.entryNames[index];
        for (std::size_t unit = 0; scratch[unit] != 0; ++unit)
            name.push_back(static_cast<wchar_t>(scratch[unit]));
    }
}

} // namespace

void ArchiveReader::StateDeleter::operator()(State* state) const noexcept
{
    SzArEx_Free(&state->database, &state->mainAlloc);
    (void)File_Close(&state->fileStream.file);
    delete state;
}

ArchiveReader::ArchiveReader(const std::wstring& path) : state_(new State)
{
    State& state = *state_;
    if (InFile_OpenW(&state.fileStream.file, path.c_str()) != 0)
        throw std::runtime_error("Failed to open input file");
    FileInStream_CreateVTable(&state.fileStream);
    // Exact mode: the reader asks the file for no more than the SDK looks at.
    LookToRead2_CreateVTable(&state.lookStream, False);
    state.lookStream.realStream = &state.fileStream.vt;
    state.lookStream.buf = state.lookBuffer;
    state.lookStream.bufSize = LookBufferSize;
    LookToRead2_INIT(&state.lookStream);
    CrcGenerateTable();
    SzArEx_Init(&state.database);
    if (SzArEx_Open(&state.database, &state.lookStream.vt, &state.mainAlloc, &state.tempAlloc) != SZ_OK)
        throw std::runtime_error("Failed read archive data, maybe file is corrupted");
    readEntryNames(state);
}

ArchiveReader::~ArchiveReader() = default;

void ArchiveReader::extract(const ExtractOptions& options, const std::wstring& destination, ExtractProgress progress) const
{
    State& state = *state_;
    BlockCache cache(state.mainAlloc);
    std::uint64_t total = 0;
    for (UInt32 index = 0; index < state.database.NumFiles; ++index) {
        const std::wstring name = state.entryNames[index];
        if (name.empty())
            continue;
        const std::wstring lowercasedName = lowercased(name);
        if (!options.include.empty() && options.include.count(lowercasedName) == 0)
            continue;
        if (!options.exclude.empty() && options.exclude.count(lowercasedName) != 0)
            continue;

        const auto renamed = options.rename.find(lowercasedName);
        const std::wstring& outputName = renamed != options.rename.end() ? renamed->second : name;
        // Checked before anything is decoded or created, so that a hostile name costs nothing.
        if (!isSafeOutputName(outputName))
            throw std::runtime_error("Unsafe file name in archive");

        std::size_t offset = 0;
        std::size_t size = 0;
        if (SzArEx_Extract(&state.database, &state.lookStream.vt, index, &cache.blockIndex, &cache.buffer,
                           &cache.bufferSize, &offset, &size, &state.mainAlloc, &state.tempAlloc)
            != SZ_OK)
            throw std::runtime_error("Failed to extract file data!");

        createParentDirectories(outputName, destination);
        const std::wstring outputPath = destination + outputName;
        OutputFile output;
        if (OutFile_OpenW(output.get(), outputPath.c_str()) != 0)
            throw std::runtime_error("Can not open destination file for write");
        total += size;
        std::size_t written = size;
        if (File_Write(output.get(), cache.buffer + offset, &written) != 0 || written != size) {
            (void)output.close();
            throw std::runtime_error("Can not write output file");
        }
        if (output.close() != 0)
            throw std::runtime_error("Can not close output file");
        if (progress)
            progress(total, outputName);
    }
}

const std::vector<std::wstring>& ArchiveReader::entryNames() const noexcept
{
    return state_->entryNames;
}

} // namespace brelox
