// A top-down bitmap is made from the file's own bytes: every header size, mask layout, pixel
// offset and cut of the file either gives the right bitmap or none, and nothing past the file's
// last byte is read. The bytes end right before a guard page: a read past them faults once and
// takes the page's guard away, which the test reads back, so that a read is seen even where the
// system catches the fault itself (Wine's CreateDIBSection does).
#include "splash/BitmapFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace brelox {
namespace {

constexpr std::size_t Page = 4096;

// Bytes that end where a guard page begins.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::string& bytes)
    {
        const std::size_t pages = (bytes.size() + Page - 1) / Page + 1;
        base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, pages * Page, MEM_RESERVE | MEM_COMMIT,
                                                         PAGE_READWRITE));
        if (base_ == nullptr)
            return;
        guard_ = base_ + (pages - 1) * Page;
        DWORD previous = 0;
        guarded_ = VirtualProtect(guard_, Page, PAGE_READONLY | PAGE_GUARD, &previous) != 0;
        data_ = base_ + (pages - 1) * Page - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    ~GuardedBytes()
    {
        if (base_ != nullptr)
            (void)VirtualFree(base_, 0, MEM_RELEASE);
    }

    bool ready() const noexcept { return guarded_; }
    // Whether anything touched the page past the bytes.
    bool readPast() const noexcept
    {
        MEMORY_BASIC_INFORMATION page{};
        return VirtualQuery(guard_, &page, sizeof page) != sizeof page || (page.Protect & PAGE_GUARD) == 0;
    }
    const unsigned char* data() const noexcept { return data_; }

private:
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
    unsigned char* guard_ = nullptr;
    bool guarded_ = false;
};

template <typename Field>
void put(std::string& bytes, std::size_t offset, Field value)
{
    if (offset + sizeof value <= bytes.size())
        std::memcpy(&bytes[offset], &value, sizeof value);
}

enum class PixelsAt { InsideHeader, AtHeaderEnd, AfterAGap };

// A 32-bit bitmap 1 pixel wide and 2 high, rows top-down, as a writer would lay it out: the
// file header, a header of `headerSize` bytes (12 bytes holds only its start; 52 and more hold
// the masks), the masks after a 40-byte header with BI_BITFIELDS, then the pixels.
struct TopDownFile {
    std::string bytes;
    std::size_t headerEnd; // the header's, and the masks' after a 40-byte header
    std::size_t pixelsAt;
    std::string pixels;
};

TopDownFile topDownFile(DWORD headerSize, DWORD compression, PixelsAt place)
{
    constexpr std::size_t Info = sizeof(BITMAPFILEHEADER);
    TopDownFile file;
    file.pixels = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    const bool masksAfterHeader = compression == BI_BITFIELDS && headerSize == sizeof(BITMAPINFOHEADER);
    file.headerEnd = Info + headerSize + (masksAfterHeader ? 12 : 0);
    file.pixelsAt = place == PixelsAt::InsideHeader ? file.headerEnd - 12
                    : place == PixelsAt::AtHeaderEnd ? file.headerEnd
                                                     : file.headerEnd + 8;
    // Inside the header only by what the file header says: the pixels still follow it.
    const std::size_t pixelsPlaced = std::max(file.headerEnd, file.pixelsAt);
    std::string& bytes = file.bytes;
    bytes.assign(pixelsPlaced, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    put<DWORD>(bytes, 2, static_cast<DWORD>(pixelsPlaced + file.pixels.size()));
    put<DWORD>(bytes, 10, static_cast<DWORD>(file.pixelsAt));
    std::string header(std::max<std::size_t>(headerSize, 52) + 12, '\0');
    put<DWORD>(header, 0, headerSize);
    put<LONG>(header, 4, 1);
    put<LONG>(header, 8, -2);
    put<WORD>(header, 12, 1);
    put<WORD>(header, 14, 32);
    put<DWORD>(header, 16, compression);
    put<DWORD>(header, 20, static_cast<DWORD>(file.pixels.size()));
    put<DWORD>(header, 40, 0x00FF0000);
    put<DWORD>(header, 44, 0x0000FF00);
    put<DWORD>(header, 48, 0x000000FF);
    // The masks right after a header of 40 bytes; inside one of 52 and more.
    const std::size_t written = headerSize + (masksAfterHeader ? 12 : 0);
    bytes.replace(Info, written, header, 0, written);
    bytes += file.pixels;
    return file;
}

bool isWindowsHeaderSize(DWORD size)
{
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

TEST(TopDownBitmap, EveryHeaderLayoutAndCutLoadsRightOrIsRefusedWithoutReadingPastTheFile)
{
    const DWORD headerSizes[] = {12, 39, 40, 41, 44, 51, 52, 56, 64, 108, 124, 200};
    const std::pair<DWORD, const char*> compressions[] = {{BI_RGB, "BI_RGB"}, {BI_BITFIELDS, "BI_BITFIELDS"}};
    const std::pair<PixelsAt, const char*> places[] = {{PixelsAt::InsideHeader, "pixels inside the header"},
                                                       {PixelsAt::AtHeaderEnd, "pixels at the header's end"},
                                                       {PixelsAt::AfterAGap, "pixels after a gap"}};
    int loaded = 0;
    for (const DWORD headerSize : headerSizes) {
        for (const auto& [compression, compressionName] : compressions) {
            for (const auto& [place, placeName] : places) {
                const TopDownFile file = topDownFile(headerSize, compression, place);
                const std::size_t full = file.bytes.size();
                // Cut at the end of the file header, the header, the masks, before the pixels,
                // after a row, one byte short; and not at all.
                const std::size_t cuts[] = {sizeof(BITMAPFILEHEADER), sizeof(BITMAPFILEHEADER) + headerSize,
                                            file.headerEnd, file.pixelsAt, file.pixelsAt + 4, full - 1, full};
                for (const std::size_t cut : cuts) {
                    if (cut > full)
                        continue;
                    SCOPED_TRACE("header of " + std::to_string(headerSize) + " bytes, " + compressionName + ", "
                                 + placeName + ", " + std::to_string(cut) + " of " + std::to_string(full)
                                 + " bytes");
                    const GuardedBytes guarded(file.bytes.substr(0, cut));
                    ASSERT_TRUE(guarded.ready());
                    const UniqueGdiObject bitmap = topDownBitmap(guarded.data(), cut);
                    const bool valid = cut == full && isWindowsHeaderSize(headerSize) && place != PixelsAt::InsideHeader;
                    EXPECT_FALSE(guarded.readPast()) << "read past the file's last byte";
                    EXPECT_EQ(static_cast<bool>(bitmap), valid);
                    if (!bitmap || !valid)
                        continue;
                    ++loaded;
                    DIBSECTION section{};
                    ASSERT_EQ(GetObjectW(bitmap.get(), sizeof section, &section), static_cast<int>(sizeof section));
                    EXPECT_EQ(section.dsBm.bmWidth, 1);
                    EXPECT_EQ(section.dsBm.bmHeight, 2);
                    ASSERT_NE(section.dsBm.bmBits, nullptr);
                    EXPECT_EQ(std::string(static_cast<const char*>(section.dsBm.bmBits), file.pixels.size()),
                              file.pixels);
                }
            }
        }
    }
    EXPECT_EQ(loaded, 5 * 2 * 2) << "every Windows header, with both compressions, with the pixels at or after its end";
}

} // namespace
} // namespace brelox
