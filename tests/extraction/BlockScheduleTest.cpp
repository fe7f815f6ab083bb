// Which block runs next; a model of the decoding threads run through every interleaving of their
// steps: no layout, thread count or bound leaves a thread waiting for ever; and the schedule's
// own waits run through every interleaving, with each wake-up left out in turn.
#include "extraction/BlockSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace brelox {
namespace {

constexpr std::uint32_t None = NoBlockId;

TEST(GroupByBlock, OneGroupPerBlockInTheOrderOfItsFirstEntry)
{
    struct Row {
        const char* description;
        std::vector<std::uint32_t> blockOfEntry;
        std::vector<EntryGroup> groups;
    };
    const Row rows[] = {
        {"nothing", {}, {}},
        {"one block", {0, 0, 0}, {{0, {0, 1, 2}}}},
        {"blocks one after another", {0, 0, 1, 2, 2}, {{0, {0, 1}}, {1, {2}}, {2, {3, 4}}}},
        {"entries without data first, as 7zz stores them", {None, None, 0, 1}, {{None, {0, 1}}, {0, {2}}, {1, {3}}}},
        // Other tools store an empty file among a block's entries: the block is still decoded once.
        {"an entry without data inside a block", {0, None, 0, 1, None}, {{0, {0, 2}}, {None, {1, 4}}, {1, {3}}}},
        {"a selection that skips blocks", {3, 3, 7}, {{3, {0, 1}}, {7, {2}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        const std::vector<EntryGroup> groups = groupByBlock(row.blockOfEntry);
        ASSERT_EQ(groups.size(), row.groups.size());
        for (std::size_t group = 0; group < groups.size(); ++group) {
            EXPECT_EQ(groups[group].block, row.groups[group].block) << group;
            EXPECT_EQ(groups[group].positions, row.groups[group].positions) << group;
        }
    }
}

std::vector<BlockSlot> slots(const std::vector<std::uint64_t>& sizes, const std::vector<bool>& started = {})
{
    std::vector<BlockSlot> blocks;
    for (std::size_t block = 0; block < sizes.size(); ++block)
        blocks.push_back({sizes[block], block, block < started.size() && started[block]});
    return blocks;
}

ScheduleCounts counts(std::size_t running, std::size_t allowed, std::uint64_t inFlight, std::uint64_t bound,
                      std::size_t firstFailure = NoPosition)
{
    return ScheduleCounts{running, allowed, inFlight, bound, firstFailure};
}

constexpr BlockChoice start(std::size_t block)
{
    return {BlockChoice::Start, block};
}
constexpr BlockChoice Wait{BlockChoice::Wait, 0};
constexpr BlockChoice Done{BlockChoice::Done, 0};

TEST(ChooseNextBlock, TakesTheLargestThatFitsOrSaysWhyNot)
{
    struct Row {
        const char* description;
        std::vector<BlockSlot> blocks;
        ScheduleCounts counts;
        BlockChoice choice;
    };
    const Row rows[] = {
        {"no blocks", slots({}), counts(0, 2, 0, 64), Done},
        {"the largest first", slots({8, 39, 41, 3}), counts(0, 2, 0, 64), start(2)},
        {"the earliest of equals", slots({5, 9, 9}), counts(0, 2, 0, 64), start(1)},
        {"the largest that fits beside the bytes in flight", slots({8, 39, 41, 3}, {false, false, true}),
         counts(1, 2, 41, 64), start(0)},
        {"nothing fits beside them: wait for room", slots({30, 39, 41}, {false, false, true}), counts(1, 2, 41, 64),
         Wait},
        {"exactly up to the bound fits", slots({23, 39, 41}, {false, false, true}), counts(1, 2, 41, 64), start(0)},
        {"above the bound, alone", slots({100, 3}), counts(0, 2, 0, 64), start(0)},
        {"above the bound, not beside another", slots({100, 3}, {false, true}), counts(1, 2, 3, 64), Wait},
        {"entries without data fit beside anything", slots({0, 100}, {false, true}), counts(1, 2, 100, 64), start(0)},
        {"every allowed thread runs a block", slots({8, 39, 41}, {false, false, true}), counts(1, 1, 41, 64), Wait},
        {"all started", slots({8, 39}, {true, true}), counts(2, 2, 47, 64), Done},
        {"blocks after the first failure are not wanted", slots({8, 39, 41}, {true}), counts(1, 2, 8, 64, 1), Done},
        {"blocks before it still are", slots({8, 39, 41}), counts(0, 2, 0, 64, 2), start(1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        const BlockChoice choice = chooseNextBlock(row.blocks, row.counts);
        EXPECT_TRUE(choice == row.choice) << "kind " << choice.kind << ", block " << choice.block;
    }
}

// ---- A model of the threads of one extraction, run through every interleaving. ----
//
// Each thread, as BlockSchedule::work runs it: holding no block, it asks the chooser and starts
// a block, waits, or ends; holding one, it decodes it (or fails), then waits until writes are
// allowed and writes it (unless its entries come after a failure, or the run stopped), then ends
// the block. Beside the threads, the caller allows writes, gives back its processor, and may
// stop, each at any moment. The checker visits every state reachable by any order of these
// steps (threads are alike, so states are compared with the threads sorted).

using Chooser = BlockChoice (*)(const std::vector<BlockSlot>&, const ScheduleCounts&) noexcept;

constexpr int MaxBlocks = 5;
constexpr int MaxThreads = 4;

enum ThreadStep : std::uint8_t { Idle, Decoding, Decoded, Finished };

struct ThreadState {
    ThreadStep step = Idle;
    std::uint8_t block = 0;
};

struct ModelState {
    std::array<ThreadState, MaxThreads> threads{};
    std::uint8_t started = 0; // bits per block
    std::uint8_t failed = 0;
    std::array<std::uint8_t, MaxBlocks> written{};
    bool writesHeld = true;
    bool processorKept = true;
    bool stopped = false;
    std::uint8_t firstFailure = MaxBlocks; // a block's first entry is its index

    std::uint64_t key(int threadCount) const
    {
        std::array<std::uint8_t, MaxThreads> codes{};
        for (int thread = 0; thread < threadCount; ++thread)
            codes[thread] = static_cast<std::uint8_t>(threads[thread].step * 8 + threads[thread].block);
        std::sort(codes.begin(), codes.begin() + threadCount);
        std::uint64_t key = 0;
        for (int thread = 0; thread < threadCount; ++thread)
            key = key * 32 + codes[thread];
        for (const std::uint8_t count : written)
            key = key * 4 + count;
        key = key * 32 + started;
        key = key * 32 + failed;
        key = key * 8 + firstFailure;
        return ((key * 2 + writesHeld) * 2 + processorKept) * 2 + stopped;
    }
};

// The states seen, by key: open addressing, as tens of millions of states go through it.
class SeenStates {
public:
    // True when the key is new.
    bool insert(std::uint64_t key)
    {
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        if (!place(slots_, key + 1))
            return false;
        ++count_;
        return true;
    }
    std::size_t size() const { return count_; }

private:
    static bool place(std::vector<std::uint64_t>& slots, std::uint64_t stored)
    {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = (stored * 0x9E3779B97F4A7C15ull) >> 20 & mask;; at = (at + 1) & mask) {
            if (slots[at] == stored)
                return false;
            if (slots[at] == 0) {
                slots[at] = stored;
                return true;
            }
        }
    }
    void grow()
    {
        std::vector<std::uint64_t> bigger(slots_.empty() ? 1024 : slots_.size() * 2, 0);
        for (const std::uint64_t stored : slots_) {
            if (stored != 0)
                (void)place(bigger, stored);
        }
        slots_.swap(bigger);
    }

    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

struct ModelConfig {
    std::vector<std::uint64_t> sizes;
    int threads;
    std::uint64_t bound;
};

struct ModelResult {
    bool ok = true;
    std::string problem;
    std::size_t states = 0;
};

class ModelChecker {
public:
    ModelChecker(const ModelConfig& config, Chooser choose) : config_(config), choose_(choose) {}

    ModelResult run()
    {
        visit(ModelState{});
        result_.states = seen_.size();
        return result_;
    }

private:
    int blockCount() const { return static_cast<int>(config_.sizes.size()); }

    ScheduleCounts countsIn(const ModelState& state) const
    {
        ScheduleCounts counts;
        for (int thread = 0; thread < config_.threads; ++thread) {
            const ThreadState& one = state.threads[thread];
            if (one.step == Decoding || one.step == Decoded) {
                ++counts.running;
                counts.inFlight += config_.sizes[one.block];
            }
        }
        // As the schedule does with a processor kept while every processor decodes.
        const std::size_t threads = static_cast<std::size_t>(config_.threads);
        counts.threadsAllowed = state.processorKept && threads > 1 ? threads - 1 : threads;
        counts.bound = config_.bound;
        counts.firstFailure = state.firstFailure;
        return counts;
    }

    const std::vector<BlockSlot>& blocksIn(const ModelState& state) const
    {
        scratch_.clear();
        for (int block = 0; block < blockCount(); ++block)
            scratch_.push_back({config_.sizes[block], static_cast<std::size_t>(block), ((state.started >> block) & 1) != 0});
        return scratch_;
    }

    // Past the bound, only one block holds bytes.
    bool withinBound(const ModelState& state) const
    {
        std::uint64_t inFlight = 0;
        int holding = 0;
        for (int thread = 0; thread < config_.threads; ++thread) {
            const ThreadState& one = state.threads[thread];
            if ((one.step == Decoding || one.step == Decoded) && config_.sizes[one.block] > 0) {
                inFlight += config_.sizes[one.block];
                ++holding;
            }
        }
        return inFlight <= config_.bound || holding <= 1;
    }

    void fail(const std::string& problem)
    {
        if (result_.ok) {
            result_.ok = false;
            result_.problem = problem;
        }
    }

    // Every state one step of thread `thread` leads to; none while it waits.
    void threadSteps(const ModelState& state, int thread, std::vector<ModelState>& next) const
    {
        const ThreadState& one = state.threads[thread];
        ModelState after = state;
        ThreadState& moved = after.threads[thread];
        switch (one.step) {
        case Idle: {
            if (state.stopped) {
                moved.step = Finished;
                next.push_back(after);
                return;
            }
            const BlockChoice choice = choose_(blocksIn(state), countsIn(state));
            if (choice.kind == BlockChoice::Done) {
                moved.step = Finished;
                next.push_back(after);
            } else if (choice.kind == BlockChoice::Start) {
                moved = {Decoding, static_cast<std::uint8_t>(choice.block)};
                after.started = static_cast<std::uint8_t>(after.started | (1u << choice.block));
                next.push_back(after);
            }
            return;
        }
        case Decoding:
            // Decoded, or failed (damage, a stop noticed mid-block): the block ends at once.
            moved.step = Decoded;
            next.push_back(after);
            after = state;
            after.threads[thread].step = Idle;
            after.failed = static_cast<std::uint8_t>(after.failed | (1u << one.block));
            after.firstFailure = std::min(after.firstFailure, one.block);
            next.push_back(after);
            return;
        case Decoded:
            if (state.writesHeld && !state.stopped)
                return;
            if (!state.stopped && one.block < state.firstFailure)
                ++after.written[one.block];
            moved.step = Idle;
            next.push_back(after);
            return;
        case Finished:
            return;
        }
    }

    void visit(const ModelState& start)
    {
        std::vector<ModelState> pending{start};
        while (!pending.empty() && result_.ok) {
            const ModelState state = pending.back();
            pending.pop_back();
            if (!seen_.insert(state.key(config_.threads)))
                continue;

            if (!withinBound(state))
                fail("the blocks in flight hold more than the bound");
            for (const std::uint8_t count : state.written) {
                if (count > 1)
                    fail("a block was written twice");
            }

            std::vector<ModelState> next;
            for (int thread = 0; thread < config_.threads; ++thread)
                threadSteps(state, thread, next);
            // The caller's steps come without any decoder's help.
            if (state.writesHeld) {
                next.push_back(state);
                next.back().writesHeld = false;
            }
            if (state.processorKept) {
                next.push_back(state);
                next.back().processorKept = false;
            }
            const bool allFinished = std::all_of(state.threads.begin(), state.threads.begin() + config_.threads,
                                                 [](const ThreadState& one) { return one.step == Finished; });
            if (next.empty() && !allFinished)
                fail("threads wait for ever");
            if (allFinished)
                checkEnd(state);
            // A stop may come at any moment, or never: a state that only a stop would end is
            // a hang all the same. Once stopped no thread waits for another, so every
            // interleaving after it ends alike: checking that each thread can move is enough.
            if (!state.stopped && !allFinished) {
                ModelState stopped = state;
                stopped.stopped = true;
                for (int thread = 0; thread < config_.threads; ++thread) {
                    std::vector<ModelState> moves;
                    threadSteps(stopped, thread, moves);
                    if (moves.empty() && stopped.threads[thread].step != Finished)
                        fail("a thread sleeps through the stop");
                }
            }
            for (const ModelState& one : next)
                pending.push_back(one);
        }
    }

    void checkEnd(const ModelState& state)
    {
        if (state.stopped)
            return;
        for (int block = 0; block < blockCount(); ++block) {
            const bool wanted = block < state.firstFailure && ((state.failed >> block) & 1) == 0;
            if (wanted && state.written[block] != 1)
                fail("block " + std::to_string(block) + " was never written");
        }
    }

    const ModelConfig& config_;
    const Chooser choose_;
    SeenStates seen_;
    mutable std::vector<BlockSlot> scratch_;
    ModelResult result_;
};

std::string describe(const ModelConfig& config)
{
    std::string text = std::to_string(config.threads) + " threads, bound " + std::to_string(config.bound) + ", sizes";
    for (const std::uint64_t size : config.sizes)
        text += " " + std::to_string(size);
    return text;
}

// Sizes against a bound of 4: an empty group, two that fit together, one that fits beside
// neither of those, one above the bound; every sequence of them is every order of sizes
// (growing, shrinking, the largest in the middle, an empty group first).
constexpr std::uint64_t ModelBound = 4;
const std::uint64_t ModelSizes[] = {0, 2, 3, 5};

// Calls check(config) for every layout of 1 to 5 blocks on 1 to 4 threads.
template <typename Check>
void forEveryLayout(Check check)
{
    for (int blocks = 1; blocks <= MaxBlocks; ++blocks) {
        std::vector<std::size_t> digits(blocks, 0);
        for (;;) {
            ModelConfig config{{}, 1, ModelBound};
            for (const std::size_t digit : digits)
                config.sizes.push_back(ModelSizes[digit]);
            for (config.threads = 1; config.threads <= MaxThreads; ++config.threads) {
                if (!check(config))
                    return;
            }
            std::size_t place = 0;
            while (place < digits.size() && ++digits[place] == std::size(ModelSizes))
                digits[place++] = 0;
            if (place == digits.size())
                break;
        }
    }
}

TEST(BlockScheduleModel, EveryInterleavingEndsWithEveryBlockWrittenOnceAndNobodyWaiting)
{
    std::size_t layouts = 0;
    std::size_t states = 0;
    forEveryLayout([&](const ModelConfig& config) {
        const ModelResult result = ModelChecker(config, chooseNextBlock).run();
        ++layouts;
        states += result.states;
        EXPECT_TRUE(result.ok) << describe(config) << ": " << result.problem;
        return result.ok;
    });
    std::cout << layouts << " layouts, " << states << " states visited\n";
}

// The checker itself: a chooser that forgets that a block above the bound must run alone
// leaves that block waiting for ever, and the checker says so.
BlockChoice chooserWithoutAloneRule(const std::vector<BlockSlot>& blocks, const ScheduleCounts& counts) noexcept
{
    ScheduleCounts strict = counts;
    std::vector<BlockSlot> fitting = blocks;
    for (BlockSlot& slot : fitting) {
        if (slot.decodedBytes > counts.bound)
            slot.started = true; // never fits
    }
    const BlockChoice choice = chooseNextBlock(fitting, strict);
    const bool oversizedLeft = std::any_of(blocks.begin(), blocks.end(), [&](const BlockSlot& slot) {
        return !slot.started && slot.decodedBytes > counts.bound && slot.firstEntry < counts.firstFailure;
    });
    return choice.kind == BlockChoice::Done && oversizedLeft ? BlockChoice{BlockChoice::Wait, 0} : choice;
}

TEST(BlockScheduleModel, FindsTheHangOfAChooserThatNeverLetsALargeBlockRunAlone)
{
    const ModelResult result = ModelChecker(ModelConfig{{2, 5}, 2, ModelBound}, chooserWithoutAloneRule).run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.problem, "threads wait for ever");
}

// ---- The schedule's own code, its waits run through every interleaving. ----
//
// Each thread of an extraction (the decoding threads as BlockSchedule::run runs them, the
// payload's writer that allows writes, the caller that waits for the threads and then allows
// the output, and one that may stop at any moment) runs on a fiber of this thread. The waits of
// the extraction's control are this scheduler's: a thread runs alone until it asks for the lock
// or sleeps, and then the scheduler picks which thread goes on. Every sequence of picks is tried,
// depth first, each run from the start; a run stops early where it reaches a state an earlier
// run has reached (the state: where each thread stands, found from its call stack, and what the
// test and the control's activity show), since what follows was tried from there. When no
// thread can go on and some have not ended, the threads wait for ever: the scheduler sees that
// itself, and the run's fibers are dropped.

class InterleavingScheduler final : public ExtractionWaits {
public:
    using Body = std::function<void()>;

    InterleavingScheduler() { main_ = ConvertThreadToFiber(nullptr); }
    InterleavingScheduler(const InterleavingScheduler&) = delete;
    InterleavingScheduler& operator=(const InterleavingScheduler&) = delete;
    ~InterleavingScheduler()
    {
        dropFibers();
        (void)ConvertFiberToThread();
    }

    bool ready() const noexcept { return main_ != nullptr; }
    // A wake of this kind is left out, as if its call were missing from the code.
    void leaveOut(Wake why) noexcept { leftOut_ = why; leavesOut_ = true; }

    enum class Outcome { Ended, Hang, TooLong, Seen, NoStack };

    // Runs the bodies on fibers with the picks of the current path, to their end, until none can
    // go on, or until a state seen before; `describe` adds what the test knows of the state.
    Outcome runOnce(const std::vector<Body>& bodies, const std::function<void(std::string&)>& describe)
    {
        depth_ = 0;
        threads_.resize(bodies.size());
        for (std::size_t index = 0; index < bodies.size(); ++index) {
            Thread& thread = threads_[index];
            thread.owner = this;
            thread.body = bodies[index];
            thread.state = Ready;
            thread.site = 0;
            if (thread.fiber == nullptr)
                thread.fiber = CreateFiber(64 * 1024, &fiberMain, &thread);
        }
        owner_ = None;
        for (int steps = 0;; ++steps) {
            enabled_.clear();
            bool allEnded = true;
            for (std::size_t index = 0; index < threads_.size(); ++index) {
                const State state = threads_[index].state;
                allEnded = allEnded && state == Ended;
                if (state == Ready || (state == WantsLock && owner_ == None))
                    enabled_.push_back(index);
            }
            if (allEnded)
                return Outcome::Ended;
            if (enabled_.empty()) {
                dropFibers(); // asleep for ever, their stacks go unwound
                return Outcome::Hang;
            }
            if (!stackSeen_) {
                dropFibers();
                return Outcome::NoStack;
            }
            // Replaying the picks of earlier runs passes states already seen: only a state past
            // them is new ground.
            const bool replaying = depth_ < path_.size();
            std::string state;
            for (const Thread& thread : threads_) {
                state += static_cast<char>(thread.state);
                state.append(reinterpret_cast<const char*>(&thread.site), sizeof thread.site);
            }
            describe(state);
            if (!replaying && !seen_.insert(state).second) {
                dropFibers();
                return Outcome::Seen;
            }
            if (steps > 10000) {
                dropFibers();
                return Outcome::TooLong;
            }
            current_ = enabled_[pick(enabled_.size())];
            Thread& thread = threads_[current_];
            if (thread.state == WantsLock)
                owner_ = current_;
            thread.state = Running;
            SwitchToFiber(thread.fiber);
            current_ = None;
        }
    }

    // The next sequence of picks, depth first; false once every one was tried.
    bool nextPath()
    {
        while (!path_.empty() && path_.back().taken + 1 == path_.back().options)
            path_.pop_back();
        if (path_.empty())
            return false;
        ++path_.back().taken;
        return true;
    }

    std::size_t current() const noexcept { return current_; }
    std::size_t statesSeen() const noexcept { return seen_.size(); }

    // Outside runOnce (setting up, checking) the lock is nobody's business.
    void lock() noexcept override
    {
        if (!running())
            return;
        // Where the thread stands: the calls that led here. A sleep happens inside this lock,
        // so it stands there too.
        void* frames[8] = {};
        const USHORT depth = RtlCaptureStackBackTrace(1, 8, frames, nullptr);
        stackSeen_ = stackSeen_ && depth >= 3;
        std::uint64_t site = 0;
        for (USHORT frame = 0; frame < depth; ++frame)
            site = site * 0x100000001B3ull ^ reinterpret_cast<std::uintptr_t>(frames[frame]);
        threads_[current_].site = site;
        threads_[current_].state = WantsLock;
        backToScheduler();
    }
    void unlock() noexcept override
    {
        if (running())
            owner_ = None;
    }
    void sleep() noexcept override
    {
        owner_ = None;
        threads_[current_].state = Sleeping;
        backToScheduler();
    }
    void wakeAll(Wake why) noexcept override
    {
        if (leavesOut_ && why == leftOut_)
            return;
        for (Thread& thread : threads_) {
            if (thread.state == Sleeping)
                thread.state = WantsLock;
        }
    }

private:
    enum State { Ready, Running, WantsLock, Sleeping, Ended };
    static constexpr std::size_t None = static_cast<std::size_t>(-1);

    struct Thread {
        InterleavingScheduler* owner = nullptr;
        Body body;
        State state = Ended;
        std::uint64_t site = 0;
        void* fiber = nullptr;
    };
    struct Pick {
        std::size_t taken;
        std::size_t options;
    };

    // A fiber runs one body after another, one per run, handing back when each ends.
    static void WINAPI fiberMain(void* parameter)
    {
        Thread& thread = *static_cast<Thread*>(parameter);
        for (;;) {
            thread.body();
            thread.state = Ended;
            SwitchToFiber(thread.owner->main_);
        }
    }

    bool running() const noexcept { return current_ != None; }
    void backToScheduler() noexcept { SwitchToFiber(main_); }

    std::size_t pick(std::size_t options)
    {
        if (options == 1)
            return 0;
        if (depth_ < path_.size())
            return path_[depth_++].taken;
        path_.push_back({0, options});
        ++depth_;
        return 0;
    }

    void dropFibers() noexcept
    {
        for (Thread& thread : threads_) {
            if (thread.fiber != nullptr)
                DeleteFiber(thread.fiber);
            thread.fiber = nullptr;
        }
    }

    void* main_ = nullptr;
    std::vector<Thread> threads_; // sized once per test: the fibers hold pointers into it
    std::vector<std::size_t> enabled_;
    std::size_t current_ = None;
    std::size_t owner_ = None;
    std::vector<Pick> path_;
    std::size_t depth_ = 0;
    Wake leftOut_ = Wake::Stopped;
    bool leavesOut_ = false;
    std::unordered_set<std::string> seen_;
    bool stackSeen_ = true;
};

struct WaitsConfig {
    std::vector<std::uint64_t> sizes;
    unsigned threads;
    bool stopper;
};

struct WaitsResult {
    std::string problem; // empty when every interleaving ended as it must
    std::size_t runs = 0;
    std::size_t states = 0;
};

// Every interleaving of one extraction's threads with the schedule's and the control's own code.
WaitsResult checkEveryInterleaving(const WaitsConfig& config, const Wake* leftOut = nullptr)
{
    InterleavingScheduler scheduler;
    if (!scheduler.ready())
        return {"no fiber for the scheduler", 0};
    if (leftOut != nullptr)
        scheduler.leaveOut(*leftOut);
    const std::size_t decoders = std::min<std::size_t>(config.threads, config.sizes.size());
    WaitsResult result;
    do {
        ++result.runs;
        ExtractionLimits limits;
        limits.threads = config.threads;
        limits.decodedBytesBound = ModelBound;
        ExtractionControl control(limits, &scheduler);
        std::vector<BlockSlot> blocks;
        for (std::size_t block = 0; block < config.sizes.size(); ++block)
            blocks.push_back({config.sizes[block], block, false});
        BlockSchedule schedule(control, blocks);
        // As the job holds its output and run() counts its threads before any of them waits.
        control.holdWrites();
        control.holdOutput();
        schedule.setThreads(decoders);

        std::vector<int> written(config.sizes.size(), 0);
        std::vector<int> decoded(config.sizes.size(), 0);
        std::vector<std::size_t> heldBlock(decoders + 3, NoPosition);
        std::uint64_t decoding = 0;
        int decodingBlocks = 0;
        bool overBound = false;
        auto decode = [&](std::size_t block) {
            heldBlock[scheduler.current()] = block;
            ++decoded[block];
            // Past the bound only one block holds bytes; an empty group holds none.
            decoding += config.sizes[block];
            decodingBlocks += config.sizes[block] > 0 ? 1 : 0;
            overBound = overBound || (decoding > ModelBound && decodingBlocks > 1);
            if (control.waitForWrites() && schedule.wanted(block))
                ++written[block];
            decoding -= config.sizes[block];
            decodingBlocks -= config.sizes[block] > 0 ? 1 : 0;
        };
        std::vector<InterleavingScheduler::Body> bodies;
        bodies.push_back([&] { schedule.lead(decode); });
        for (std::size_t helper = 1; helper < decoders; ++helper)
            bodies.push_back([&] { schedule.help(decode); });
        bodies.push_back([&] { // the payload's writer
            control.waitForOutput();
            control.allowWrites();
        });
        bodies.push_back([&] { // the caller
            control.waitUntilThreadsRun();
            control.allowOutput();
        });
        if (config.stopper)
            bodies.push_back([&] { control.stop(); });

        const auto describeState = [&](std::string& state) {
            const auto add = [&](std::uint64_t value) { state.append(reinterpret_cast<const char*>(&value), sizeof value); };
            for (std::size_t thread = 0; thread < bodies.size(); ++thread)
                add(heldBlock[thread]);
            for (std::size_t block = 0; block < written.size(); ++block)
                add(static_cast<std::uint64_t>(written[block]) << 8 | static_cast<std::uint64_t>(decoded[block]));
            const ExtractionControl::Activity activity = control.activity();
            add(activity.waitingForRoom);
            add(activity.waitingForProcessor);
            add(activity.waitingForWrites);
            add(activity.waitingForOutput);
            add(activity.blocksStarted);
            add(control.stopped());
            add(decoding);
            add(static_cast<std::uint64_t>(overBound));
        };
        const InterleavingScheduler::Outcome outcome = scheduler.runOnce(bodies, describeState);
        if (outcome == InterleavingScheduler::Outcome::NoStack)
            result.problem = "no call stack tells where a thread stands";
        else if (outcome == InterleavingScheduler::Outcome::Hang)
            result.problem = "threads wait for ever";
        else if (outcome == InterleavingScheduler::Outcome::TooLong)
            result.problem = "threads never end";
        else if (outcome == InterleavingScheduler::Outcome::Seen)
            ; // tried from here before
        else if (overBound)
            result.problem = "the blocks in flight hold more than the bound";
        else if (!control.stopped() && std::any_of(written.begin(), written.end(), [](int count) { return count != 1; }))
            result.problem = "a block was not written exactly once";
        if (!result.problem.empty())
            return result;
    } while (scheduler.nextPath());
    result.states = scheduler.statesSeen();
    return result;
}

const WaitsConfig WaitsConfigs[] = {
    {{2, 3}, 2, false}, // cannot run together: one waits for room
    {{0, 5}, 2, false}, // one above the bound, beside an empty group
    {{2, 2}, 2, true},  // fit together; a stop at any moment
    {{1, 2, 3}, 3, false},
};

std::string describe(const WaitsConfig& config)
{
    std::string text = std::to_string(config.threads) + " threads, sizes";
    for (const std::uint64_t size : config.sizes)
        text += " " + std::to_string(size);
    return text + (config.stopper ? ", a stop" : "");
}

TEST(BlockScheduleWaits, EveryInterleavingOfTheRealWaitsEndsWithEveryBlockWrittenOnce)
{
    for (const WaitsConfig& config : WaitsConfigs) {
        const WaitsResult result = checkEveryInterleaving(config);
        EXPECT_EQ(result.problem, "") << describe(config);
        std::cout << describe(config) << ": " << result.runs << " runs, " << result.states << " states\n";
    }
}

// Each wake-up left out, as if its call were missing: some interleaving leaves a thread asleep
// for ever, and the scheduler finds it.
TEST(BlockScheduleWaits, EachWakeUpLeftOutLeavesAThreadWaitingForEver)
{
    const std::pair<Wake, const char*> rows[] = {
        {Wake::BlockEnded, "end()"},
        {Wake::ThreadEntered, "enter()"},
        {Wake::ThreadsRunning, "markThreadsRunning()"},
        {Wake::WritesAllowed, "allowWrites()"},
    };
    for (const auto& [wake, call] : rows) {
        SCOPED_TRACE(std::string("no wake-up in ") + call);
        const WaitsResult result = checkEveryInterleaving(WaitsConfigs[0], &wake);
        EXPECT_EQ(result.problem, "threads wait for ever");
        std::cout << call << " without its wake-up: a hang after " << result.runs << " runs\n";
    }
}

} // namespace
} // namespace brelox
