// The splash at the system DPIs Windows offers most, as the virtual display shows it. Wine
// reads the DPI (HKCU\Control Panel\Desktop, LogPixels) when a process starts, so each DPI is
// set here and the drawing checks run in a child process of this program.
#include "common/UniqueResource.h"
#include "splash/MonitorDpi.h"
#include "splash/SplashWindow.h"
#include "tests/splash/SplashTestSupport.h"
#include "tests/tools/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace brelox {
namespace {

using test::environmentVariable;

constexpr wchar_t ChildDpiVariable[] = L"BRELOX_SPLASH_TEST_DPI";
constexpr DWORD ChildWatchdogMilliseconds = 120000;

// The lengths each DPI must give, written out: border, bar, white strip, block, step, and how
// far past the window's right end the block runs before it wraps.
struct DpiLayout {
    int dpi;
    int border, bar, strip, block, step, overshoot;
};
constexpr DpiLayout Layouts[] = {
    {96, 1, 12, 50, 250, 4, 125},
    {120, 1, 15, 63, 313, 5, 156},
    {144, 2, 18, 75, 375, 6, 188},
    {192, 2, 24, 100, 500, 8, 250},
};

const DpiLayout& layoutFor(int dpi)
{
    for (const DpiLayout& layout : Layouts)
        if (layout.dpi == dpi)
            return layout;
    throw std::runtime_error("no layout for this DPI");
}

// The base bitmap's size, and its size at a DPI by the layout's rounding (halves up).
constexpr int BaseWidth = 160;
constexpr int BaseHeight = 81;
int scaled(int length, int dpi) { return (length * dpi + 48) / 96; }

// Smooth but steep: each channel climbs or falls by 12 or more a pixel, so a filter's result
// lies close to the ideal one while a bitmap shifted by one pixel lies far from it. `phase`
// tells the variants apart.
int triangle(int value)
{
    const int folded = value % 510;
    return folded < 255 ? folded : 510 - folded;
}
Image smoothBitmap(int width, int height, int phase)
{
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.set(x, y, RGB(triangle(12 * x + phase), triangle(14 * y + 3 * phase), triangle(6 * (x + y) + 60)));
    return image;
}
// The same picture drawn at another size, the edges held as filters hold them. Filters map a
// pixel back to the source either by its centre (Windows) or by its top-left corner (Wine):
// each pixel is sampled midway between the two, so that either lies within a quarter of a
// pixel of it.
Image smoothBitmapScaled(int width, int height, int phase, double scale, int sourceWidth, int sourceHeight)
{
    Image image(width, height);
    auto tri = [](double v) {
        const double folded = std::fmod(v, 510.0);
        return static_cast<int>(std::lround(folded < 255 ? folded : 510 - folded));
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double sx = std::clamp((x + 0.25) / scale - 0.25, 0.0, sourceWidth - 1.0);
            const double sy = std::clamp((y + 0.25) / scale - 0.25, 0.0, sourceHeight - 1.0);
            image.set(x, y, RGB(tri(12 * sx + phase), tri(14 * sy + 3 * phase), tri(6 * (sx + sy) + 60)));
        }
    return image;
}

// The whole window at a DPI: the bitmap framed by the border, the bar under it with the block
// on the bar's columns blockLeft up to blockRight, white below.
Image expectedWindow(const Image& bitmap, const DpiLayout& layout, int blockLeft, int blockRight)
{
    const int b = layout.border;
    const int width = bitmap.width + 2 * b;
    const int height = bitmap.height + 2 * b + layout.bar + layout.strip;
    Image image(width, height, ExpectedWhite);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (x < b || y < b || x >= width - b || y >= height - b)
                image.set(x, y, ExpectedBorder);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
            image.set(x + b, y + b, bitmap.at(x, y));
    for (int y = bitmap.height + b; y < bitmap.height + b + layout.bar; ++y)
        for (int x = b; x < bitmap.width + b; ++x)
            image.set(x, y, x >= blockLeft && x < blockRight ? ExpectedBlock : ExpectedTrack);
    return image;
}

// How far a bitmap lies from another: the largest of the three channels' mean difference,
// `a` shifted by the given pixels against `b`.
double meanChannelDifference(const Image& a, const Image& b, int shiftX = 0, int shiftY = 0)
{
    double sums[3] = {};
    int count = 0;
    for (int y = shiftY; y < a.height; ++y)
        for (int x = shiftX; x < a.width; ++x) {
            const COLORREF p = a.at(x, y);
            const COLORREF q = b.at(x - shiftX, y - shiftY);
            sums[0] += std::abs(GetRValue(p) - GetRValue(q));
            sums[1] += std::abs(GetGValue(p) - GetGValue(q));
            sums[2] += std::abs(GetBValue(p) - GetBValue(q));
            ++count;
        }
    return std::max({sums[0], sums[1], sums[2]}) / count;
}

// A filtered bitmap must lie nearer the ideal one than half of what a shift of one pixel,
// across or down, moves that ideal one: a filter's rounding and its flattened peaks stay
// within it, a bitmap shifted, flipped, unscaled or made from another variant does not.
double filterTolerance(const Image& ideal)
{
    return 0.5 * std::min(meanChannelDifference(ideal, ideal, 1, 0), meanChannelDifference(ideal, ideal, 0, 1));
}

// A folder with a splash.bmp and the given variants, each a picture of its own.
class SplashFolder {
public:
    SplashFolder() : folder_(TempFile(L"").path()), path_(folder_ + L"\\")
    {
        if (!CreateDirectoryW(folder_.c_str(), nullptr))
            throw std::runtime_error("cannot make the splash folder");
    }
    SplashFolder(const SplashFolder&) = delete;
    SplashFolder& operator=(const SplashFolder&) = delete;
    ~SplashFolder() { test::removeTree(folder_); }

    void write(const std::wstring& name, const Image& image) const { writeBmp(path_ + name, image); }
    std::wstring base() const { return path_ + L"splash.bmp"; }

private:
    std::wstring folder_;
    std::wstring path_;
};

std::wstring variantName(int dpi) { return dpi == 96 ? L"splash.bmp" : L"splash-" + std::to_wstring(dpi) + L".bmp"; }

class SplashAtSystemDpi : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::wstring dpi = environmentVariable(ChildDpiVariable);
        if (dpi.empty())
            GTEST_SKIP() << "run by SplashDpi.DrawsTheLayoutAtEachSystemDpi in a process of its own";
        layout_ = layoutFor(std::stoi(dpi));
        ASSERT_EQ(primaryMonitorDpi(), layout_.dpi) << "the system DPI did not reach this process";
        ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
        ASSERT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    }
    void TearDown() override { (void)UnregisterClassW(L"win32app", GetModuleHandleW(nullptr)); }

    // Shows the splash of `folder` and checks its window's place and every pixel, the bitmap's
    // within `tolerance` when it was filtered; then the marquee after a few ticks, and where
    // it wraps.
    void expectSplash(const SplashFolder& folder, const Image& bitmap, bool filtered)
    {
        const int b = layout_.border;
        const int width = bitmap.width + 2 * b;
        const int height = bitmap.height + 2 * b + layout_.bar + layout_.strip;
        const POINT origin{(800 - width) / 2, (600 - height) / 2};
        const RECT bitmapArea{b, b, b + bitmap.width, b + bitmap.height};

        SplashWindow splash;
        showSplash(splash, folder.base());
        EXPECT_EQ(splash.dpi(), layout_.dpi);
        RECT rect{};
        ASSERT_TRUE(GetWindowRect(splash.window(), &rect));
        EXPECT_EQ(rect.left, origin.x);
        EXPECT_EQ(rect.top, origin.y);
        EXPECT_EQ(rect.right - rect.left, width);
        EXPECT_EQ(rect.bottom - rect.top, height);
        const int barRight = b + bitmap.width;
        // A filtered bitmap is compared apart, on average; the rest of the window exactly.
        const int tolerance = filtered ? 255 : 0;
        EXPECT_TRUE(screenShowsNearly(origin, expectedWindow(bitmap, layout_, b, std::min(b + layout_.block, barRight)),
                                      bitmapArea, tolerance));
        if (filtered) {
            const Image shown = captureScreen(
                {origin.x + b, origin.y + b, origin.x + b + bitmap.width, origin.y + b + bitmap.height});
            EXPECT_LT(meanChannelDifference(shown, bitmap), filterTolerance(bitmap));
        }

        for (int tick = 0; tick < 3; ++tick)
            splash.tick();
        EXPECT_EQ(splash.marqueePos(), 3 * layout_.step);
        const int left = b + 3 * layout_.step;
        EXPECT_TRUE(screenShowsNearly(origin, expectedWindow(bitmap, layout_, left, std::min(left + layout_.block, barRight)),
                                      bitmapArea, tolerance));

        int pos = splash.marqueePos();
        while (pos + layout_.step <= width + layout_.overshoot) {
            splash.tick();
            pos += layout_.step;
            ASSERT_EQ(splash.marqueePos(), pos);
        }
        splash.tick();
        EXPECT_EQ(splash.marqueePos(), -layout_.block);
    }

    DpiLayout layout_{};
};

TEST_F(SplashAtSystemDpi, DrawsTheVariantMadeForTheDpiPixelForPixel)
{
    const SplashFolder folder;
    folder.write(L"splash.bmp", patternBitmap(BaseWidth, BaseHeight));
    Image drawn;
    for (const DpiLayout& other : Layouts) {
        // Each variant a size off the exact scale that the one-pixel allowance still takes.
        const int width = other.dpi == 96 ? BaseWidth : scaled(BaseWidth, other.dpi) - 1;
        const int height = other.dpi == 96 ? BaseHeight : scaled(BaseHeight, other.dpi);
        Image variant = patternBitmap(width + other.dpi, height);
        Image cut(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                cut.set(x, y, variant.at(x + other.dpi, y)); // a picture of its own per variant
        if (other.dpi != 96)
            folder.write(variantName(other.dpi), cut);
        if (other.dpi == layout_.dpi)
            drawn = other.dpi == 96 ? patternBitmap(BaseWidth, BaseHeight) : cut;
    }
    expectSplash(folder, drawn, false);
}

TEST_F(SplashAtSystemDpi, ScalesTheBaseSmoothlyWithoutAVariant)
{
    const SplashFolder folder;
    folder.write(L"splash.bmp", smoothBitmap(BaseWidth, BaseHeight, 0));
    const double scale = layout_.dpi / 96.0;
    const Image drawn = smoothBitmapScaled(scaled(BaseWidth, layout_.dpi), scaled(BaseHeight, layout_.dpi), 0, scale,
                                          BaseWidth, BaseHeight);
    expectSplash(folder, drawn, true);
}

// Without a variant for its DPI the splash takes the nearest larger one and scales it down to
// the base's size at the DPI; here the 144-DPI one, drawn at 120 DPI.
TEST_F(SplashAtSystemDpi, ScalesTheNearestLargerVariantDown)
{
    if (layout_.dpi != 120)
        GTEST_SKIP() << "checked at 120 DPI";
    const SplashFolder folder;
    folder.write(L"splash.bmp", smoothBitmap(BaseWidth, BaseHeight, 0));
    folder.write(L"splash-144.bmp", smoothBitmap(scaled(BaseWidth, 144), scaled(BaseHeight, 144), 100));
    folder.write(L"splash-192.bmp", smoothBitmap(scaled(BaseWidth, 192), scaled(BaseHeight, 192), 200));
    const Image drawn = smoothBitmapScaled(scaled(BaseWidth, 120), scaled(BaseHeight, 120), 100, 120.0 / 144.0,
                                          scaled(BaseWidth, 144), scaled(BaseHeight, 144));
    expectSplash(folder, drawn, true);
}

// Moved to a monitor of another scale, the window takes the rectangle the system suggests and
// draws itself anew at the new DPI, with the bitmap made for it.
TEST_F(SplashAtSystemDpi, LaysItselfOutAgainWhenTheDpiChanges)
{
    if (layout_.dpi != 96)
        GTEST_SKIP() << "checked from 96 DPI";
    const SplashFolder folder;
    folder.write(L"splash.bmp", patternBitmap(BaseWidth, BaseHeight));
    const Image variant = patternBitmap(scaled(BaseWidth, 144) + 7, scaled(BaseHeight, 144));
    Image cut(scaled(BaseWidth, 144), scaled(BaseHeight, 144));
    for (int y = 0; y < cut.height; ++y)
        for (int x = 0; x < cut.width; ++x)
            cut.set(x, y, variant.at(x + 7, y));
    folder.write(L"splash-144.bmp", cut);

    SplashWindow splash;
    showSplash(splash, folder.base());
    const DpiLayout& layout = layoutFor(144);
    const Image expected = expectedWindow(cut, layout, 2, 2 + layout.block);
    RECT suggested{30, 40, 30 + expected.width, 40 + expected.height};
    (void)SendMessageW(splash.window(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(splash.dpi(), 144);
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(splash.window(), &rect));
    EXPECT_EQ(rect.left, 30);
    EXPECT_EQ(rect.top, 40);
    EXPECT_EQ(rect.right, suggested.right);
    EXPECT_EQ(rect.bottom, suggested.bottom);
    splash.tick();
    EXPECT_EQ(splash.marqueePos(), 6);
    EXPECT_TRUE(screenShows({30, 40}, expectedWindow(cut, layout, 8, 8 + layout.block)));
}

// LogPixels in HKCU\Control Panel\Desktop set for the processes started while it lives, and
// put back as it was.
class SystemDpiSetting {
public:
    explicit SystemDpiSetting(DWORD dpi)
    {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                            nullptr, &key_, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot open the desktop settings");
        DWORD size = sizeof previous_;
        hadValue_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&previous_), &size)
                    == ERROR_SUCCESS;
        set(dpi);
    }
    SystemDpiSetting(const SystemDpiSetting&) = delete;
    SystemDpiSetting& operator=(const SystemDpiSetting&) = delete;
    ~SystemDpiSetting()
    {
        if (hadValue_)
            set(previous_);
        else
            (void)RegDeleteValueW(key_, L"LogPixels");
        (void)RegCloseKey(key_);
    }

private:
    void set(DWORD dpi) const
    {
        (void)RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    }

    HKEY key_ = nullptr;
    DWORD previous_ = 0;
    bool hadValue_ = false;
};

DWORD runChildAtDpi(int dpi)
{
    wchar_t self[MAX_PATH];
    (void)GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --gtest_filter=SplashAtSystemDpi.*";
    (void)SetEnvironmentVariableW(ChildDpiVariable, std::to_wstring(dpi).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    (void)SetEnvironmentVariableW(ChildDpiVariable, nullptr);
    if (!started)
        throw std::runtime_error("cannot start the child");
    const UniqueHandle processHandle(process.hProcess);
    const UniqueHandle threadHandle(process.hThread);
    if (WaitForSingleObject(processHandle.get(), ChildWatchdogMilliseconds) != WAIT_OBJECT_0) {
        (void)TerminateProcess(processHandle.get(), 99);
        (void)WaitForSingleObject(processHandle.get(), INFINITE);
        return 99;
    }
    DWORD exitCode = 1;
    (void)GetExitCodeProcess(processHandle.get(), &exitCode);
    return exitCode;
}

TEST(SplashDpi, DrawsTheLayoutAtEachSystemDpi)
{
    if (!environmentVariable(ChildDpiVariable).empty())
        GTEST_SKIP() << "a child run";
    for (const DpiLayout& layout : Layouts) {
        SCOPED_TRACE(::testing::Message() << layout.dpi << " DPI");
        const SystemDpiSetting setting(static_cast<DWORD>(layout.dpi));
        EXPECT_EQ(runChildAtDpi(layout.dpi), 0u) << "see the child's output above";
    }
}

} // namespace
} // namespace brelox
