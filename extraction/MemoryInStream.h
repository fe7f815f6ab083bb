#pragma once

#include <7zTypes.h>

#include <atomic>
#include <cstddef>

namespace brelox {

// The LZMA SDK's look-ahead stream over bytes already in memory (the archive as the image
// maps it): Look hands out pointers into those bytes, nothing is copied. Each decoding thread
// owns one, positioned independently.
//
// The decoders ask for up to 256 KiB per Look and decode all of it before asking again. Each
// Look here hands out at most MaxLook bytes and first tests the stop flag, so a block in the
// middle of decoding notices a stop after at most that much more input.
class MemoryInStream {
public:
    static constexpr std::size_t MaxLook = std::size_t{64} << 10;

    MemoryInStream() noexcept : MemoryInStream(nullptr, 0, nullptr) {}
    // stop may be null; once it reads true, every call fails with SZ_ERROR_PROGRESS.
    MemoryInStream(const void* data, std::size_t size, const std::atomic<bool>* stop) noexcept;

    ILookInStream* get() noexcept { return &vt_; }

private:
    static SRes look(ILookInStreamPtr stream, const void** buffer, std::size_t* size) noexcept;
    static SRes skip(ILookInStreamPtr stream, std::size_t offset) noexcept;
    static SRes read(ILookInStreamPtr stream, void* buffer, std::size_t* size) noexcept;
    static SRes seek(ILookInStreamPtr stream, Int64* position, ESzSeek origin) noexcept;
    static MemoryInStream& self(ILookInStreamPtr stream) noexcept;
    bool stopped() const noexcept;
    std::size_t remaining() const noexcept { return size_ - position_; }

    ILookInStream vt_; // first: the SDK hands back its address
    const Byte* data_;
    std::size_t size_;
    std::size_t position_;
    const std::atomic<bool>* stop_;
};

} // namespace brelox
