#pragma once

#include "common/InstallerError.h"
#include "common/JoinedThread.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace brelox {

// The decoded bytes that the blocks in flight of a parallel extraction hold together at most.
// A block larger than that still decodes, alone.
inline constexpr std::uint64_t DefaultDecodedBytesBound = std::uint64_t{64} << 20;

struct ExtractionLimits {
    unsigned threads = 0; // decoding threads at most; 0: one per processor the process may use
    std::uint64_t decodedBytesBound = DefaultDecodedBytesBound;
    ThreadStarter startThread = brelox::startThread;
};

inline constexpr std::size_t NoPosition = std::numeric_limits<std::size_t>::max();
inline constexpr std::uint32_t NoBlockId = std::numeric_limits<std::uint32_t>::max();

// The entries that one decode serves: those of one block, or those without data (block
// NoBlockId), as positions in archive order.
struct EntryGroup {
    std::uint32_t block;
    std::vector<std::size_t> positions;
};

// One group per block, however the block's entries are interleaved with entries without data,
// so that no block is decoded twice; groups in the order of their first entry.
std::vector<EntryGroup> groupByBlock(const std::vector<std::uint32_t>& blockOfEntry);

// One block of an extraction as its schedule sees it.
struct BlockSlot {
    std::uint64_t decodedBytes = 0;
    std::size_t firstEntry = 0; // the position of its earliest entry, in archive order
    bool started = false;
};

// What the choice of the next block depends on besides the blocks.
struct ScheduleCounts {
    std::size_t running = 0;        // blocks started and not ended
    std::size_t threadsAllowed = 1; // how many blocks may run at once now; at least 1
    std::uint64_t inFlight = 0;     // decoded bytes the running blocks hold
    std::uint64_t bound = DefaultDecodedBytesBound;
    std::size_t firstFailure = NoPosition; // entries from this position on are not wanted
};

struct BlockChoice {
    enum Kind { Start, Wait, Done };
    Kind kind;
    std::size_t block; // with Start

    bool operator==(const BlockChoice& other) const noexcept
    {
        return kind == other.kind && (kind != Start || block == other.block);
    }
};

// What a thread that holds no block does next. Done when no block is left with an entry before
// the first failure. Wait while as many blocks run as are allowed, or while no such block fits
// beside the bytes in flight. Otherwise Start the largest block that fits (on few cores the
// longest decode must not begin last), the earliest of equals. With nothing in flight any
// block fits: one above the bound runs alone; a group of entries without data fits anywhere.
BlockChoice chooseNextBlock(const std::vector<BlockSlot>& blocks, const ScheduleCounts& counts) noexcept;

// Why the threads of an extraction are woken, so that a test can leave out one kind of wake-up
// and see which wait it leaves without an end.
enum class Wake { Stopped, WritesAllowed, ProcessorsAllowed, OutputAllowed, ThreadsRunning, ThreadsSet, ThreadEntered,
                  BlockEnded, EntryFailed };

// The lock and the one condition that every wait of an extraction sleeps on. The real ones are a
// critical section and a condition variable; a test puts in their place a scheduler that runs
// the threads one at a time, in every order, and says when all of them wait.
class ExtractionWaits {
public:
    virtual void lock() noexcept = 0;
    virtual void unlock() noexcept = 0;
    // Under the lock: lets go of it until woken, then holds it again. May also return unwoken.
    virtual void sleep() noexcept = 0;
    virtual void wakeAll(Wake why) noexcept = 0;

protected:
    ~ExtractionWaits() = default;
};

class SystemWaits final : public ExtractionWaits {
public:
    void lock() noexcept override { EnterCriticalSection(lock_.get()); }
    void unlock() noexcept override { LeaveCriticalSection(lock_.get()); }
    void sleep() noexcept override { (void)SleepConditionVariableCS(&changed_, lock_.get(), INFINITE); }
    void wakeAll(Wake) noexcept override { WakeAllConditionVariable(&changed_); }

private:
    CriticalSection lock_;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
};

class HeldLock {
public:
    explicit HeldLock(ExtractionWaits& waits) noexcept : waits_(waits) { waits_.lock(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { waits_.unlock(); }

private:
    ExtractionWaits& waits_;
};

// The caller's side of a parallel extraction: its limits, and what it decides while the
// extraction runs (stop, let files be written, give back the processor it kept for itself).
// One lock and one condition variable serve every wait of the extraction's threads and of its
// caller; every change is made under the lock and wakes them all, so no thread sleeps through
// a stop.
class ExtractionControl {
public:
    // waits: the lock and condition to use in place of the system's, for a test.
    explicit ExtractionControl(ExtractionLimits limits = {}, ExtractionWaits* waits = nullptr) noexcept;
    ExtractionControl(const ExtractionControl&) = delete;
    ExtractionControl& operator=(const ExtractionControl&) = delete;

    // Before the extraction starts: no file is written before allowWrites(); one processor
    // fewer decodes until allowAllProcessors().
    void holdWrites() noexcept;
    void keepOneProcessor() noexcept;

    // The output of an extraction job held for its caller: one processor kept, as above, and
    // waitForOutput() sleeping, until allowOutput(). A stop does not end that wait: the caller
    // allows the output on every path, a cancel included. Being a flag under the lock, the hold
    // cannot fail to be made.
    void holdOutput() noexcept;
    void allowOutput() noexcept;
    void waitForOutput() noexcept;

    // From any thread, at any time.
    void stop() noexcept;
    void allowWrites() noexcept;
    void allowAllProcessors() noexcept;

    // Returns once the extraction's threads all run, or it has stopped or ended. A thread starts
    // only once it holds the DLL loader's lock, so a caller that loads DLLs does it after this.
    void waitUntilThreadsRun() noexcept;
    // By the extraction once its threads run, and by its owner on every path that ends without.
    void markThreadsRunning() noexcept;

    // Before a file is written: true once writes are allowed, false when stopped.
    bool waitForWrites() noexcept;

    bool stopped() const noexcept { return stop_.load(std::memory_order_relaxed); }
    // Read without the lock by the decoders' input streams, between two looks at the input.
    const std::atomic<bool>& stopFlag() const noexcept { return stop_; }
    const ExtractionLimits& limits() const noexcept { return limits_; }
    // Threads one extraction may use: the limit, or the processors this process may run on.
    unsigned processors() const noexcept;

    // What the extraction's threads do now, for tests that act while threads sleep.
    struct Activity {
        std::size_t waitingForRoom = 0;
        std::size_t waitingForProcessor = 0;
        std::size_t waitingForWrites = 0;
        std::size_t waitingForOutput = 0;
        std::size_t blocksStarted = 0; // over the control's life
    };
    Activity activity() noexcept;

private:
    friend class BlockSchedule;
    void sleep(std::size_t& waiters) noexcept; // under the lock
    void wakeAll(Wake why) noexcept;

    const ExtractionLimits limits_;
    SystemWaits systemWaits_;
    ExtractionWaits& waits_;
    std::atomic<bool> stop_{false}; // written under the lock
    bool writesHeld_ = false;
    bool processorKept_ = false;
    bool outputHeld_ = false;
    bool threadsRunning_ = false;
    Activity activity_;
};

// One parallel extraction's blocks, shared by the threads that decode them.
//
// Why no thread waits for ever: a thread waits for a block (for room among the bytes in flight,
// or for a processor) only while it holds none, and only while another thread runs a block:
// with none running nothing is in flight, any block fits, and at least one block may run. A
// thread that runs a block waits only for writes to be allowed, which its caller grants without
// waiting for any decoder. Stopping wakes every waiter, and every wait gives up once stopped,
// but for the wait for the output, which its caller ends on every path. Every change a wait
// looks at wakes all waiters; the test that runs these waits through every interleaving leaves
// out each wake-up in turn and finds the thread that then sleeps for ever.
class BlockSchedule {
public:
    // Allocates here, not later: run() and what it calls allocate nothing.
    BlockSchedule(ExtractionControl& control, std::vector<BlockSlot> blocks);
    BlockSchedule(const BlockSchedule&) = delete;
    BlockSchedule& operator=(const BlockSchedule&) = delete;

    // Runs decode(block) once for every block worth running, on up to the control's
    // processors threads (this one among them), and returns once all have ended. Threads that
    // cannot be started only make it slower. decode must not throw.
    template <typename Decode>
    void run(Decode& decode) noexcept;

    // What run() does, for a test that runs it on threads of its own: setThreads(count), then
    // lead() on one thread and help() on each of the others.
    void setThreads(std::size_t threads) noexcept;
    template <typename Decode>
    void lead(Decode& decode) noexcept
    {
        waitUntilEntered();
        control_.markThreadsRunning();
        work(decode);
    }
    template <typename Decode>
    void help(Decode& decode) noexcept
    {
        enter();
        work(decode);
    }

    // From decode: whether the entry at this position is still worth extracting; and a failure
    // of the entry there. Blocks whose entries all come after the earliest failure do not start.
    bool wanted(std::size_t position) const noexcept;
    void fail(std::size_t position, const Failure& failure) noexcept;

    // After run: raises the failure of the earliest failing entry, the same every run however
    // the threads met; or, stopped, "Failed to extract file data!".
    void finish() const;

private:
    template <typename Decode>
    struct Share {
        BlockSchedule& schedule;
        Decode& decode;

        void operator()() noexcept { schedule.help(decode); }
    };

    template <typename Decode>
    void work(Decode& decode) noexcept
    {
        std::size_t block = 0;
        while (take(block)) {
            decode(block);
            end(block);
        }
    }

    void enter() noexcept;
    void waitUntilEntered() noexcept; // until every thread but this one has entered
    bool take(std::size_t& block) noexcept;
    void end(std::size_t block) noexcept;
    ScheduleCounts counts() const noexcept; // under the control's lock

    ExtractionControl& control_;
    std::vector<BlockSlot> blocks_; // under the control's lock
    std::size_t plannedThreads_ = 1;
    std::vector<JoinedThread> helpers_; // room for plannedThreads_ - 1, reserved at construction
    std::size_t threads_ = 1;
    std::size_t entered_ = 0;
    std::size_t running_ = 0;
    std::uint64_t inFlight_ = 0;
    std::atomic<std::size_t> firstFailure_{NoPosition}; // written under the control's lock
    Failure failure_;
};

template <typename Decode>
void BlockSchedule::run(Decode& decode) noexcept
{
    Share<Decode> share{*this, decode};
    const std::size_t planned = plannedThreads_;
    setThreads(planned);
    for (std::size_t helper = 1; helper < planned; ++helper) {
        JoinedThread thread(share, control_.limits().startThread);
        if (!thread.started())
            break;
        helpers_.push_back(std::move(thread)); // within the capacity reserved: no allocation
    }
    setThreads(helpers_.size() + 1);
    lead(decode);
    helpers_.clear(); // joins
}

} // namespace brelox
