#include "splash/BitmapFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brelox {

namespace {

constexpr size_t FileHeaderSize = sizeof(BITMAPFILEHEADER);
constexpr DWORD LargestRead = 4u << 20;

template <typename Field>
Field readField(const unsigned char* data, size_t offset) noexcept
{
    Field value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

// Up to `count` bytes from the file's start; fewer when the file is shorter, none when it
// cannot be read, error then holding why.
std::vector<unsigned char> readStart(const std::wstring& path, std::uint64_t count, DWORD& error)
{
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size)) {
        error = GetLastError();
        return {};
    }
    const std::uint64_t wanted = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(size.QuadPart));
    if (wanted > SIZE_MAX / 2) {
        error = ERROR_FILE_TOO_LARGE;
        return {};
    }
    std::vector<unsigned char> data(static_cast<size_t>(wanted));
    size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, LargestRead));
        DWORD read = 0;
        if (!ReadFile(file.get(), data.data() + done, chunk, &read, nullptr)) {
            error = GetLastError();
            return {};
        }
        // The file was cut short after its size was read.
        if (read == 0) {
            error = ERROR_HANDLE_EOF;
            return {};
        }
        done += read;
    }
    return data;
}

// A core header (12 bytes) has unsigned dimensions: only the later headers can be top-down.
// Any of those with a negative height is read here, so that a header this code refuses is
// refused, not shown black by Wine's LoadImageW.
bool storedTopDown(const std::vector<unsigned char>& file) noexcept
{
    constexpr size_t HeightEnd = FileHeaderSize + offsetof(BITMAPINFOHEADER, biHeight) + sizeof(LONG);
    if (file.size() < HeightEnd || file[0] != 'B' || file[1] != 'M')
        return false;
    return readField<DWORD>(file.data(), FileHeaderSize) > sizeof(BITMAPCOREHEADER)
           && readField<LONG>(file.data(), FileHeaderSize + offsetof(BITMAPINFOHEADER, biHeight)) < 0;
}

// BITMAPINFOHEADER, the two later headers with the colour masks inside (52 and 56 bytes, no
// type of their own), BITMAPV4HEADER and BITMAPV5HEADER.
bool isInfoHeaderSize(DWORD size) noexcept
{
    return size == sizeof(BITMAPINFOHEADER) || size == 52 || size == 56 || size == sizeof(BITMAPV4HEADER)
           || size == sizeof(BITMAPV5HEADER);
}

// GDI takes the three BI_BITFIELDS masks from right after the 40 bytes of BITMAPINFOHEADER
// whatever the header's size, and the colour table from right after the header.
constexpr std::uint64_t MasksEnd = sizeof(BITMAPINFOHEADER) + 3 * sizeof(DWORD);

// PROFILE_LINKED ('LINK') and PROFILE_EMBEDDED ('MBED'), written out: the headers spell them as
// multi-character constants.
constexpr DWORD ProfileLinked = 0x4C494E4B;
constexpr DWORD ProfileEmbedded = 0x4D424544;

} // namespace

UniqueGdiObject topDownBitmap(const unsigned char* file, std::size_t size)
{
    const size_t info = FileHeaderSize;
    if (size < info + sizeof(DWORD) || file[0] != 'B' || file[1] != 'M')
        return UniqueGdiObject();
    // One copy of the header, zero beyond its own size: every decision below is made from it.
    const DWORD headerSize = readField<DWORD>(file, info);
    if (!isInfoHeaderSize(headerSize) || size - info < headerSize)
        return UniqueGdiObject();
    BITMAPV5HEADER header{};
    std::memcpy(&header, file + info, headerSize);
    header.bV5Size = headerSize;
    if (header.bV5Width <= 0 || header.bV5Height >= 0 || header.bV5Planes != 1)
        return UniqueGdiObject();
    const unsigned bits = header.bV5BitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return UniqueGdiObject();
    // Windows allows top-down rows only uncompressed; masks only for 16 and 32 bits.
    const bool masked = header.bV5Compression == BI_BITFIELDS;
    if (header.bV5Compression != BI_RGB && !(masked && (bits == 16 || bits == 32)))
        return UniqueGdiObject();
    // A colour profile would be read from wherever its offset points.
    if (headerSize == sizeof(BITMAPV5HEADER) && (header.bV5CSType == ProfileLinked || header.bV5CSType == ProfileEmbedded))
        return UniqueGdiObject();
    const std::uint64_t colours = header.bV5ClrUsed != 0 ? header.bV5ClrUsed : (bits <= 8 ? 1u << bits : 0u);
    const std::uint64_t tableAt = info + (masked ? std::max<std::uint64_t>(headerSize, MasksEnd) : headerSize);
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(header.bV5Width) * bits + 31) / 32 * 4;
    const std::uint64_t rows = static_cast<std::uint64_t>(-static_cast<std::int64_t>(header.bV5Height));
    const std::uint64_t pixelsAt = readField<DWORD>(file, offsetof(BITMAPFILEHEADER, bfOffBits));
    // Divided rather than multiplied: a forged width and height must not wrap around.
    if (tableAt + colours * sizeof(RGBQUAD) > pixelsAt || pixelsAt > size || rows > (size - pixelsAt) / rowBytes)
        return UniqueGdiObject();
    const std::uint64_t pixelBytes = rowBytes * rows;

    void* pixels = nullptr;
    UniqueGdiObject section(CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(file + info),
                                             DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (!section || pixels == nullptr)
        return UniqueGdiObject();
    // The section's own idea of its size, not ours, bounds the copy into it.
    DIBSECTION made{};
    if (GetObjectW(section.get(), sizeof made, &made) != sizeof made || made.dsBm.bmBits != pixels
        || static_cast<std::uint64_t>(made.dsBm.bmWidthBytes) * static_cast<std::uint64_t>(made.dsBm.bmHeight)
               < pixelBytes)
        return UniqueGdiObject();
    std::memcpy(pixels, file + pixelsAt, static_cast<size_t>(pixelBytes));
    return section;
}

// LoadImageW reads every kind of bitmap file, but Wine's shows a top-down one (a negative
// height, which several image tools write) black. CreateDIBSection takes either row order on
// Windows and Wine alike, so a top-down file is made into a bitmap here from its own bytes.
// The file is read once, and what is decided is decided from those bytes.
UniqueGdiObject loadBitmapFile(const std::wstring& path, DWORD* readError)
{
    DWORD error = 0;
    const std::vector<unsigned char> file = readStart(path, UINT64_MAX, error);
    UniqueGdiObject bitmap = storedTopDown(file)
                                 ? topDownBitmap(file.data(), file.size())
                                 : UniqueGdiObject(LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    if (readError != nullptr)
        *readError = bitmap ? 0 : error;
    return bitmap;
}

} // namespace brelox
