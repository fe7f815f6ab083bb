#pragma once

#include <windows.h>

#include <array>

namespace brelox {

constexpr COLORREF BorderColour = RGB(214, 214, 214);
constexpr COLORREF TrackColour = RGB(221, 221, 221);
constexpr COLORREF BlockColour = RGB(66, 68, 87);

constexpr int MarqueeBlockWidth = 250;
constexpr int MarqueeStep = 4;
// The block runs on past the right end of the window by half its width before it wraps.
constexpr int MarqueeOvershoot = 125;
constexpr int MarqueeRestart = -MarqueeBlockWidth;
constexpr int BarHeight = 12;

// A rectangle in window pixels; right and bottom are exclusive.
struct PixelRect {
    int left;
    int top;
    int right;
    int bottom;

    constexpr bool empty() const noexcept { return left >= right || top >= bottom; }
};

constexpr bool operator==(const PixelRect& a, const PixelRect& b) noexcept
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

struct SplashPlacement {
    int windowX;
    int windowY;
    int windowWidth;
    int windowHeight;
};

// The window frames the bitmap with a 1-pixel border and leaves room for the bar below it;
// it is centred on the whole primary screen, the task bar not taken into account. Division
// truncates toward zero, so a window 3 pixels wider than the screen starts at x = -1.
constexpr SplashPlacement placeSplash(int bitmapWidth, int bitmapHeight, int screenWidth,
                                      int screenHeight) noexcept
{
    const int windowWidth = bitmapWidth + 2;
    const int windowHeight = bitmapHeight + 64;
    return {(screenWidth - windowWidth) / 2, (screenHeight - windowHeight) / 2, windowWidth,
            windowHeight};
}

// The wrap is measured against the window width, not the bitmap width.
constexpr int nextMarqueePos(int marqueePos, int windowWidth) noexcept
{
    const int moved = marqueePos + MarqueeStep;
    return moved > windowWidth + MarqueeOvershoot ? MarqueeRestart : moved;
}

// The bar lies directly under the bitmap and is exactly as wide as it.
constexpr PixelRect barBand(int bitmapWidth, int bitmapHeight) noexcept
{
    return {1, bitmapHeight + 1, bitmapWidth + 1, bitmapHeight + 1 + BarHeight};
}

// The block as the bar shows it: empty when it lies wholly outside the bar.
constexpr PixelRect visibleBlock(int marqueePos, int bitmapWidth, int bitmapHeight) noexcept
{
    const PixelRect bar = barBand(bitmapWidth, bitmapHeight);
    const int blockLeft = marqueePos + 1;
    const int blockRight = marqueePos + 1 + MarqueeBlockWidth;
    return {blockLeft > bar.left ? blockLeft : bar.left, bar.top,
            blockRight < bar.right ? blockRight : bar.right, bar.bottom};
}

enum class BarPaint { Track, Block };

struct BarFill {
    PixelRect rect;
    BarPaint paint;
};

// The rectangles that draw the bar, in drawing order: the track left of the block, the
// block, the track right of it; only the track when no block is visible.
struct BarFills {
    std::array<BarFill, 3> fills{};
    int count = 0;

    constexpr void add(const PixelRect& rect, BarPaint paint) noexcept { fills[count++] = {rect, paint}; }
};

constexpr BarFills barFills(int marqueePos, int bitmapWidth, int bitmapHeight) noexcept
{
    const PixelRect bar = barBand(bitmapWidth, bitmapHeight);
    const PixelRect block = visibleBlock(marqueePos, bitmapWidth, bitmapHeight);
    BarFills result;
    if (block.empty()) {
        result.add(bar, BarPaint::Track);
        return result;
    }
    if (block.left > bar.left)
        result.add({bar.left, bar.top, block.left, bar.bottom}, BarPaint::Track);
    result.add(block, BarPaint::Block);
    if (block.right < bar.right)
        result.add({block.right, bar.top, bar.right, bar.bottom}, BarPaint::Track);
    return result;
}

} // namespace brelox
