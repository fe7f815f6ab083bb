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
Field readField(const std::vector<unsigned char>& data, size_t offset) noexcept
{
    Field value;
    std::memcpy(&value, data.data() + offset, sizeof value);
    return value;
}

// Up to `count` bytes from the file's start; fewer when the file is shorter, none when it
// cannot be read.
std::vector<unsigned char> readStart(const std::wstring& path, std::uint64_t count)
{
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size))
        return {};
    const std::uint64_t wanted = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(size.QuadPart));
    if (wanted > SIZE_MAX / 2)
        return {};
    std::vector<unsigned char> data(static_cast<size_t>(wanted));
    size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, LargestRead));
        DWORD read = 0;
        if (!ReadFile(file.get(), data.data() + done, chunk, &read, nullptr) || read == 0)
            return {};
        done += read;
    }
    return data;
}

bool isTopDown(const std::vector<unsigned char>& start) noexcept
{
    if (start.size() < FileHeaderSize + sizeof(BITMAPINFOHEADER) || start[0] != 'B' || start[1] != 'M')
        return false;
    // A core header (12 bytes) has unsigned dimensions: only the later headers can be top-down.
    return readField<DWORD>(start, FileHeaderSize) >= sizeof(BITMAPINFOHEADER)
           && readField<LONG>(start, FileHeaderSize + offsetof(BITMAPINFOHEADER, biHeight)) < 0;
}

// A top-down bitmap made from the file's own header, colour table and pixels; empty when they
// do not hold together. Windows allows top-down rows only uncompressed.
UniqueGdiObject topDownSection(const std::vector<unsigned char>& file)
{
    const size_t info = FileHeaderSize;
    // The file is read again whole: it may have changed, or failed to read.
    if (file.size() < info + sizeof(BITMAPINFOHEADER))
        return UniqueGdiObject();
    const DWORD headerSize = readField<DWORD>(file, info);
    BITMAPINFOHEADER header;
    std::memcpy(&header, file.data() + info, sizeof header);
    if (header.biWidth <= 0 || header.biPlanes != 1
        || (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS))
        return UniqueGdiObject();
    const unsigned bits = header.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return UniqueGdiObject();
    const std::uint64_t colours = header.biClrUsed != 0 ? header.biClrUsed : (bits <= 8 ? 1u << bits : 0u);
    const std::uint64_t masks = header.biCompression == BI_BITFIELDS && headerSize == sizeof header ? 12 : 0;
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(header.biWidth) * bits + 31) / 32 * 4;
    const std::uint64_t rows = static_cast<std::uint64_t>(-static_cast<std::int64_t>(header.biHeight));
    const std::uint64_t pixelsAt = readField<DWORD>(file, offsetof(BITMAPFILEHEADER, bfOffBits));
    // Divided rather than multiplied: a forged width and height must not wrap around.
    if (info + headerSize + masks + colours * sizeof(RGBQUAD) > pixelsAt || pixelsAt > file.size()
        || rows > (file.size() - pixelsAt) / rowBytes)
        return UniqueGdiObject();
    const std::uint64_t pixelBytes = rowBytes * rows;

    void* pixels = nullptr;
    UniqueGdiObject section(CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(file.data() + info),
                                             DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (!section || pixels == nullptr)
        return UniqueGdiObject();
    std::memcpy(pixels, file.data() + pixelsAt, static_cast<size_t>(pixelBytes));
    return section;
}

} // namespace

// LoadImageW reads every kind of bitmap file, but Wine's shows a top-down one (a negative
// height, which several image tools write) black. CreateDIBSection takes either row order on
// Windows and Wine alike, so a top-down file is made into a bitmap here from its own bytes.
UniqueGdiObject loadBitmapFile(const std::wstring& path)
{
    const std::vector<unsigned char> start = readStart(path, FileHeaderSize + sizeof(BITMAPINFOHEADER));
    if (!isTopDown(start))
        return UniqueGdiObject(LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    return topDownSection(readStart(path, UINT64_MAX));
}

} // namespace brelox
