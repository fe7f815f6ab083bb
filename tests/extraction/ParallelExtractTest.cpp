// Archives opened on memory: blocks decoded at the same time, the stop flag, the write gate,
// and the payload's export in chunks.
#include "common/UniqueResource.h"
#include "extraction/ArchiveReader.h"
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
};

class ParallelBlocks : public testing::TestWithParam<BlocksRow> {};

TEST_P(ParallelBlocks, WriteExactlyTheTreeThatWasPacked)
{
    const BlocksRow& row = GetParam();
    const std::string bytes = readFileBytes(extractionFixture(row.archive));
    const ScratchDirectory sandbox;
    ArchiveReader(bytes.data(), bytes.size()).extract(ExtractOptions{row.include, {}, {}}, sandbox.path(), ExtractProgress{});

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

INSTANTIATE_TEST_SUITE_P(
    Layouts, ParallelBlocks,
    testing::Values(BlocksRow{L"blocks\\one.7z", {}}, BlocksRow{L"blocks\\two.7z", {}}, BlocksRow{L"blocks\\five.7z", {}},
                    BlocksRow{L"blocks\\one.7z", SomeOfEachBlock}, BlocksRow{L"blocks\\two.7z", SomeOfEachBlock},
                    BlocksRow{L"blocks\\five.7z", SomeOfEachBlock}),
    [](const testing::TestParamInfo<BlocksRow>& row) { return "row" + std::to_string(row.index); });

// ---- Failures: the earliest entry in archive order, every run. ----

// order.7z holds, in this order, slow.bin (a block that takes long to decode),
// small/small.txt (a tiny block) and later/dir/after.txt (a third block). A directory put where
// one entry's file goes fails that entry only once its block is decoded.
struct OrderRow {
    const char* description;
    const wchar_t* archive;
    std::vector<std::wstring> directories; // made in the destination first
    const char* message;
    Tree remains;
};

TEST(ParallelFailures, AreThoseOfTheEarliestEntryAndLeaveWhatAnExtractionInOrderLeaves)
{
    const OrderRow rows[] = {
        {"the slow entry cannot be written, the small block is damaged", L"order-small-damaged.7z", {L"slow.bin"},
         "Can not open destination file for write", {L"slow.bin\\"}},
        {"the slow block is damaged, the small entry cannot be written", L"order-slow-damaged.7z",
         {L"small", L"small\\small.txt"}, "Failed to extract file data!", {L"small\\", L"small\\small.txt\\"}},
        // The two later blocks are decoded while the slow one decodes, and never written.
        {"the slow entry cannot be written, the later blocks are intact", L"order.7z", {L"slow.bin"},
         "Can not open destination file for write", {L"slow.bin\\"}},
        // The largest block, last in the archive, is decoded first and never written.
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
            for (const ArchiveReader* reader : {&fromMemory, &fromFile}) {
                const ScratchDirectory sandbox;
                for (const std::wstring& directory : row.directories)
                    (void)test::makeDirectory(sandbox.path(), directory);
                EXPECT_EQ(failureOf([&] { reader->extract(ExtractOptions{}, sandbox.path(), ExtractProgress{}); }),
                          row.message)
                    << (reader == &fromMemory ? "from memory" : "from the file");
                EXPECT_EQ(treeBelow(sandbox.path()), row.remains)
                    << (reader == &fromMemory ? "from memory" : "from the file");
            }
        }
    }
}

// ---- Stopping. ----

TEST(MemoryReaderStop, SetBeforehandDecodesAndWritesNothing)
{
    const std::string bytes = readFileBytes(extractionFixture(L"order.7z"));
    std::atomic<bool> stop{false};
    const ArchiveReader reader(bytes.data(), bytes.size(), &stop);
    stop = true;
    const ScratchDirectory sandbox;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(failureOf([&] { reader.extract(ExtractOptions{}, sandbox.path(), ExtractProgress{}); }),
              "Failed to extract file data!");
    const double took = secondsSince(start);
    EXPECT_EQ(treeBelow(sandbox.path()), Tree{});
    std::cout << "a stopped extraction of order.7z returned after " << took << " s\n";
}

// A block in the middle of decoding notices the flag: the extraction fails long before the
// block would have been decoded. The bound is generous (a second) and the whole decode is
// timed in the same run, so that a fast machine cannot make the test pass for nothing.
TEST(MemoryReaderStop, SetWhileABlockDecodesEndsTheExtractionWithinASecond)
{
    const std::string bytes = readFileBytes(extractionFixture(L"slow.7z"));
    double whole = 0;
    {
        const ScratchDirectory sandbox;
        const Clock::time_point start = Clock::now();
        ArchiveReader(bytes.data(), bytes.size()).extract(ExtractOptions{}, sandbox.path(), ExtractProgress{});
        whole = secondsSince(start);
    }
    ASSERT_GT(whole, 1.5) << "the fixture decodes too fast to show a stop";

    std::atomic<bool> stop{false};
    const ArchiveReader reader(bytes.data(), bytes.size(), &stop);
    const ScratchDirectory sandbox;
    Clock::time_point stopped{};
    std::thread stopper([&] {
        Sleep(300);
        stopped = Clock::now();
        stop = true;
    });
    EXPECT_EQ(failureOf([&] { reader.extract(ExtractOptions{}, sandbox.path(), ExtractProgress{}); }),
              "Failed to extract file data!");
    const Clock::time_point ended = Clock::now();
    stopper.join();
    const double afterStop = std::chrono::duration<double>(ended - stopped).count();
    EXPECT_LT(afterStop, 1.0);
    EXPECT_EQ(treeBelow(sandbox.path()), Tree{});
    std::cout << "whole decode " << whole << " s; ended " << afterStop * 1000 << " ms after the stop\n";
}

// Nothing reaches the disk before the gate opens, though the blocks are decoded meanwhile.
TEST(MemoryReaderWriteGate, HoldsEveryFileUntilItOpens)
{
    const std::string bytes = readFileBytes(extractionFixture(L"blocks\\five.7z"));
    const UniqueHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(gate);
    const ArchiveReader reader(bytes.data(), bytes.size(), nullptr, gate.get());
    const ScratchDirectory sandbox;
    std::thread extraction([&] { reader.extract(ExtractOptions{}, sandbox.path(), ExtractProgress{}); });
    Sleep(500);
    const Tree whileHeld = treeBelow(sandbox.path());
    (void)SetEvent(gate.get());
    extraction.join();
    EXPECT_EQ(whileHeld, Tree{});
    EXPECT_EQ(treeBelow(sandbox.path()).size(), treeBelow(extractionFixture(L"blocks\\tree\\")).size());
}

// Blocks that start out of archive order still reach the disk in it: a thread that has decoded
// a later block waits for the earlier ones, so one must always be left to decode them. With the
// gate closed, one processor is left to the caller besides. A run that hangs fails here after a
// minute instead of at the test's time limit.
TEST(MemoryReaderOrder, LargestBlockLastInTheArchiveDecodesFirstAndEveryFileArrives)
{
    const std::string bytes = readFileBytes(extractionFixture(L"growing.7z"));
    const std::wstring source = extractionFixture(L"growing\\");
    for (const bool gated : {false, true}) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            SCOPED_TRACE(std::string(gated ? "gate opened later, " : "no gate, ") + std::to_string(attempt));
            const UniqueHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            ASSERT_TRUE(gate);
            const ArchiveReader reader(bytes.data(), bytes.size(), nullptr, gated ? gate.get() : nullptr);
            const ScratchDirectory sandbox;
            const UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            ASSERT_TRUE(done);
            std::string failure;
            std::thread extraction([&] {
                failure = failureOf([&] { reader.extract(ExtractOptions{}, sandbox.path(), ExtractProgress{}); });
                (void)SetEvent(done.get());
            });
            Sleep(gated ? 100 : 0);
            (void)SetEvent(gate.get());
            if (WaitForSingleObject(done.get(), 60000) != WAIT_OBJECT_0) {
                std::cerr << "the extraction of growing.7z has not ended after a minute\n";
                std::abort();
            }
            extraction.join();
            EXPECT_EQ(failure, "(no failure)");
            EXPECT_EQ(treeBelow(sandbox.path()), (Tree{L"first.txt", L"last.bin", L"middle.bin"}));
            for (const wchar_t* name : {L"first\\first.txt", L"middle\\middle.bin", L"last\\last.bin"}) {
                const std::wstring path(name);
                EXPECT_EQ(readFileBytes(sandbox.path() + path.substr(path.find(L'\\') + 1)), readFileBytes(source + path));
            }
        }
    }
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
