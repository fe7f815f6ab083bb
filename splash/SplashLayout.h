#pragma once

#include <windows.h>

#include <array>

namespace brelox {

constexpr COLORREF BorderColour = RGB(214, 214, 214);
constexpr COLORREF TrackColour = RGB(221, 221, 221);
constexpr COLORREF BlockColour = RGB(66, 68, 87);

// The lengths of the layout at 96 DPI, the scale at which the splash was first drawn.
constexpr int BaseDpi = 96;
constexpr int BorderWidth = 1;
constexpr int MarqueeBlockWidth = 250;
constexpr int MarqueeStep = 4;
// The block runs on past the right end of the window by half its width before it wraps.
constexpr int MarqueeOvershoot = 125;
constexpr int BarHeight = 12;
// The white strip between the bar and the bottom border.
constexpr int StripHeight = 50;

// The one rounding rule of the layout: a length of 96 DPI scaled to `dpi` is the nearest
// whole number of pixels, a half rounded up (1.5 pixels become 2, 312.5 become 313). Every
// length of the layout goes through it on its own, so that each comes out as near its true
// size as a pixel allows, and 96 DPI gives the lengths back unchanged.
constexpr int scaleToDpi(int length, int dpi) noexcept
{
    return static_cast<int>((static_cast<long long>(length) * dpi + BaseDpi / 2) / BaseDpi);
}

// The lengths of the layout at one DPI.
struct SplashMetrics {
    int border;
    int barHeight;
    int stripHeight;
    int blockWidth;
    int step;
    int overshoot;
};

constexpr SplashMetrics splashMetrics(int dpi) noexcept
{
    return {scaleToDpi(BorderWidth, dpi),       scaleToDpi(BarHeight, dpi),  scaleToDpi(StripHeight, dpi),
            scaleToDpi(MarqueeBlockWidth, dpi), scaleToDpi(MarqueeStep, dpi), scaleToDpi(MarqueeOvershoot, dpi)};
}

constexpr SplashMetrics BaseMetrics = splashMetrics(BaseDpi);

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

// The window frames the bitmap with the border and leaves room for the bar and the strip
// below it; it is centred on the whole primary screen, the task bar not taken into account.
// Division truncates toward zero, so a window 3 pixels wider than the screen starts at x = -1.
constexpr SplashPlacement placeSplash(int bitmapWidth, int bitmapHeight, int screenWidth, int screenHeight,
                                      const SplashMetrics& metrics = BaseMetrics) noexcept
{
    const int windowWidth = bitmapWidth + 2 * metrics.border;
    const int windowHeight = bitmapHeight + 2 * metrics.border + metrics.barHeight + metrics.stripHeight;
    return {(screenWidth - windowWidth) / 2, (screenHeight - windowHeight) / 2, windowWidth,
            windowHeight};
}

// The wrap is measured against the window width, not the bitmap width.
constexpr int nextMarqueePos(int marqueePos, int windowWidth, const SplashMetrics& metrics = BaseMetrics) noexcept
{
    const int moved = marqueePos + metrics.step;
    return moved > windowWidth + metrics.overshoot ? -metrics.blockWidth : moved;
}

// The bar lies directly under the bitmap and is exactly as wide as it.
constexpr PixelRect barBand(int bitmapWidth, int bitmapHeight, const SplashMetrics& metrics = BaseMetrics) noexcept
{
    return {metrics.border, bitmapHeight + metrics.border, bitmapWidth + metrics.border,
            bitmapHeight + metrics.border + metrics.barHeight};
}

// The block as the bar shows it: empty when it lies wholly outside the bar. Its position
// counts from the bar's left end.
constexpr PixelRect visibleBlock(int marqueePos, int bitmapWidth, int bitmapHeight,
                                 const SplashMetrics& metrics = BaseMetrics) noexcept
{
    const PixelRect bar = barBand(bitmapWidth, bitmapHeight, metrics);
    const int blockLeft = marqueePos + bar.left;
    const int blockRight = blockLeft + metrics.blockWidth;
    return {blockLeft > bar.left ? blockLeft : bar.left, bar.top,
            blockRight < bar.right ? blockRight : bar.right, bar.bottom};
}

// The four sides of the border, each as wide as the border: top, bottom, left, right.
constexpr std::array<PixelRect, 4> borderSides(int windowWidth, int windowHeight,
                                               const SplashMetrics& metrics = BaseMetrics) noexcept
{
    const int b = metrics.border;
    return {{{0, 0, windowWidth, b},
             {0, windowHeight - b, windowWidth, windowHeight},
             {0, 0, b, windowHeight},
             {windowWidth - b, 0, windowWidth, windowHeight}}};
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

constexpr BarFills barFills(int marqueePos, int bitmapWidth, int bitmapHeight,
                            const SplashMetrics& metrics = BaseMetrics) noexcept
{
    const PixelRect bar = barBand(bitmapWidth, bitmapHeight, metrics);
    const PixelRect block = visibleBlock(marqueePos, bitmapWidth, bitmapHeight, metrics);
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
