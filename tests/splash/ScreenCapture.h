#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace brelox {

// Pixels as COLORREF values, top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;

    Image() = default;
    Image(int imageWidth, int imageHeight, COLORREF fill = RGB(0, 0, 0))
        : width(imageWidth), height(imageHeight), pixels(static_cast<size_t>(imageWidth) * imageHeight, fill)
    {
    }

    COLORREF at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    void set(int x, int y, COLORREF colour) { pixels[static_cast<size_t>(y) * width + x] = colour; }
};

// What the virtual display shows in `area` (screen coordinates), read through the screen DC.
Image captureScreen(const RECT& area);

// The whole primary screen.
RECT screenRect();

// The part of `area` that lies on the primary screen.
RECT onScreen(const RECT& area);

// Gives the display a moment to catch up between two captures: the thread looks at its
// message queue, where posted messages stay, and waits up to 10 ms for new input.
void letScreenCatchUp();

// How a BMP file stores its pixels: 24 or 32 bits each (the fourth byte 0, as most tools
// write it), rows from the bottom up (the usual way) or, with a negative height, top down.
struct BmpLayout {
    int bitsPerPixel = 24;
    bool topDown = false;
};

// A BMP file of the image, by default 24-bit bottom-up: the format every viewer shows.
void writeBmp(const std::wstring& path, const Image& image, BmpLayout layout = {});

} // namespace brelox
