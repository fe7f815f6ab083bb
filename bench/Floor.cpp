// The benchmark's floor: the least a program carrying the payload must do before it can start
// the front-end. It writes the payload out of its own resource 1 with one write, opens it with
// the LZMA SDK, writes the front-end's files from the decoded blocks (one block cached at a
// time), starts InstallerGUI.exe from its directory and waits for it. No splash, no arguments,
// no message box, nothing but kernel32 and the C runtime: what is left is what the decoder and
// the disk allow.
//   FLOOR_REPORT  path of a text report, one "phase=FILETIME ticks" line each: entered,
//                 exported, opened, extracted, launching
// Exit code: the front-end's, or 2 when a step failed.
#include "bench/FloorSupport.h"
#include "common/FrontEndContract.h"
#include "extraction/FrontEndFiles.h"
#include "extraction/LowercaseName.h"
#include "tools/PreciseClock.h"

#include <windows.h>

#include <7z.h>
#include <7zAlloc.h>
#include <7zCrc.h>
#include <7zFile.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using brelox::test::preciseNow;

// One archive opened with the LZMA SDK the way its sample programs do it.
class Archive {
public:
    explicit Archive(const std::wstring& path)
    {
        File_Construct(&fileStream_.file);
        SzArEx_Init(&database_);
        if (InFile_OpenW(&fileStream_.file, path.c_str()) != 0)
            throw std::runtime_error("cannot open the payload");
        FileInStream_CreateVTable(&fileStream_);
        LookToRead2_CreateVTable(&lookStream_, False);
        lookStream_.realStream = &fileStream_.vt;
        lookStream_.buf = lookBuffer_.get();
        lookStream_.bufSize = LookBufferSize;
        LookToRead2_INIT(&lookStream_);
        CrcGenerateTable();
        if (SzArEx_Open(&database_, &lookStream_.vt, &alloc_, &tempAlloc_) != SZ_OK)
            throw std::runtime_error("cannot read the payload");
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive()
    {
        ISzAlloc_Free(&alloc_, blockBuffer_);
        SzArEx_Free(&database_, &alloc_);
        (void)File_Close(&fileStream_.file);
    }

    UInt32 entryCount() const noexcept { return database_.NumFiles; }

    std::wstring name(UInt32 index)
    {
        const std::size_t length = SzArEx_GetFileNameUtf16(&database_, index, nullptr);
        nameBuffer_.resize(length);
        (void)SzArEx_GetFileNameUtf16(&database_, index, nameBuffer_.data());
        return std::wstring(nameBuffer_.begin(), nameBuffer_.end() - 1);
    }

    bool isDirectory(UInt32 index) const noexcept { return SzArEx_IsDir(&database_, index) != 0; }

    // The entry's bytes inside the cached block, which the SDK replaces when another block is asked for.
    std::pair<const Byte*, std::size_t> data(UInt32 index)
    {
        std::size_t offset = 0;
        std::size_t size = 0;
        if (SzArEx_Extract(&database_, &lookStream_.vt, index, &blockIndex_, &blockBuffer_, &blockBufferSize_, &offset,
                           &size, &alloc_, &tempAlloc_)
            != SZ_OK)
            throw std::runtime_error("cannot decode an entry");
        return {blockBuffer_ + offset, size};
    }

private:
    static constexpr std::size_t LookBufferSize = std::size_t{1} << 18;

    CFileInStream fileStream_{};
    CLookToRead2 lookStream_{};
    CSzArEx database_{};
    ISzAlloc alloc_{SzAlloc, SzFree};
    ISzAlloc tempAlloc_{SzAllocTemp, SzFreeTemp};
    std::unique_ptr<Byte[]> lookBuffer_{new Byte[LookBufferSize]};
    std::vector<UInt16> nameBuffer_;
    UInt32 blockIndex_ = 0xFFFFFFFF;
    Byte* blockBuffer_ = nullptr;
    std::size_t blockBufferSize_ = 0;
};

void extractFrontEnd(Archive& archive, const std::wstring& destination)
{
    const brelox::FrontEndNameSet wanted = brelox::frontEndNameSet();
    for (UInt32 index = 0; index < archive.entryCount(); ++index) {
        if (archive.isDirectory(index))
            continue;
        const std::wstring name = archive.name(index);
        if (wanted.count(brelox::lowercased(name)) == 0)
            continue;
        const auto [bytes, size] = archive.data(index);
        brelox::bench::writeEntry(destination, name, bytes, size);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    brelox::bench::Phases phases;
    phases.entered = preciseNow();
    try {
        const brelox::bench::WorkDirectory work;
        const brelox::bench::Resource payload = brelox::bench::payloadResource();
        brelox::bench::writeWhole(work.path() + brelox::PayloadArchiveName, payload.data, payload.size, payload.size);
        phases.exported = preciseNow();
        {
            Archive archive(work.path() + brelox::PayloadArchiveName);
            phases.opened = preciseNow();
            extractFrontEnd(archive, work.path());
        }
        phases.extracted = preciseNow();
        const DWORD exitCode = brelox::bench::runFrontEnd(work.path(), phases);
        brelox::bench::writeReport(phases);
        return static_cast<int>(exitCode);
    } catch (const std::exception&) {
        return 2;
    }
}
