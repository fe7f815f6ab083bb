// The benchmark's parallel floor: the least a program carrying a payload whose front-end lies in
// several solid blocks must do before it can start the front-end, on every core. It decodes the
// front-end's blocks straight from its own resource 1 (as the loader mapped it), one thread per
// block up to the number of logical processors, each thread with its own input stream over that
// memory and its own block buffer, and writes each block's files; beside them a thread writes
// the payload file in chunks of 8 MiB. Once all are done it starts InstallerGUI.exe and waits
// for it. Nothing else: no splash, no bound on memory, no cancellation. What is left is the
// limit of the machine.
//   FLOOR_REPORT  as bench/Floor.cpp: entered, exported (the payload file written), opened,
//                 extracted (every front-end file written), launching
// With "/window" on its command line it is B‖′: the same, with a blank window of the splash's
// size shown by the main thread as soon as the work has started on a thread of its own, its
// messages served until the files are written: the least a program showing a splash pays.
// Exit code: the front-end's, or 2 when a step failed.
#include "bench/BlankWindow.h"
#include "bench/FloorSupport.h"
#include "common/FrontEndContract.h"
#include "common/UniqueResource.h"
#include "extraction/FrontEndFiles.h"
#include "extraction/LowercaseName.h"
#include "tools/PreciseClock.h"

#include <windows.h>

#include <7z.h>
#include <7zAlloc.h>
#include <7zCrc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using brelox::test::preciseNow;

constexpr std::size_t PayloadChunk = std::size_t{8} << 20;

// An ILookInStream over the payload in memory: Look hands out the memory itself, so nothing is
// copied on the way to the decoder. One per thread: each holds its own position.
struct MemoryLookStream {
    ILookInStream vt;
    const Byte* data;
    std::size_t size;
    std::size_t position;
};

MemoryLookStream* streamOf(ILookInStreamPtr p)
{
    // vt is the first member: the SDK hands back the address of the structure.
    return reinterpret_cast<MemoryLookStream*>(const_cast<ILookInStream*>(p));
}

SRes memoryLook(ILookInStreamPtr p, const void** buffer, size_t* size)
{
    MemoryLookStream* stream = streamOf(p);
    *size = std::min(*size, stream->size - stream->position);
    *buffer = stream->data + stream->position;
    return SZ_OK;
}

SRes memorySkip(ILookInStreamPtr p, size_t offset)
{
    MemoryLookStream* stream = streamOf(p);
    stream->position += std::min(offset, stream->size - stream->position);
    return SZ_OK;
}

SRes memoryRead(ILookInStreamPtr p, void* buffer, size_t* size)
{
    MemoryLookStream* stream = streamOf(p);
    *size = std::min(*size, stream->size - stream->position);
    std::memcpy(buffer, stream->data + stream->position, *size);
    stream->position += *size;
    return SZ_OK;
}

SRes memorySeek(ILookInStreamPtr p, Int64* position, ESzSeek origin)
{
    MemoryLookStream* stream = streamOf(p);
    Int64 base = 0;
    if (origin == SZ_SEEK_CUR)
        base = static_cast<Int64>(stream->position);
    else if (origin == SZ_SEEK_END)
        base = static_cast<Int64>(stream->size);
    const Int64 target = base + *position;
    if (target < 0 || target > static_cast<Int64>(stream->size))
        return SZ_ERROR_READ;
    stream->position = static_cast<std::size_t>(target);
    *position = target;
    return SZ_OK;
}

MemoryLookStream memoryStream(const brelox::bench::Resource& payload)
{
    return MemoryLookStream{{memoryLook, memorySkip, memoryRead, memorySeek}, payload.data, payload.size, 0};
}

ISzAlloc mainAlloc{SzAlloc, SzFree};
ISzAlloc tempAlloc{SzAllocTemp, SzFreeTemp};

// The archive's database, read once and then only read by every thread.
class Database {
public:
    explicit Database(const brelox::bench::Resource& payload)
    {
        SzArEx_Init(&database_);
        MemoryLookStream stream = memoryStream(payload);
        if (SzArEx_Open(&database_, &stream.vt, &mainAlloc, &tempAlloc) != SZ_OK)
            throw std::runtime_error("cannot read the payload");
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() { SzArEx_Free(&database_, &mainAlloc); }

    const CSzArEx& get() const noexcept { return database_; }

    std::wstring name(UInt32 index) const
    {
        std::vector<UInt16> buffer(SzArEx_GetFileNameUtf16(&database_, index, nullptr));
        (void)SzArEx_GetFileNameUtf16(&database_, index, buffer.data());
        return std::wstring(buffer.begin(), buffer.end() - 1);
    }

private:
    CSzArEx database_{};
};

// A solid block holding front-end files, and which of its entries are theirs, in archive order.
struct Block {
    UInt64 unpackedSize = 0;
    std::vector<UInt32> entries;
};

// The front-end's blocks, largest first, so that the longest decoding starts at once. Empty
// files belong to no block and are written here.
std::vector<Block> frontEndBlocks(const Database& database, const std::wstring& destination)
{
    const CSzArEx& archive = database.get();
    const brelox::FrontEndNameSet wanted = brelox::frontEndNameSet();
    std::map<UInt32, Block> byFolder;
    for (UInt32 index = 0; index < archive.NumFiles; ++index) {
        if (SzArEx_IsDir(&archive, index))
            continue;
        const std::wstring name = database.name(index);
        if (wanted.count(brelox::lowercased(name)) == 0)
            continue;
        const UInt32 folder = archive.FileToFolder[index];
        if (folder == static_cast<UInt32>(-1)) {
            brelox::bench::writeEntry(destination, name, nullptr, 0);
            continue;
        }
        Block& block = byFolder[folder];
        block.unpackedSize = SzAr_GetFolderUnpackSize(&archive.db, folder);
        block.entries.push_back(index);
    }
    std::vector<Block> blocks;
    for (auto& [folder, block] : byFolder)
        blocks.push_back(std::move(block));
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const Block& a, const Block& b) { return a.unpackedSize > b.unpackedSize; });
    return blocks;
}

// Decodes blocks taken from the shared counter until none is left, each into its own buffer.
void decodeBlocks(const Database& database, const brelox::bench::Resource& payload, const std::vector<Block>& blocks,
                  std::atomic<std::size_t>& next, std::atomic<bool>& failed, const std::wstring& destination)
{
    MemoryLookStream stream = memoryStream(payload);
    UInt32 cachedBlock = 0xFFFFFFFF;
    Byte* buffer = nullptr;
    std::size_t bufferSize = 0;
    try {
        for (std::size_t taken = next++; taken < blocks.size() && !failed; taken = next++) {
            for (const UInt32 entry : blocks[taken].entries) {
                std::size_t offset = 0;
                std::size_t size = 0;
                if (SzArEx_Extract(&database.get(), &stream.vt, entry, &cachedBlock, &buffer, &bufferSize, &offset,
                                   &size, &mainAlloc, &tempAlloc)
                    != SZ_OK)
                    throw std::runtime_error("cannot decode an entry");
                brelox::bench::writeEntry(destination, database.name(entry), buffer + offset, size);
            }
            // The block is done: its buffer goes before the next one is decoded.
            ISzAlloc_Free(&mainAlloc, buffer);
            buffer = nullptr;
            bufferSize = 0;
            cachedBlock = 0xFFFFFFFF;
        }
    } catch (const std::exception&) {
        failed = true;
    }
    ISzAlloc_Free(&mainAlloc, buffer);
}

unsigned logicalProcessors()
{
    const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count == 0 ? 1 : count;
}

// Writes the payload file and the front-end's files into the directory; false when one failed.
bool writeFiles(const brelox::bench::Resource& payload, const std::wstring& directory, brelox::bench::Phases& phases)
{
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        try {
            brelox::bench::writeWhole(directory + brelox::PayloadArchiveName, payload.data, payload.size, PayloadChunk);
        } catch (const std::exception&) {
            failed = true;
        }
        phases.exported = preciseNow();
    });
    try {
        const Database database(payload);
        phases.opened = preciseNow();
        const std::vector<Block> blocks = frontEndBlocks(database, directory);
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> decoders;
        const std::size_t threads = std::min<std::size_t>(blocks.size(), logicalProcessors());
        for (std::size_t index = 0; index < threads; ++index)
            decoders.emplace_back([&] { decodeBlocks(database, payload, blocks, next, failed, directory); });
        for (std::thread& decoder : decoders)
            decoder.join();
    } catch (const std::exception&) {
        failed = true;
    }
    writer.join();
    return !failed;
}

// The work on a thread of its own while the main thread shows the blank window and serves its
// messages until the work is done.
bool writeFilesBesideAWindow(HINSTANCE instance, const brelox::bench::Resource& payload, const std::wstring& directory,
                             brelox::bench::Phases& phases)
{
    const brelox::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done)
        return false;
    bool written = false;
    std::thread work([&] {
        written = writeFiles(payload, directory, phases);
        (void)SetEvent(done.get());
    });
    try {
        const brelox::bench::BlankWindow window(instance);
        const HANDLE waited = done.get();
        while (MsgWaitForMultipleObjects(1, &waited, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                (void)DispatchMessageW(&message);
        }
    } catch (const std::exception&) {
        work.join();
        return false;
    }
    work.join();
    return written;
}

} // namespace

// "/window" on the command line: B‖′, the same work beside a blank window of the splash's size.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int)
{
    brelox::bench::Phases phases;
    phases.entered = preciseNow();
    try {
        // Once, before any thread: every decoder reads the table.
        CrcGenerateTable();
        const brelox::bench::WorkDirectory work;
        const brelox::bench::Resource payload = brelox::bench::payloadResource();
        const bool withWindow = std::wstring(commandLine).find(L"/window") != std::wstring::npos;
        if (!(withWindow ? writeFilesBesideAWindow(instance, payload, work.path(), phases)
                         : writeFiles(payload, work.path(), phases)))
            return 2;
        phases.extracted = preciseNow();
        const DWORD exitCode = brelox::bench::runFrontEnd(work.path(), phases);
        brelox::bench::writeReport(phases);
        return static_cast<int>(exitCode);
    } catch (const std::exception&) {
        return 2;
    }
}
