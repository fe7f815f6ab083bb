#pragma once

#include <cstddef>
#include <utility>

namespace brelox {

// The most one write call is handed. A single WriteFile of 64 MiB or more fails on network
// drives, and a payload can be hundreds of MiB.
inline constexpr std::size_t MaxWriteChunk = std::size_t{8} << 20;

// Hands data to write(pointer, length) in pieces of at most maxPiece bytes, in order.
// write returns false for a failed or short write; so does this, at once. Before each piece
// keepGoing() is asked; when it says no, this returns true with the rest unwritten.
template <typename Write, typename KeepGoing>
bool writeInChunks(const unsigned char* data, std::size_t size, std::size_t maxPiece, Write&& write, KeepGoing&& keepGoing)
{
    for (std::size_t done = 0; done < size;) {
        if (!keepGoing())
            return true;
        const std::size_t chunk = size - done < maxPiece ? size - done : maxPiece;
        if (!write(data + done, chunk))
            return false;
        done += chunk;
    }
    return true;
}

template <typename Write, typename KeepGoing>
bool writeInChunks(const unsigned char* data, std::size_t size, Write&& write, KeepGoing&& keepGoing)
{
    return writeInChunks(data, size, MaxWriteChunk, std::forward<Write>(write), std::forward<KeepGoing>(keepGoing));
}

} // namespace brelox
