/*
 * Builds the images and temporary files for the splash tests and compares expected images with
 * what the screen displays. The checks that take an origin clip the expected image to the screen
 * first, while screenAreaShows uses its area as given; all of them then go through pollScreen.
 * That captures and compares again until the pixels match or the deadline passes, because a paint
 * may reach the display late. Mismatches are reported in the expected image's coordinates, not the
 * screen's.
 */
#include "tests/splash/SplashTestSupport.h"

#include "common/UniqueResource.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace brelox {

namespace {

// How long the screen may take to show a paint; it usually shows it at the first capture.
constexpr ULONGLONG CaptureDeadlineMilliseconds = 5000;
// Limits only the pixels listed in a failure; the total still counts all of them.
constexpr int ReportedMismatches = 8;

std::string hexColour(COLORREF colour)
{
    char text[32];
    std::snprintf(text, sizeof text, "RGB(%u,%u,%u)", GetRValue(colour), GetGValue(colour), GetBValue(colour));
    return text;
}

// With an empty area no point lies inside, so each pixel has to match exactly; pollScreen uses
// that as its default.
struct Tolerance {
    RECT area; // in the expected image's pixels
    int channel;
};

bool nearlyEqual(COLORREF a, COLORREF b, int tolerance)
{
    // The channel bytes are promoted to int before the subtraction, so a negative difference does
    // not wrap around.
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance
           && std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// Compares the capture of `area` with `expected`, whose pixel (0, 0) sits at `origin`.
std::string describeMismatches(const Image& captured, const RECT& area, POINT origin, const Image& expected,
                               const Tolerance& tolerance)
{
    std::ostringstream report;
    int mismatches = 0;
    for (int y = 0; y < captured.height; ++y) {
        for (int x = 0; x < captured.width; ++x) {
            // Converts a capture pixel to the expected image. With the origin at -1 and the area
            // clipped to start at 0, capture column 0 is expected column 1.
            const int expectedX = area.left + x - origin.x;
            const int expectedY = area.top + y - origin.y;
            const COLORREF want = expected.at(expectedX, expectedY);
            const COLORREF got = captured.at(x, y);
            const POINT at{expectedX, expectedY};
            if (want == got || (PtInRect(&tolerance.area, at) && nearlyEqual(want, got, tolerance.channel)))
                continue;
            if (mismatches < ReportedMismatches)
                report << "\n  at (" << expectedX << ", " << expectedY << "): expected " << hexColour(want)
                       << ", the screen shows " << hexColour(got);
            ++mismatches;
        }
    }
    // pollScreen takes the empty string as a match.
    if (mismatches == 0)
        return {};
    return std::to_string(mismatches) + " pixels differ" + report.str();
}

::testing::AssertionResult pollScreen(const RECT& area, POINT origin, const Image& expected,
                                      const Tolerance& tolerance = {{0, 0, 0, 0}, 0})
{
    std::string mismatches;
    const ULONGLONG deadline = GetTickCount64() + CaptureDeadlineMilliseconds;
    for (;;) {
        mismatches = describeMismatches(captureScreen(area), area, origin, expected, tolerance);
        if (mismatches.empty())
            return ::testing::AssertionSuccess();
        // Checked after the comparison, so there is at least one capture, and the failure
        // describes the last one taken.
        if (GetTickCount64() > deadline)
            break;
        letScreenCatchUp();
    }
    return ::testing::AssertionFailure() << mismatches;
}

} // namespace

// One step right adds 5 to red and one step down adds 1, both modulo 256, so neighbours differ.
// Red alone repeats, as at (0, 5) and (1, 0), but green tells those apart with 15 against 0.
Image patternBitmap(int width, int height)
{
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.set(x, y, RGB((x * 5 + y) & 0xFF, (y * 3 + x / 7) & 0xFF, (x ^ (y * 2)) & 0xFF));
    return image;
}

// Computes the 96 DPI layout with its own numbers, so an error in the product's layout code is not
// repeated here. A 300 x 120 bitmap gives 302 x 184 with the bar on rows 121 to 132.
Image expectedSplash(const Image& bitmap, int blockLeft, int blockRight)
{
    const int width = bitmap.width + 2;
    const int height = bitmap.height + 64;
    Image image(width, height, ExpectedWhite);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
            image.set(x + 1, y + 1, bitmap.at(x, y));
    for (int y = bitmap.height + 1; y < bitmap.height + 13; ++y)
        for (int x = 1; x < bitmap.width + 1; ++x)
            image.set(x, y, x >= blockLeft && x < blockRight ? ExpectedBlock : ExpectedTrack);
    for (int x = 0; x < width; ++x) {
        image.set(x, 0, ExpectedBorder);
        image.set(x, height - 1, ExpectedBorder);
    }
    for (int y = 0; y < height; ++y) {
        image.set(0, y, ExpectedBorder);
        image.set(width - 1, y, ExpectedBorder);
    }
    return image;
}

// Only chooses a name and creates nothing. The process id separates test runs going on at the same
// time, the counter the files within one run.
TempFile::TempFile(const std::wstring& extension)
{
    static int counter = 0;
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    // A length above MAX_PATH would mean the path did not fit the buffer.
    if (length == 0 || length > MAX_PATH)
        throw std::runtime_error("no temporary directory");
    path_ = std::wstring(directory) + L"brelox-splash-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter) + extension;
}

// Once the delegated constructor has finished, the destructor runs even if write throws, so a
// partly written file is deleted too.
TempFile::TempFile(const Image& bitmap) : TempFile(L".bmp")
{
    write(bitmap);
}

// The path may hold a file, an empty directory or nothing. The call that does not apply fails, and
// its result is ignored.
TempFile::~TempFile()
{
    (void)DeleteFileW(path_.c_str());
    (void)RemoveDirectoryW(path_.c_str());
}

void TempFile::write(const std::string& bytes) const
{
    // Binary mode keeps the bytes as given, without newline translation. Empty input leaves an
    // empty file.
    const UniqueStdioFile out(_wfopen(path_.c_str(), L"wb"));
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size())
        throw std::runtime_error("cannot write the test file");
}

void showSplash(SplashWindow& splash, const std::wstring& bitmapPath)
{
    // The bitmap comes first because the window's size and position follow from it.
    splash.loadBitmap(bitmapPath);
    splash.createWindow(GetModuleHandleW(nullptr));
    splash.show();
}

::testing::AssertionResult screenShows(POINT origin, const Image& expected)
{
    const RECT area = onScreen({origin.x, origin.y, origin.x + expected.width, origin.y + expected.height});
    // Without this an image wholly off the screen would leave no pixels to compare, and so no
    // mismatch.
    if (IsRectEmpty(&area))
        return ::testing::AssertionFailure() << "nothing of the image lies on the screen";
    return pollScreen(area, origin, expected);
}

::testing::AssertionResult screenShowsNearly(POINT origin, const Image& expected, const RECT& tolerant,
                                             int tolerance)
{
    const RECT area = onScreen({origin.x, origin.y, origin.x + expected.width, origin.y + expected.height});
    if (IsRectEmpty(&area))
        return ::testing::AssertionFailure() << "nothing of the image lies on the screen";
    return pollScreen(area, origin, expected, {tolerant, tolerance});
}

::testing::AssertionResult screenAreaShows(const RECT& area, const Image& expected)
{
    // With the area's own corner as the origin, capture and expected coordinates are the same.
    return pollScreen(area, {area.left, area.top}, expected);
}

} // namespace brelox
