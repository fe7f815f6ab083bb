/*
 * Decides which block of an archive each decoding thread takes next, and lets the caller hold,
 * release or stop those threads. A decoding thread loops through take(), the decode and end();
 * take() counts the block's bytes and its running slot in, and end() gives both back. The decode
 * asks wanted() before spending work on an entry and reports through fail(), which narrows what
 * later calls of take() may start. The caller acts through ExtractionControl, whose lock also
 * guards the schedule's counters. finish() comes last, once the threads have ended, and turns the
 * outcome into an exception or a plain return.
 */
#include "extraction/BlockSchedule.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace brelox {

// Blocks {5, NoBlockId, 5, 2} give three groups: 5 with positions 0 and 2, NoBlockId with 1, and 2
// with 3. The map keeps indexes into groups, not pointers, because push_back may move the groups.
std::vector<EntryGroup> groupByBlock(const std::vector<std::uint32_t>& blockOfEntry)
{
    std::vector<EntryGroup> groups;
    std::map<std::uint32_t, std::size_t> groupOfBlock;
    for (std::size_t position = 0; position < blockOfEntry.size(); ++position) {
        const std::uint32_t block = blockOfEntry[position];
        const auto found = groupOfBlock.find(block);
        if (found != groupOfBlock.end()) {
            groups[found->second].positions.push_back(position);
            continue;
        }
        groupOfBlock.emplace(block, groups.size());
        groups.push_back({block, {position}});
    }
    return groups;
}

// With a bound of 64, 40 in flight and unstarted blocks of 30, 20 and 20, the 30 does not fit (40
// > 34), and the first 20 is chosen because the comparison is strict.
BlockChoice chooseNextBlock(const std::vector<BlockSlot>& blocks, const ScheduleCounts& counts) noexcept
{
    bool anyLeft = false;
    std::size_t best = NoPosition;
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        const BlockSlot& slot = blocks[block];
        if (slot.started || slot.firstEntry >= counts.firstFailure)
            continue;
        anyLeft = true;
        // The size is compared with the bound first, so the unsigned subtraction cannot wrap, and
        // no sum is formed that could overflow.
        const bool fits = counts.inFlight == 0 || slot.decodedBytes == 0
                          || (slot.decodedBytes <= counts.bound && counts.inFlight <= counts.bound - slot.decodedBytes);
        if (fits && (best == NoPosition || slot.decodedBytes > blocks[best].decodedBytes))
            best = block;
    }
    if (!anyLeft)
        return {BlockChoice::Done, 0};
    if (counts.running >= counts.threadsAllowed || best == NoPosition)
        return {BlockChoice::Wait, 0};
    return {BlockChoice::Start, best};
}

ExtractionControl::ExtractionControl(ExtractionLimits limits, ExtractionWaits* waits) noexcept
    : limits_(limits), waits_(waits != nullptr ? *waits : systemWaits_)
{
}

unsigned ExtractionControl::processors() const noexcept
{
    return limits_.threads != 0 ? limits_.threads : logicalProcessorCount();
}

void ExtractionControl::wakeAll(Wake why) noexcept
{
    waits_.wakeAll(why);
}

// The count changes only while the lock is held, so activity() sees a thread as waiting from
// before it lets go of the lock until it holds it again. Callers test their condition in a loop,
// since a return does not prove that it changed.
void ExtractionControl::sleep(std::size_t& waiters) noexcept
{
    ++waiters;
    waits_.sleep();
    --waiters;
}

void ExtractionControl::holdWrites() noexcept
{
    const HeldLock lock(waits_);
    writesHeld_ = true;
}

void ExtractionControl::keepOneProcessor() noexcept
{
    const HeldLock lock(waits_);
    processorKept_ = true;
}

void ExtractionControl::holdOutput() noexcept
{
    const HeldLock lock(waits_);
    processorKept_ = true;
    outputHeld_ = true;
}

void ExtractionControl::allowOutput() noexcept
{
    {
        const HeldLock lock(waits_);
        processorKept_ = false;
        outputHeld_ = false;
    }
    wakeAll(Wake::OutputAllowed);
}

void ExtractionControl::waitForOutput() noexcept
{
    const HeldLock lock(waits_);
    while (outputHeld_)
        sleep(activity_.waitingForOutput);
}

void ExtractionControl::stop() noexcept
{
    {
        const HeldLock lock(waits_);
        // Relaxed order is enough for readers without the lock, but the store still needs the
        // lock: otherwise a waiter could test the flag, miss the wake-up and then sleep.
        stop_.store(true, std::memory_order_relaxed);
    }
    wakeAll(Wake::Stopped);
}

void ExtractionControl::allowWrites() noexcept
{
    {
        const HeldLock lock(waits_);
        writesHeld_ = false;
    }
    wakeAll(Wake::WritesAllowed);
}

void ExtractionControl::allowAllProcessors() noexcept
{
    {
        const HeldLock lock(waits_);
        processorKept_ = false;
    }
    wakeAll(Wake::ProcessorsAllowed);
}

void ExtractionControl::markThreadsRunning() noexcept
{
    {
        const HeldLock lock(waits_);
        threadsRunning_ = true;
    }
    wakeAll(Wake::ThreadsRunning);
}

void ExtractionControl::waitUntilThreadsRun() noexcept
{
    const HeldLock lock(waits_);
    std::size_t callers = 0;
    while (!threadsRunning_ && !stopped())
        sleep(callers);
}

bool ExtractionControl::waitForWrites() noexcept
{
    const HeldLock lock(waits_);
    while (writesHeld_ && !stopped())
        sleep(activity_.waitingForWrites);
    // A stop wins even when writes have been allowed in the meantime.
    return !stopped();
}

ExtractionControl::Activity ExtractionControl::activity() noexcept
{
    const HeldLock lock(waits_);
    return activity_;
}

BlockSchedule::BlockSchedule(ExtractionControl& control, std::vector<BlockSlot> blocks)
    : control_(control), blocks_(std::move(blocks))
{
    // Eight processors and three blocks plan three threads, so two helpers. No blocks still plan
    // one, which keeps the subtraction below from wrapping.
    plannedThreads_ = std::max<std::size_t>(1, std::min<std::size_t>(control_.processors(), blocks_.size()));
    helpers_.reserve(plannedThreads_ - 1);
}

ScheduleCounts BlockSchedule::counts() const noexcept
{
    ScheduleCounts counts;
    counts.running = running_;
    // The kept processor is the caller's only while every processor decodes.
    const bool keep = control_.processorKept_ && threads_ > 1 && threads_ >= control_.processors();
    // Four threads on four processors may run three blocks while one is kept; two threads on four
    // may run both.
    counts.threadsAllowed = keep ? threads_ - 1 : threads_;
    counts.inFlight = inFlight_;
    counts.bound = control_.limits().decodedBytesBound;
    counts.firstFailure = firstFailure_.load(std::memory_order_relaxed);
    return counts;
}

void BlockSchedule::enter() noexcept
{
    {
        const HeldLock lock(control_.waits_);
        ++entered_;
    }
    control_.wakeAll(Wake::ThreadEntered);
}

void BlockSchedule::setThreads(std::size_t threads) noexcept
{
    {
        const HeldLock lock(control_.waits_);
        threads_ = std::max<std::size_t>(threads, 1);
    }
    control_.wakeAll(Wake::ThreadsSet);
}

void BlockSchedule::waitUntilEntered() noexcept
{
    const HeldLock lock(control_.waits_);
    std::size_t callers = 0;
    // The one added is the leading thread, which never calls enter().
    while (entered_ + 1 < threads_)
        control_.sleep(callers);
}

// Choosing a block and counting it in happen under one hold of the lock, so two threads cannot
// take the same block or both claim the same room.
bool BlockSchedule::take(std::size_t& block) noexcept
{
    const HeldLock lock(control_.waits_);
    for (;;) {
        if (control_.stopped())
            return false;
        const ScheduleCounts now = counts();
        const BlockChoice choice = chooseNextBlock(blocks_, now);
        if (choice.kind == BlockChoice::Done)
            return false;
        if (choice.kind == BlockChoice::Start) {
            block = choice.block;
            blocks_[block].started = true;
            inFlight_ += blocks_[block].decodedBytes;
            ++running_;
            ++control_.activity_.blocksStarted;
            return true;
        }
        control_.sleep(now.running >= now.threadsAllowed ? control_.activity_.waitingForProcessor
                                                          : control_.activity_.waitingForRoom);
    }
}

void BlockSchedule::end(std::size_t block) noexcept
{
    {
        const HeldLock lock(control_.waits_);
        // The block stays marked as started, so it is not chosen again.
        inFlight_ -= blocks_[block].decodedBytes;
        --running_;
    }
    control_.wakeAll(Wake::BlockEnded);
}

// Needs no lock: firstFailure_ only falls and a stop is not taken back, so an outdated answer can
// only be a yes.
bool BlockSchedule::wanted(std::size_t position) const noexcept
{
    return position < firstFailure_.load(std::memory_order_relaxed) && !control_.stopped();
}

void BlockSchedule::fail(std::size_t position, const Failure& failure) noexcept
{
    {
        const HeldLock lock(control_.waits_);
        // Failures at 9, 4 and then 6 leave 4. Entries before 4 stay wanted, so an even earlier
        // failure can still replace it.
        if (position < firstFailure_.load(std::memory_order_relaxed)) {
            firstFailure_.store(position, std::memory_order_relaxed);
            failure_ = failure;
        }
    }
    control_.wakeAll(Wake::EntryFailed);
}

// Reads failure_ without the lock, which is sound only after run() has joined its helpers. A
// recorded failure takes precedence over a stop.
void BlockSchedule::finish() const
{
    if (failure_)
        std::rethrow_exception(failure_.exception);
    if (control_.stopped())
        throw std::runtime_error("Failed to extract file data!");
}

} // namespace brelox
