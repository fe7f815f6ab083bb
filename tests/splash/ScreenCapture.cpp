/*
 * Grabs part of the screen into an Image and writes an Image out as a BMP file. Pixels come from
 * the screen DC through a 32-bit DIB section and are turned into COLORREF values, top row first,
 * the order writeBmp reads them in. Failures are thrown as std::runtime_error, and nothing is kept
 * between calls.
 */
#include "tests/splash/ScreenCapture.h"

#include "common/UniqueResource.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace brelox {

namespace {

// Lowest byte first: 54 over 4 bytes becomes 54, 0, 0, 0. A count above 4 would shift the 32-bit
// value by its full width, which is undefined.
void putLittleEndian(std::vector<unsigned char>& out, std::uint32_t value, int bytes)
{
    for (int index = 0; index < bytes; ++index)
        out.push_back(static_cast<unsigned char>(value >> (8 * index)));
}

} // namespace

RECT screenRect()
{
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

RECT onScreen(const RECT& area)
{
    const RECT screen = screenRect();
    // Without an overlap IntersectRect leaves this empty, and captureScreen throws on an empty
    // area, so callers test for it first.
    RECT visible{};
    (void)IntersectRect(&visible, &area, &screen);
    return visible;
}

Image captureScreen(const RECT& area)
{
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0)
        throw std::runtime_error("empty capture area");

    const ScopedWindowDc screen(nullptr);
    if (!screen)
        throw std::runtime_error("GetDC of the screen failed");
    const UniqueMemoryDc memoryDc(CreateCompatibleDC(screen.get()));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // The negative height puts the top row first in memory, so the copy below can use one index
    // for both buffers.
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel rows need no padding, so the section is one unbroken run of width *
    // height values.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const UniqueGdiObject section(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!memoryDc || !section || bits == nullptr)
        throw std::runtime_error("cannot make a capture bitmap");

    {
        const ScopedSelection selected(memoryDc.get(), section.get());
        if (!BitBlt(memoryDc.get(), 0, 0, width, height, screen.get(), area.left, area.top, SRCCOPY))
            throw std::runtime_error("BitBlt from the screen failed");
        (void)GdiFlush();
    }

    Image image(width, height);
    // GDI may batch drawing, so these bits are read only after the GdiFlush above.
    const auto* source = static_cast<const std::uint32_t*>(bits);
    for (size_t index = 0; index < image.pixels.size(); ++index) {
        const std::uint32_t bgrx = source[index];
        // The DIB holds 0x00RRGGBB but COLORREF 0x00BBGGRR: 0x00FF8000 becomes RGB(255, 128, 0),
        // stored as 0x000080FF.
        image.pixels[index] = RGB((bgrx >> 16) & 0xFF, (bgrx >> 8) & 0xFF, bgrx & 0xFF);
    }
    return image;
}

void letScreenCatchUp()
{
    // Peeking marks queued messages as seen, so the wait ends early only for input that arrives
    // later.
    MSG message;
    (void)PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    (void)MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
}

void writeBmp(const std::wstring& path, const Image& image, BmpLayout layout)
{
    const std::uint32_t bytesPerPixel = static_cast<std::uint32_t>(layout.bitsPerPixel) / 8;
    // BMP rows fill whole 4-byte units: 3 pixels at 24 bits take 9 bytes, padded to 12.
    const std::uint32_t rowSize = (static_cast<std::uint32_t>(image.width) * bytesPerPixel + 3) / 4 * 4;
    const std::uint32_t dataSize = rowSize * static_cast<std::uint32_t>(image.height);
    const std::int32_t height = layout.topDown ? -image.height : image.height;
    std::vector<unsigned char> file;
    file.push_back('B');
    file.push_back('M');
    putLittleEndian(file, 14 + 40 + dataSize, 4);
    putLittleEndian(file, 0, 4);
    putLittleEndian(file, 14 + 40, 4);
    putLittleEndian(file, 40, 4);
    putLittleEndian(file, static_cast<std::uint32_t>(image.width), 4);
    putLittleEndian(file, static_cast<std::uint32_t>(height), 4);
    putLittleEndian(file, 1, 2);
    putLittleEndian(file, static_cast<std::uint32_t>(layout.bitsPerPixel), 2);
    putLittleEndian(file, BI_RGB, 4);
    putLittleEndian(file, dataSize, 4);
    putLittleEndian(file, 2835, 4);
    putLittleEndian(file, 2835, 4);
    putLittleEndian(file, 0, 4);
    putLittleEndian(file, 0, 4);
    for (int row = 0; row < image.height; ++row) {
        // Bottom-up files start with the last row: for height 81, row 0 takes y = 80.
        const int y = layout.topDown ? row : image.height - 1 - row;
        const size_t rowStart = file.size();
        for (int x = 0; x < image.width; ++x) {
            const COLORREF colour = image.at(x, y);
            file.push_back(GetBValue(colour));
            file.push_back(GetGValue(colour));
            file.push_back(GetRValue(colour));
            if (bytesPerPixel == 4)
                file.push_back(0);
        }
        file.resize(rowStart + rowSize, 0);
    }

    const UniqueStdioFile out(_wfopen(path.c_str(), L"wb"));
    if (!out || std::fwrite(file.data(), 1, file.size(), out.get()) != file.size())
        throw std::runtime_error("cannot write the BMP file");
}

} // namespace brelox
