#include "extraction/ArchiveReader.h"

#include "common/InstallerError.h"
#include "common/JoinedThread.h"
#include "extraction/ArchiveState.h"
#include "extraction/BlockSchedule.h"
#include "extraction/LowercaseName.h"
#include "extraction/MemoryInStream.h"
#include "extraction/OutputNames.h"

#include <7zCrc.h>

#include <windows.h>

#include <utility>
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


// One entry to write, in archive order.
struct PlannedEntry {
    UInt32 index;
    std::wstring outputName;
};

std::vector<PlannedEntry> planEntries(const ArchiveReader::State& state, const ExtractOptions& options)
{
    std::vector<PlannedEntry> plan;
    for (UInt32 index = 0; index < state.database.NumFiles; ++index) {
        const std::wstring& name = state.entryNames[index];
        if (name.empty())
            continue;
        const std::wstring lowercasedName = lowercased(name);
        if (!options.include.empty() && options.include.count(lowercasedName) == 0)
            continue;
        if (!options.exclude.empty() && options.exclude.count(lowercasedName) != 0)
            continue;
        const auto renamed = options.rename.find(lowercasedName);
        plan.push_back({index, renamed != options.rename.end() ? renamed->second : name});
    }
    return plan;
}

UInt32 blockOf(const ArchiveReader::State& state, const PlannedEntry& entry) noexcept
{
    return state.database.FileToFolder[entry.index];
}

// Two entries writing one file leave the later one's bytes only if they are written in archive
// order.
bool outputsCollide(const std::vector<PlannedEntry>& plan)
{
    NameSet seen;
    for (const PlannedEntry& entry : plan) {
        std::wstring key = lowercased(entry.outputName);
        for (wchar_t& unit : key)
            unit = unit == L'\\' ? L'/' : unit;
        if (!seen.insert(std::move(key)).second)
            return true;
    }
    return false;
}

// mayWrite() is asked before anything touches the disk; false leaves the entry unwritten and
// so does this.
template <typename MayWrite>
bool extractEntry(ArchiveReader::State& state, ILookInStream* input, BlockCache& cache, const PlannedEntry& entry,
                  const std::wstring& destination, MayWrite&& mayWrite)
{
    // Checked before anything is decoded or created, so that a hostile name costs nothing.
    if (!isSafeOutputName(entry.outputName))
        throw ExplainedError::aboutEntry("Unsafe file name in archive", entry.outputName);

    std::size_t offset = 0;
    std::size_t size = 0;
    // An entry without data needs no decoding; asking the SDK for it would drop the block it
    // keeps, and the next entry of that block would decode it again.
    if (blockOf(state, entry) != NoBlockId
        && SzArEx_Extract(&state.database, input, entry.index, &cache.blockIndex, &cache.buffer, &cache.bufferSize,
                          &offset, &size, &state.mainAlloc, &state.tempAlloc)
               != SZ_OK)
        throw ExplainedError::aboutEntry("Failed to extract file data!", entry.outputName);

    if (!mayWrite())
        return false;
    createParentDirectories(entry.outputName, destination);
    const std::wstring outputPath = destination + entry.outputName;
    OutputFile output;
    // The SDK's file calls return the system's error code.
    if (const WRes opened = OutFile_OpenW(output.get(), outputPath.c_str()); opened != 0)
        throw ExplainedError("Can not open destination file for write", static_cast<DWORD>(opened), outputPath);
    std::size_t written = size;
    if (size != 0) {
        const WRes wrote = File_Write(output.get(), cache.buffer + offset, &written);
        if (wrote != 0 || written != size) {
            // A write cut short without an error is a full disk's.
            const DWORD code = wrote != 0 ? static_cast<DWORD>(wrote) : static_cast<DWORD>(ERROR_DISK_FULL);
            (void)output.close();
            throw ExplainedError("Can not write output file", code, outputPath);
        }
    }
    if (const WRes closed = output.close(); closed != 0)
        throw ExplainedError("Can not close output file", static_cast<DWORD>(closed), outputPath);
    return true;
}

// Every entry in archive order through one block cache; the first failure ends it. Under a
// control, a reader on memory notices a stop within the block it decodes, one on a file between
// entries, and nothing is written before writes are allowed.
void extractInOrder(ArchiveReader::State& state, const std::vector<PlannedEntry>& plan, const std::wstring& destination,
                    const ExtractProgress& progress, ExtractionControl* control)
{
    MemoryInStream memory(state.memory, state.memorySize, control != nullptr ? &control->stopFlag() : nullptr);
    ILookInStream* input = state.memory != nullptr ? memory.get() : state.input;
    BlockCache cache(state.mainAlloc);
    bool writesAllowed = control == nullptr;
    std::uint64_t total = 0;
    for (const PlannedEntry& entry : plan) {
        if (control != nullptr && control->stopped())
            throw std::runtime_error("Failed to extract file data!");
        const bool written = extractEntry(state, input, cache, entry, destination, [&] {
            return writesAllowed || (writesAllowed = control->waitForWrites());
        });
        if (!written)
            throw std::runtime_error("Failed to extract file data!");
        if (progress) {
            total += SzArEx_GetFileSize(&state.database, entry.index);
            progress(total, entry.outputName);
        }
    }
}

// One block's entries, decoded by one thread through a stream and a block cache of its own,
// written as soon as the block is decoded and writes are allowed.
class BlockDecoder {
public:
    BlockDecoder(ArchiveReader::State& state, const std::vector<PlannedEntry>& plan,
                 const std::vector<EntryGroup>& groups, const std::wstring& destination, ExtractionControl& control,
                 BlockSchedule& schedule) noexcept
        : state_(state), plan_(plan), groups_(groups), destination_(destination), control_(control), schedule_(schedule)
    {
    }

    void operator()(std::size_t group) noexcept
    {
        MemoryInStream memory(state_.memory, state_.memorySize, &control_.stopFlag());
        BlockCache cache(state_.mainAlloc);
        bool writesAllowed = false;
        for (const std::size_t position : groups_[group].positions) {
            if (!schedule_.wanted(position))
                return;
            try {
                const bool written = extractEntry(state_, memory.get(), cache, plan_[position], destination_, [&] {
                    writesAllowed = writesAllowed || control_.waitForWrites();
                    return writesAllowed && schedule_.wanted(position);
                });
                if (!written)
                    return;
            } catch (...) {
                schedule_.fail(position, currentFailure());
                return;
            }
        }
    }

private:
    ArchiveReader::State& state_;
    const std::vector<PlannedEntry>& plan_;
    const std::vector<EntryGroup>& groups_;
    const std::wstring& destination_;
    ExtractionControl& control_;
    BlockSchedule& schedule_;
};

BOOL CALLBACK generateTables(PINIT_ONCE, PVOID, PVOID*)
{
    CrcGenerateTable();
    return TRUE;
}

INIT_ONCE tablesOnce = INIT_ONCE_STATIC_INIT;

} // namespace

void ArchiveReader::StateDeleter::operator()(State* state) const noexcept
{
    SzArEx_Free(&state->database, &state->mainAlloc);
    (void)File_Close(&state->fileStream.file);
    delete state;
}

void prepareArchiveDecoding() noexcept
{
    (void)InitOnceExecuteOnce(&tablesOnce, generateTables, nullptr, nullptr);
}

namespace {

void openDatabase(ArchiveReader::State& state)
{
    prepareArchiveDecoding();
    SzArEx_Init(&state.database);
    if (SzArEx_Open(&state.database, state.input, &state.mainAlloc, &state.tempAlloc) != SZ_OK)
        throw std::runtime_error("Failed read archive data, maybe file is corrupted");
    readEntryNames(state);
}

} // namespace

ArchiveReader::ArchiveReader(const std::wstring& path) : state_(new State)
{
    State& state = *state_;
    if (const WRes opened = InFile_OpenW(&state.fileStream.file, path.c_str()); opened != 0)
        throw ExplainedError("Failed to open input file", static_cast<DWORD>(opened), path);
    FileInStream_CreateVTable(&state.fileStream);
    // Exact mode: the reader asks the file for no more than the SDK looks at.
    LookToRead2_CreateVTable(&state.lookStream, False);
    state.lookStream.realStream = &state.fileStream.vt;
    state.lookStream.buf = state.lookBuffer;
    state.lookStream.bufSize = LookBufferSize;
    LookToRead2_INIT(&state.lookStream);
    state.input = &state.lookStream.vt;
    openDatabase(state);
}

ArchiveReader::ArchiveReader(const void* data, std::size_t size) : state_(new State)
{
    State& state = *state_;
    state.memory = data;
    state.memorySize = size;
    state.memoryStream = MemoryInStream(data, size, nullptr);
    state.input = state.memoryStream.get();
    openDatabase(state);
}

ArchiveReader::~ArchiveReader() = default;

void ArchiveReader::extract(const ExtractOptions& options, const std::wstring& destination, ExtractProgress progress) const
{
    extractInOrder(*state_, planEntries(*state_, options), destination, progress, nullptr);
}

void ArchiveReader::extract(const ExtractOptions& options, const std::wstring& destination,
                            ExtractionControl& control) const
{
    State& state = *state_;
    const std::vector<PlannedEntry> plan = planEntries(state, options);
    if (state.memory == nullptr || outputsCollide(plan)) {
        // One thread, the caller's: it runs as soon as it is here.
        control.markThreadsRunning();
        extractInOrder(state, plan, destination, ExtractProgress{}, &control);
        return;
    }
    std::vector<std::uint32_t> blockOfEntry;
    blockOfEntry.reserve(plan.size());
    for (const PlannedEntry& entry : plan)
        blockOfEntry.push_back(blockOf(state, entry));
    const std::vector<EntryGroup> groups = groupByBlock(blockOfEntry);
    std::vector<BlockSlot> slots;
    slots.reserve(groups.size());
    for (const EntryGroup& group : groups) {
        BlockSlot slot;
        slot.decodedBytes = group.block == NoBlockId ? 0 : SzAr_GetFolderUnpackSize(&state.database.db, group.block);
        slot.firstEntry = group.positions.front();
        slots.push_back(slot);
    }
    BlockSchedule schedule(control, std::move(slots));
    BlockDecoder decode(state, plan, groups, destination, control, schedule);
    schedule.run(decode);
    schedule.finish();
}

const std::vector<std::wstring>& ArchiveReader::entryNames() const noexcept
{
    return state_->entryNames;
}

} // namespace brelox
