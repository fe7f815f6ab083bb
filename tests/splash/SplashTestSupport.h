#pragma once

#include "splash/SplashWindow.h"
#include "tests/splash/ScreenCapture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace brelox {

// The colours of the layout, written out here rather than taken from the product.
constexpr COLORREF ExpectedWhite = RGB(255, 255, 255);
constexpr COLORREF ExpectedBorder = RGB(214, 214, 214);
constexpr COLORREF ExpectedTrack = RGB(221, 221, 221);
constexpr COLORREF ExpectedBlock = RGB(66, 68, 87);

// A bitmap whose every pixel differs from its neighbours in both directions, so a shifted,
// flipped or scaled copy shows up.
Image patternBitmap(int width, int height);

// What the whole window must show: the bitmap framed by the border, white below the bar,
// and the block on the columns blockLeft up to blockRight (exclusive; none when empty).
Image expectedSplash(const Image& bitmap, int blockLeft, int blockRight);

// A file in the temporary directory, deleted when the object goes.
class TempFile {
public:
    explicit TempFile(const std::wstring& extension);
    // A ".bmp" file holding bitmap.
    explicit TempFile(const Image& bitmap);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::wstring& path() const noexcept { return path_; }
    void write(const std::string& bytes) const;
    void write(const Image& image) const { writeBmp(path_, image); }

private:
    std::wstring path_;
};

// Loads the bitmap file, creates the window and shows it, as a run outside the silent mode does.
void showSplash(SplashWindow& splash, const std::wstring& bitmapPath);

// Reads the screen until the part of `expected` that lies on it, placed with its top-left
// corner at `origin`, is what the display shows; a bounded number of captures.
::testing::AssertionResult screenShows(POINT origin, const Image& expected);

// As screenShows, but inside `tolerant` (a rectangle of `expected`) each colour channel may
// differ from the expected one by up to `tolerance`: for pixels that a filter computed.
::testing::AssertionResult screenShowsNearly(POINT origin, const Image& expected, const RECT& tolerant,
                                             int tolerance);

// Reads `area` of the screen until it equals `expected` (an earlier capture of it).
::testing::AssertionResult screenAreaShows(const RECT& area, const Image& expected);

} // namespace brelox
