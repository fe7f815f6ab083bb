// Archives opened on memory: blocks decoded at the same time, under a control that stops them,
// holds their writes and bounds their memory; and the payload's export in chunks.
#include "common/UniqueResource.h"
#include "extraction/ArchiveReader.h"
#include "extraction/BlockSchedule.h"
#include "extraction/ChunkedWrite.h"
#include "extraction/EmbeddedArchive.h"

#include "tests/extraction/ExtractionTestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace brelox {
namespace {

using test::extractionFixture;
using test::failureOf;
using test::readFileBytes;
using test::ScratchDirectory;
using test::Tree;
using test::treeBelow;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- The same files, bytes and directories, however many blocks hold them. ----

struct BlocksRow {
    const wchar_t* archive;
    NameSet include;
    ExtractionLimits limits;
};

class ParallelBlocks : public testing::TestWithParam<BlocksRow> {};

TEST_P(ParallelBlocks, WriteExactlyTheTreeThatWasPacked)
{
    const BlocksRow& row = GetParam();
    const std::string bytes = readFileBytes(extractionFixture(row.archive));
    const ScratchDirectory sandbox;
    ExtractionControl control(row.limits);
    ArchiveReader(bytes.data(), bytes.size()).extract(ExtractOptions{row.include, {}, {}}, sandbox.path(), control);

    const std::wstring source = extractionFixture(L"blocks\\tree\\");
    Tree expected;
    for (const std::wstring& entry : treeBelow(source)) {
        if (entry.back() == L'\\')
            continue;
        std::wstring name = entry;
        for (wchar_t& unit : name)
            unit = unit == L'\\' ? L'/' : unit;
        if (!row.include.empty() && row.include.count(name) == 0)
            continue;
        expected.insert(entry);
        // Directories only as parents of written files.
        for (std::size_t slash = entry.find(L'\\'); slash != std::wstring::npos; slash = entry.find(L'\\', slash + 1))
            expected.insert(entry.substr(0, slash + 1));
    }
    ASSERT_EQ(treeBelow(sandbox.path()), expected);
    for (const std::wstring& file : expected) {
        if (file.back() != L'\\') {
            EXPECT_EQ(readFileBytes(sandbox.path() + file), readFileBytes(source + file)) << test::narrow(file);
        }
    }
}

const NameSet SomeOfEachBlock{L"bin/lib.dll", L"data/deep/er/two.dat", L"empty.txt", L"text/c.txt", L"zeta.bin"};
// A bound of one byte: every block above it decodes alone.
const ExtractionLimits OneBlockAtATime{4, 1};
const ExtractionLimits OneThread{1};

INSTANTIATE_TEST_SUITE_P(
    Layouts, ParallelBlocks,
    testing::Values(BlocksRow{L"blocks\\one.7z", {}, {}}, BlocksRow{L"blocks\\two.7z", {}, {}},
                    BlocksRow{L"blocks\\five.7z", {}, {}}, BlocksRow{L"blocks\\one.7z", SomeOfEachBlock, {}},
                    BlocksRow{L"blocks\\two.7z", SomeOfEachBlock, {}},
                    BlocksRow{L"blocks\\five.7z", SomeOfEachBlock, {}},
                    BlocksRow{L"blocks\\five.7z", {}, OneBlockAtATime}, BlocksRow{L"blocks\\five.7z", {}, OneThread},
                    BlocksRow{L"blocks\\five.7z", SomeOfEachBlock, ExtractionLimits{8}}),
    [](const testing::TestParamInfo<BlocksRow>& row) { return "row" + std::to_string(row.index); });

// ---- Failures: the earliest entry in archive order, every run. ----

// order.7z holds, in this order, slow.bin (a block that takes long to decode),
// small/small.txt (a tiny block) and later/dir/after.txt (a third block). A directory put where
// one entry's file goes fails that entry only once its block is decoded. Taken one by one, the
// entries after the failing one are never written; decoded at once, the blocks write their
// files as they come, but the failure is the same.
struct OrderRow {
    const char* description;
    const wchar_t* archive;
    std::vector<std::wstring> directories; // made in the destination first
    const char* message;
    Tree remainsInOrder;
};

TEST(ParallelFailures, AreThoseOfTheEarliestFailingEntryEveryRun)
{
    const OrderRow rows[] = {
        {"the slow entry cannot be written, the small block is damaged", L"order-small-damaged.7z", {L"slow.bin"},
         "Can not open destination file for write", {L"slow.bin\\"}},
        {"the slow block is damaged, the small entry cannot be written", L"order-slow-damaged.7z",
         {L"small", L"small\\small.txt"}, "Failed to extract file data!", {L"small\\", L"small\\small.txt\\"}},
        {"the slow entry cannot be written, the later blocks are intact", L"order.7z", {L"slow.bin"},
         "Can not open destination file for write", {L"slow.bin\\"}},
        {"the first entry cannot be written, the larger blocks after it are intact", L"growing.7z", {L"first.txt"},
         "Can not open destination file for write", {L"first.txt\\"}},
    };
    for (const OrderRow& row : rows) {
        SCOPED_TRACE(row.description);
        const std::string bytes = readFileBytes(extractionFixture(row.archive));
        const ArchiveReader fromMemory(bytes.data(), bytes.size());
        const ArchiveReader fromFile(extractionFixture(row.archive));
        for (int attempt = 0; attempt < 4; ++attempt) {
            SCOPED_TRACE(attempt);
            {
                const ScratchDirectory sandbox;
                for (const std::wstring& directory : row.directories)
                    (void)test::makeDirectory(sandbox.path(), directory);
                ExtractionControl control;
                EXPECT_EQ(failureOf([&] { fromMemory.extract(ExtractOptions{}, sandbox.path(), control); }), row.message)
                    << "decoded at once";
            }
            const ScratchDirectory sandbox;
            for (const std::wstring& directory : row.directories)
                (void)test::makeDirectory(sandbox.path(), directory);
            EXPECT_EQ(failureOf([&] { fromFile.extract(ExtractOptions{}, sandbox.path(), ExtractProgress{}); }),
                      row.message)
                << "one by one";
            EXPECT_EQ(treeBelow(sandbox.path()), row.remainsInOrder) << "one by one";
        }
    }
}

// ---- Stopping. ----

TEST(MemoryReaderStop, SetBeforehandDecodesAndWritesNothing)
{
    const std::string bytes = readFileBytes(extractionFixture(L"order.7z"));
    const ArchiveReader reader(bytes.data(), bytes.size());
    ExtractionControl control;
    control.stop();
    const ScratchDirectory sandbox;
    EXPECT_EQ(failureOf([&] { reader.extract(ExtractOptions{}, sandbox.path(), control); }),
              "Failed to extract file data!");
    EXPECT_EQ(treeBelow(sandbox.path()), Tree{});
    EXPECT_EQ(control.activity().blocksStarted, 0u);
}

// A block in the middle of decoding notices the stop: the extraction fails long before the
// block would have been decoded. The bound is generous (a second) and the whole decode is
// timed in the same run, so that a fast machine cannot make the test pass for nothing.
TEST(MemoryReaderStop, SetWhileABlockDecodesEndsTheExtractionWithinASecond)
{
    const std::string bytes = readFileBytes(extractionFixture(L"slow.7z"));
    double whole = 0;
    {
        const ScratchDirectory sandbox;
        const Clock::time_point start = Clock::now();
        ExtractionControl control;
        ArchiveReader(bytes.data(), bytes.size()).extract(ExtractOptions{}, sandbox.path(), control);
        whole = secondsSince(start);
    }
    ASSERT_GT(whole, 1.5) << "the fixture decodes too fast to show a stop";

    const ArchiveReader reader(bytes.data(), bytes.size());
    ExtractionControl control;
    const ScratchDirectory sandbox;
    Clock::time_point stopped{};
    std::thread stopper([&] {
        Sleep(300);
        stopped = Clock::now();
        control.stop();
    });
    EXPECT_EQ(failureOf([&] { reader.extract(ExtractOptions{}, sandbox.path(), control); }),
              "Failed to extract file data!");
    const Clock::time_point ended = Clock::now();
    stopper.join();
    const double afterStop = std::chrono::duration<double>(ended - stopped).count();
    EXPECT_LT(afterStop, 1.0);
    EXPECT_EQ(treeBelow(sandbox.path()), Tree{});
    std::cout << "whole decode " << whole << " s; ended " << afterStop * 1000 << " ms after the stop\n";
}

// An extraction on a thread of its own, with a watchdog: a run that hangs fails the whole test
// program after a minute, instead of at the suite's time limit.
class WatchedExtraction {
public:
    WatchedExtraction(const ArchiveReader& reader, const std::wstring& destination, ExtractionControl& control)
        : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_([&reader, destination, &control, this] {
              failure_ = failureOf([&] { reader.extract(ExtractOptions{}, destination, control); });
              (void)SetEvent(done_.get());
          })
    {
    }
    WatchedExtraction(const WatchedExtraction&) = delete;
    WatchedExtraction& operator=(const WatchedExtraction&) = delete;
    ~WatchedExtraction()
    {
        if (thread_.joinable())
            (void)finish();
    }

    // The extraction's failure, "(no failure)" after success.
    std::string finish()
    {
        if (WaitForSingleObject(done_.get(), 60000) != WAIT_OBJECT_0) {
            std::cerr << "the extraction has not ended after a minute\n";
            std::abort();
        }
        thread_.join();
        return failure_;
    }

private:
    UniqueHandle done_;
    std::string failure_;
    std::thread thread_;
};

// Polls, with the same minute's watchdog, until the extraction's threads do what the
// condition asks.
template <typename Condition>
void waitUntilThreads(ExtractionControl& control, Condition condition)
{
    for (int poll = 0; !condition(control.activity()); ++poll) {
        if (poll == 60000) {
            std::cerr << "the extraction's threads never got there\n";
            std::abort();
        }
        Sleep(1);
    }
}

// Nothing reaches the disk before writes are allowed, though the blocks are decoded meanwhile:
// both threads have decoded a block and wait with it.
TEST(MemoryReaderWriteGate, HoldsEveryFileUntilItOpensWhileTheBlocksDecode)
{
    const std::string bytes = readFileBytes(extractionFixture(L"blocks\\five.7z"));
    const ArchiveReader reader(bytes.data(), bytes.size());
    ExtractionControl control(ExtractionLimits{2});
    control.holdWrites();
    const ScratchDirectory sandbox;
    WatchedExtraction extraction(reader, sandbox.path(), control);
    waitUntilThreads(control, [](const ExtractionControl::Activity& now) { return now.waitingForWrites == 2; });
    const Tree whileHeld = treeBelow(sandbox.path());
    const std::size_t decodedWhileHeld = control.activity().blocksStarted;
    control.allowWrites();
    EXPECT_EQ(extraction.finish(), "(no failure)");
    EXPECT_EQ(whileHeld, Tree{});
    EXPECT_EQ(decodedWhileHeld, 2u);
    EXPECT_EQ(treeBelow(sandbox.path()).size(), treeBelow(extractionFixture(L"blocks\\tree\\")).size());
}

// The payload a new user packed, at KiB scale: a later block larger than an earlier one, both
// together above the bound. Decoding the largest first, one thread holds it while the other
// waits for room for the next; every block still arrives, with writes held for a while or not,
// with a processor kept for the caller or not.
TEST(MemoryReaderLiveness, LaterLargerBlocksAboveTheBoundTogetherAllArrive)
{
    struct Row {
        const wchar_t* archive;
        const wchar_t* source;
        std::vector<std::wstring> files; // source-relative, the output name after the last '\'
        ExtractionLimits limits;
    };
    const Row rows[] = {
        {L"hang.7z", L"hang\\",
         {L"settings\\settings.ini", L"first\\first.dll", L"second\\second.dll", L"gui\\InstallerGUI.exe"},
         ExtractionLimits{2, 64 << 10}},
        {L"hang.7z", L"hang\\",
         {L"settings\\settings.ini", L"first\\first.dll", L"second\\second.dll", L"gui\\InstallerGUI.exe"},
         ExtractionLimits{3, 40 << 10}},
        {L"growing.7z", L"growing\\", {L"first\\first.txt", L"middle\\middle.bin", L"last\\last.bin"},
         ExtractionLimits{2, 1 << 20}},
    };
    for (const Row& row : rows) {
        const std::string bytes = readFileBytes(extractionFixture(row.archive));
        const ArchiveReader reader(bytes.data(), bytes.size());
        for (const bool held : {false, true}) {
            for (const bool processorKept : {false, true}) {
                SCOPED_TRACE(test::narrow(row.archive) + (held ? ", writes held a while" : "")
                             + (processorKept ? ", a processor kept a while" : ""));
                ExtractionControl control(row.limits);
                if (held)
                    control.holdWrites();
                if (processorKept)
                    control.keepOneProcessor();
                const ScratchDirectory sandbox;
                WatchedExtraction extraction(reader, sandbox.path(), control);
                Sleep(held || processorKept ? 50 : 0);
                control.allowAllProcessors();
                control.allowWrites();
                EXPECT_EQ(extraction.finish(), "(no failure)");
                Tree expected;
                for (const std::wstring& file : row.files) {
                    const std::wstring name = file.substr(file.rfind(L'\\') + 1);
                    expected.insert(name);
                    EXPECT_EQ(readFileBytes(sandbox.path() + name), readFileBytes(extractionFixture(row.source) + file));
                }
                EXPECT_EQ(treeBelow(sandbox.path()), expected);
            }
        }
    }
}

// A stop wakes the threads wherever they sleep: waiting for room beside a decoded block,
// waiting for writes to be allowed, waiting for the processor kept for the caller, and the
// caller waiting for the threads to run.
TEST(MemoryReaderStop, WakesEveryThreadWhereverItSleeps)
{
    using Activity = ExtractionControl::Activity;
    struct Row {
        const char* description;
        ExtractionLimits limits;
        bool keepOneProcessor;
        bool (*sleeping)(const Activity&);
    };
    const Row rows[] = {
        // Beside the 41 KiB block, not even the 8-byte one fits.
        {"for room", ExtractionLimits{2, (41 << 10) + 4}, false,
         [](const Activity& now) { return now.waitingForRoom == 1 && now.waitingForWrites == 1; }},
        {"for writes", ExtractionLimits{2}, false, [](const Activity& now) { return now.waitingForWrites == 2; }},
        {"for a processor", ExtractionLimits{2}, true,
         [](const Activity& now) { return now.waitingForProcessor == 1 && now.waitingForWrites == 1; }},
    };
    const std::string bytes = readFileBytes(extractionFixture(L"hang.7z"));
    const ArchiveReader reader(bytes.data(), bytes.size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        ExtractionControl control(row.limits);
        control.holdWrites();
        if (row.keepOneProcessor)
            control.keepOneProcessor();
        const ScratchDirectory sandbox;
        WatchedExtraction extraction(reader, sandbox.path(), control);
        waitUntilThreads(control, row.sleeping);
        control.stop();
        EXPECT_EQ(extraction.finish(), "Failed to extract file data!");
        EXPECT_EQ(treeBelow(sandbox.path()), Tree{});
    }

    SCOPED_TRACE("the caller, for the threads to run");
    ExtractionControl control;
    const UniqueHandle returned(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread caller([&] {
        control.waitUntilThreadsRun();
        (void)SetEvent(returned.get());
    });
    control.stop();
    EXPECT_EQ(WaitForSingleObject(returned.get(), 60000), WAIT_OBJECT_0);
    caller.join();
}

HANDLE noThread(LPTHREAD_START_ROUTINE, void*) noexcept
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// Helpers that cannot be started leave the work to the calling thread.
TEST(MemoryReaderThreads, NoneStartingStillWritesEveryFile)
{
    const std::string bytes = readFileBytes(extractionFixture(L"blocks\\five.7z"));
    ExtractionLimits limits{4};
    limits.startThread = noThread;
    ExtractionControl control(limits);
    const ScratchDirectory sandbox;
    ArchiveReader(bytes.data(), bytes.size()).extract(ExtractOptions{}, sandbox.path(), control);
    EXPECT_EQ(treeBelow(sandbox.path()).size(), treeBelow(extractionFixture(L"blocks\\tree\\")).size());
    // The five blocks, and the empty file's group, each once.
    EXPECT_EQ(control.activity().blocksStarted, 6u);
}

// "dup.txt", behind a slow entry of its block, and then "DUP.TXT" in a tiny block write one
// file: decoded at once, the tiny block would be written first and then overwritten by the
// earlier entry. The later entry must win, as when one thread takes them in archive order.
TEST(MemoryReaderOutputs, EntriesWritingOneFileLeaveTheLaterEntrysBytes)
{
    const std::string bytes = readFileBytes(extractionFixture(L"collide.7z"));
    const ArchiveReader reader(bytes.data(), bytes.size());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ScratchDirectory sandbox;
        ExtractionControl control;
        reader.extract(ExtractOptions{{L"dup.txt"}, {}, {}}, sandbox.path(), control);
        EXPECT_EQ(readFileBytes(sandbox.path() + L"dup.txt"), "later entry");
    }
}

// The processors the process may run on, not those of the machine: a process started with
// "start /affinity 1" decodes on one thread.
TEST(ProcessorCount, FollowsTheProcessAffinityMask)
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), 1));
    const unsigned restricted = logicalProcessorCount();
    const unsigned decodingThreads = ExtractionControl().processors();
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), processMask));
    EXPECT_EQ(restricted, 1u);
    EXPECT_EQ(decodingThreads, 1u);
    EXPECT_EQ(logicalProcessorCount(), GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

// ---- The payload's export: pieces of at most 8 MiB, byte-identical. ----

TEST(ChunkedWrite, HandsOutPiecesOfAtMostEightMiBInOrder)
{
    const std::size_t MiB = std::size_t{1} << 20;
    const std::pair<std::size_t, std::vector<std::size_t>> rows[] = {
        {0, {}},
        {1, {1}},
        {8 * MiB, {8 * MiB}},
        {8 * MiB + 1, {8 * MiB, 1}},
        {20 * MiB + 3, {8 * MiB, 8 * MiB, 4 * MiB + 3}},
    };
    const unsigned char* base = reinterpret_cast<const unsigned char*>(0x10000);
    for (const auto& [size, pieces] : rows) {
        SCOPED_TRACE(size);
        std::vector<std::size_t> seen;
        const unsigned char* next = base;
        const bool written = writeInChunks(
            base, size,
            [&](const unsigned char* data, std::size_t length) {
                EXPECT_EQ(data, next);
                next = data + length;
                seen.push_back(length);
                return true;
            },
            [] { return true; });
        EXPECT_TRUE(written);
        EXPECT_EQ(seen, pieces);
    }
}

TEST(ChunkedWrite, StopsAtTheFirstFailedPieceOrWhenToldTo)
{
    const std::size_t size = 30 << 20;
    const unsigned char* base = reinterpret_cast<const unsigned char*>(0x10000);
    int calls = 0;
    EXPECT_FALSE(writeInChunks(base, size, [&](const unsigned char*, std::size_t) { return ++calls < 2; }, [] { return true; }));
    EXPECT_EQ(calls, 2);
    calls = 0;
    int asked = 0;
    EXPECT_TRUE(writeInChunks(base, size, [&](const unsigned char*, std::size_t) { return ++calls, true; },
                              [&] { return ++asked < 3; }));
    EXPECT_EQ(calls, 2);
}

TEST(ArchiveExport, WritesBytesLargerThanOnePieceIdentically)
{
    std::string bytes((20 << 20) + 3, '\0');
    for (std::size_t at = 0; at < bytes.size(); ++at)
        bytes[at] = static_cast<char>((at * 2654435761u) >> 13);
    const ScratchDirectory sandbox;
    const std::wstring path = sandbox.path() + L"Exported.7z";
    test::writeFileBytes(path, std::string(40 << 20, 'x')); // replaced, not overwritten in place
    EXPECT_TRUE(exportArchive(ResourceBytes{bytes.data(), bytes.size()}, path));
    EXPECT_TRUE(readFileBytes(path) == bytes);
    EXPECT_TRUE(test::canOpenForWriting(path));

    std::atomic<bool> cancelled{true};
    EXPECT_FALSE(exportArchive(ResourceBytes{bytes.data(), bytes.size()}, path, &cancelled));
    EXPECT_EQ(readFileBytes(path), std::string());
    EXPECT_EQ(failureOf([&] { exportArchive(ResourceBytes{bytes.data(), 0}, path); }), "Failed to write archive data");
}

} // namespace
} // namespace brelox
