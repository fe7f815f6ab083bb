#pragma once

#include "extraction/ArchiveReader.h"
#include "extraction/MemoryInStream.h"

#include <7z.h>
#include <7zAlloc.h>
#include <7zFile.h>

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace brelox {

inline constexpr std::size_t LookBufferSize = std::size_t{1} << 18;

// The LZMA SDK objects of one open archive. The look-ahead reader points at the file stream
// and at lookBuffer inside this block, so the block never moves once it exists. An archive
// opened on memory uses memoryStream instead of the two file streams; input is the one in use.
struct ArchiveReader::State {
    CFileInStream fileStream;
    CLookToRead2 lookStream;
    MemoryInStream memoryStream;
    ILookInStream* input = nullptr;
    const void* memory = nullptr; // the archive's bytes, for an archive opened on memory
    std::size_t memorySize = 0;
    CSzArEx database;
    ISzAlloc mainAlloc;
    ISzAlloc tempAlloc;
    Byte lookBuffer[LookBufferSize];
    std::vector<std::wstring> entryNames;

    // Every field starts in the state its release accepts (no file handle, an empty
    // database), so a half-done opening is released by the same path as a complete one.
    State() noexcept
        : fileStream{}, lookStream{}, database{}, mainAlloc{SzAlloc, SzFree}, tempAlloc{SzAllocTemp, SzFreeTemp}
    {
        File_Construct(&fileStream.file);
        SzArEx_Init(&database);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

} // namespace brelox
