#include "extraction/ArchiveReader.h"

#include "common/InstallerError.h"
#include "common/JoinedThread.h"
#include "extraction/ArchiveState.h"
#include "extraction/LowercaseName.h"
#include "extraction/MemoryInStream.h"
#include "extraction/OutputNames.h"

#include <7zCrc.h>

#include <windows.h>

#include <algorithm>
#include <limits>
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

// Consecutive planned entries that one block cache serves, as SzArEx_Extract serves them
// when asked in archive order: the entries of one block, or a run of entries without data.
struct Unit {
    std::size_t begin; // plan positions
    std::size_t end;
    std::uint64_t decodedBytes;
};

constexpr UInt32 NoBlock = static_cast<UInt32>(-1);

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

std::vector<Unit> groupIntoUnits(const ArchiveReader::State& state, const std::vector<PlannedEntry>& plan)
{
    std::vector<Unit> units;
    UInt32 previousBlock = NoBlock;
    for (std::size_t position = 0; position < plan.size(); ++position) {
        const UInt32 block = state.database.FileToFolder[plan[position].index];
        if (units.empty() || block != previousBlock) {
            const std::uint64_t bytes = block == NoBlock ? 0 : SzAr_GetFolderUnpackSize(&state.database.db, block);
            units.push_back({position, position, bytes});
        }
        units.back().end = position + 1;
        previousBlock = block;
    }
    return units;
}

// Two entries writing one file would leave the later one's bytes only if they are written in
// archive order.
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
        throw std::runtime_error("Unsafe file name in archive");

    std::size_t offset = 0;
    std::size_t size = 0;
    if (SzArEx_Extract(&state.database, input, entry.index, &cache.blockIndex, &cache.buffer, &cache.bufferSize,
                       &offset, &size, &state.mainAlloc, &state.tempAlloc)
        != SZ_OK)
        throw std::runtime_error("Failed to extract file data!");

    if (!mayWrite())
        return false;
    createParentDirectories(entry.outputName, destination);
    const std::wstring outputPath = destination + entry.outputName;
    OutputFile output;
    if (OutFile_OpenW(output.get(), outputPath.c_str()) != 0)
        throw std::runtime_error("Can not open destination file for write");
    std::size_t written = size;
    if (File_Write(output.get(), cache.buffer + offset, &written) != 0 || written != size) {
        (void)output.close();
        throw std::runtime_error("Can not write output file");
    }
    if (output.close() != 0)
        throw std::runtime_error("Can not close output file");
    return true;
}

// One call of extract, shared by the threads that run its units. The largest block that may
// start goes first, so that on a few cores the longest decode does not begin last; each unit
// starts once there is room for its block among the decoded bytes in flight, and each thread
// decodes through a stream and a block cache of its own. Decoding overlaps; writing does not:
// a unit writes its files once every earlier unit has written its own, so the disk sees the
// files in archive order (a disk that fills up fails the same entry as one thread would). A
// failure is kept only when its entry comes before every other failing entry, and no entry
// after a known failure is written.
class Extraction {
public:
    Extraction(ArchiveReader::State& state, const std::vector<PlannedEntry>& plan, const std::vector<Unit>& units,
               const std::wstring& destination, ExtractProgress& progress) noexcept
        : state_(state), plan_(plan), units_(units), destination_(destination), progress_(progress),
          started_(units.size(), false), ended_(units.size(), false), bySize_(units.size())
    {
        for (const Unit& unit : units)
            budget_ = std::max(budget_, unit.decodedBytes);
        for (std::size_t unit = 0; unit < units.size(); ++unit)
            bySize_[unit] = unit;
        std::stable_sort(bySize_.begin(), bySize_.end(), [&units](std::size_t left, std::size_t right) {
            return units[left].decodedBytes > units[right].decodedBytes;
        });
    }

    // From each helper thread as it starts, and from the calling thread until every helper
    // that was started has.
    void enter() noexcept
    {
        {
            const ScopedLock lock(lock_);
            ++entered_;
        }
        WakeAllConditionVariable(&room_);
    }

    void waitUntilEntered(std::size_t helpers) noexcept
    {
        const ScopedLock lock(lock_);
        while (entered_ < helpers)
            (void)SleepConditionVariableCS(&room_, lock_.get(), INFINITE);
    }

    // The threads that run operator(), this one included; set before and after they start.
    void setThreadCount(std::size_t threads) noexcept
    {
        {
            const ScopedLock lock(lock_);
            threads_ = std::max<std::size_t>(threads, 1);
        }
        WakeAllConditionVariable(&room_);
    }
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    // One thread's share: units, one after another, until none is left worth starting.
    void operator()() noexcept
    {
        std::size_t unit = 0;
        while (takeUnit(unit)) {
            runUnit(unit);
            {
                const ScopedLock lock(lock_);
                inFlight_ -= units_[unit].decodedBytes;
                --running_;
                // Units end out of order; the turn to write passes over every one that has.
                ended_[unit] = true;
                while (writingUnit_ < units_.size() && ended_[writingUnit_])
                    ++writingUnit_;
            }
            WakeAllConditionVariable(&room_);
        }
    }

    // After every thread has ended: raises the earliest failure. Nothing after its entry was
    // written, so the disk holds what an extraction in archive order would have left.
    void finish()
    {
        if (firstFailure_.load() < plan_.size()) {
            throw std::runtime_error(failure_.empty() ? "Unknown exception" : failure_);
        }
        if (stopped())
            throw std::runtime_error("Failed to extract file data!");
    }

private:
    bool stopped() const noexcept { return state_.stop != nullptr && state_.stop->load(std::memory_order_relaxed); }

    bool takeUnit(std::size_t& unit) noexcept
    {
        const ScopedLock lock(lock_);
        for (;;) {
            while (nextUnit_ < units_.size() && started_[nextUnit_])
                ++nextUnit_;
            if (nextUnit_ == units_.size() || stopped() || units_[nextUnit_].begin > firstFailure_.load())
                return false;
            if (chooseUnit(unit))
                break;
            (void)SleepConditionVariableCS(&room_, lock_.get(), INFINITE);
        }
        started_[unit] = true;
        inFlight_ += units_[unit].decodedBytes;
        ++running_;
        return true;
    }

    // Under lock_. A unit after the earliest one not yet started cannot write before that one
    // has, so it may start first only while a thread and room stay free for the earliest: no
    // thread then holds a decoded block for a unit that nobody can start.
    bool chooseUnit(std::size_t& unit) const noexcept
    {
        const std::uint64_t earliestBytes = units_[nextUnit_].decodedBytes;
        for (const std::size_t candidate : bySize_) {
            if (started_[candidate] || units_[candidate].begin > firstFailure_.load())
                continue;
            const bool fits = candidate == nextUnit_
                                  ? inFlight_ == 0 || inFlight_ + earliestBytes <= budget_
                                  : running_ + 1 < threads_
                                        && inFlight_ + units_[candidate].decodedBytes + earliestBytes <= budget_;
            if (fits) {
                unit = candidate;
                return true;
            }
        }
        return false;
    }

    // Once per unit, before its first write: the caller's gate, then this unit's turn.
    bool mayWrite(std::size_t unit, std::size_t position) noexcept
    {
        if (state_.writesAllowed != nullptr)
            (void)WaitForSingleObject(state_.writesAllowed, INFINITE);
        const ScopedLock lock(lock_);
        while (writingUnit_ < unit && !stopped() && position <= firstFailure_.load())
            (void)SleepConditionVariableCS(&room_, lock_.get(), INFINITE);
        return !stopped() && position <= firstFailure_.load();
    }

    void runUnit(std::size_t index) noexcept
    {
        const Unit& unit = units_[index];
        MemoryInStream memory(state_.memory, state_.memorySize, state_.stop);
        ILookInStream* input = state_.memory != nullptr ? memory.get() : state_.input;
        BlockCache cache(state_.mainAlloc);
        bool myTurn = false;
        for (std::size_t position = unit.begin; position < unit.end; ++position) {
            if (stopped() || position > firstFailure_.load())
                return;
            try {
                const auto mayWriteNow = [&] { return myTurn || (myTurn = mayWrite(index, position)); };
                if (!extractEntry(state_, input, cache, plan_[position], destination_, mayWriteNow))
                    return;
                if (progress_) {
                    total_ += SzArEx_GetFileSize(&state_.database, plan_[position].index);
                    progress_(total_, plan_[position].outputName);
                }
            } catch (const std::exception& error) {
                fail(position, failureMessage(error));
                return;
            } catch (...) {
                fail(position, "Unknown exception");
                return;
            }
        }
    }

    void fail(std::size_t position, const std::string& failure) noexcept
    {
        {
            const ScopedLock lock(lock_);
            if (position < firstFailure_.load()) {
                firstFailure_.store(position);
                try {
                    failure_ = failure;
                } catch (...) {
                    failure_.clear(); // finish() then reports "Unknown exception"
                }
            }
        }
        WakeAllConditionVariable(&room_);
    }

    ArchiveReader::State& state_;
    const std::vector<PlannedEntry>& plan_;
    const std::vector<Unit>& units_;
    const std::wstring& destination_;
    ExtractProgress& progress_;
    std::vector<bool> started_;       // per unit, under lock_
    std::vector<bool> ended_;         // per unit, under lock_
    std::vector<std::size_t> bySize_; // units, the largest block first, then in archive order
    std::uint64_t budget_ = ParallelDecodeBudget;
    std::uint64_t total_ = 0; // with a progress callback, one thread runs everything

    CriticalSection lock_;
    CONDITION_VARIABLE room_ = CONDITION_VARIABLE_INIT;
    std::size_t threads_ = 1;
    std::size_t entered_ = 0;     // helper threads that have started
    std::size_t running_ = 0;     // units started and not ended
    std::size_t nextUnit_ = 0;    // the earliest unit not started
    std::size_t writingUnit_ = 0; // every unit before it has ended
    std::uint64_t inFlight_ = 0;
    std::atomic<std::size_t> firstFailure_{std::numeric_limits<std::size_t>::max()};
    std::string failure_; // the message of the entry at firstFailure_
};

// A helper thread's share of an extraction: it reports that it runs, then, given a gate (an
// event), waits for it before taking any unit.
struct HelperShare {
    Extraction& extraction;
    HANDLE gate;

    void operator()() noexcept
    {
        extraction.enter();
        if (gate != nullptr)
            (void)WaitForSingleObject(gate, INFINITE);
        extraction();
    }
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
    if (InFile_OpenW(&state.fileStream.file, path.c_str()) != 0)
        throw std::runtime_error("Failed to open input file");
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

ArchiveReader::ArchiveReader(const void* data, std::size_t size, const std::atomic<bool>* stop, void* writesAllowed,
                             void* allProcessors, void* threadsRunning)
    : state_(new State)
{
    State& state = *state_;
    state.writesAllowed = writesAllowed;
    state.allProcessors = allProcessors;
    state.threadsRunning = threadsRunning;
    state.memory = data;
    state.memorySize = size;
    state.stop = stop;
    state.memoryStream = MemoryInStream(data, size, stop);
    state.input = state.memoryStream.get();
    openDatabase(state);
}

ArchiveReader::~ArchiveReader() = default;

void ArchiveReader::extract(const ExtractOptions& options, const std::wstring& destination, ExtractProgress progress) const
{
    State& state = *state_;
    const std::vector<PlannedEntry> plan = planEntries(state, options);
    const std::vector<Unit> units = groupIntoUnits(state, plan);
    // A file has one read position; a progress callback is promised files in archive order.
    std::size_t threads = 1;
    if (state.memory != nullptr && !progress && units.size() > 1 && !outputsCollide(plan))
        threads = std::min<std::size_t>(logicalProcessorCount(), units.size());

    Extraction extraction(state, plan, units, destination, progress);
    // Until the caller gives up its processor (it is still building its window), the last
    // helper waits.
    HelperShare helperShare{extraction, nullptr};
    HelperShare lastHelperShare{extraction, state.allProcessors};
    const bool leaveOneProcessor = state.allProcessors != nullptr && threads > 1 && threads >= logicalProcessorCount();
    extraction.setThreadCount(threads);
    {
        std::vector<JoinedThread> helpers;
        helpers.reserve(threads - 1);
        // Fewer threads than asked for only make it slower.
        for (std::size_t helper = 1; helper < threads; ++helper) {
            JoinedThread thread = helper + 1 == threads && leaveOneProcessor ? JoinedThread(lastHelperShare)
                                                                                : JoinedThread(helperShare);
            if (!thread.started())
                break;
            helpers.push_back(std::move(thread));
        }
        extraction.setThreadCount(helpers.size() + 1);
        // A thread starts only once it holds the DLL loader's lock; the caller may load DLLs
        // after this without holding up a decoder.
        extraction.waitUntilEntered(helpers.size());
        if (state.threadsRunning != nullptr)
            (void)SetEvent(state.threadsRunning);
        extraction();
    }
    extraction.finish();
}

const std::vector<std::wstring>& ArchiveReader::entryNames() const noexcept
{
    return state_->entryNames;
}

} // namespace brelox
