#include "extraction/MemoryInStream.h"

#include <cstring>
#include <type_traits>

namespace brelox {

MemoryInStream::MemoryInStream(const void* data, std::size_t size, const std::atomic<bool>* stop) noexcept
    : vt_{look, skip, read, seek}, data_(static_cast<const Byte*>(data)), size_(size), position_(0), stop_(stop)
{
}

MemoryInStream& MemoryInStream::self(ILookInStreamPtr stream) noexcept
{
    static_assert(std::is_standard_layout_v<MemoryInStream>, "vt_ must sit at the object's address");
    return *reinterpret_cast<MemoryInStream*>(const_cast<ILookInStream*>(stream));
}

bool MemoryInStream::stopped() const noexcept
{
    return stop_ != nullptr && stop_->load(std::memory_order_relaxed);
}

SRes MemoryInStream::look(ILookInStreamPtr stream, const void** buffer, std::size_t* size) noexcept
{
    MemoryInStream& in = self(stream);
    if (in.stopped()) {
        *size = 0;
        return SZ_ERROR_PROGRESS;
    }
    std::size_t granted = *size < MaxLook ? *size : MaxLook;
    if (granted > in.remaining())
        granted = in.remaining();
    *buffer = in.data_ + in.position_;
    *size = granted;
    return SZ_OK;
}

SRes MemoryInStream::skip(ILookInStreamPtr stream, std::size_t offset) noexcept
{
    MemoryInStream& in = self(stream);
    if (offset > in.remaining())
        return SZ_ERROR_PARAM;
    in.position_ += offset;
    return SZ_OK;
}

SRes MemoryInStream::read(ILookInStreamPtr stream, void* buffer, std::size_t* size) noexcept
{
    MemoryInStream& in = self(stream);
    if (in.stopped()) {
        *size = 0;
        return SZ_ERROR_PROGRESS;
    }
    if (*size > in.remaining())
        *size = in.remaining();
    if (*size != 0)
        std::memcpy(buffer, in.data_ + in.position_, *size);
    in.position_ += *size;
    return SZ_OK;
}

SRes MemoryInStream::seek(ILookInStreamPtr stream, Int64* position, ESzSeek origin) noexcept
{
    MemoryInStream& in = self(stream);
    Int64 base = 0;
    switch (origin) {
    case SZ_SEEK_SET:
        base = 0;
        break;
    case SZ_SEEK_CUR:
        base = static_cast<Int64>(in.position_);
        break;
    case SZ_SEEK_END:
        base = static_cast<Int64>(in.size_);
        break;
    default:
        return SZ_ERROR_PARAM;
    }
    const Int64 target = base + *position;
    // Like a file, a position past the end may be set; reads there find nothing.
    if (target < 0)
        return SZ_ERROR_PARAM;
    in.position_ = static_cast<std::size_t>(target) < in.size_ ? static_cast<std::size_t>(target) : in.size_;
    *position = target;
    return SZ_OK;
}

} // namespace brelox
