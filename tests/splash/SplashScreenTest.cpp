// The splash window as the virtual display shows it: every pixel of the window is read back
// from the screen and compared with the layout.
#include "splash/SplashWindow.h"
#include "tests/splash/SplashTestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace brelox {
namespace {

class SplashScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected positions below are those of the session's 800 x 600 display.
        ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
        ASSERT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    }

    // One process registers the class once per window; the product never makes a second one.
    void TearDown() override { (void)UnregisterClassW(L"win32app", GetModuleHandleW(nullptr)); }

    static POINT windowOrigin(HWND window)
    {
        RECT rect{};
        (void)GetWindowRect(window, &rect);
        return {rect.left, rect.top};
    }
};

TEST_F(SplashScreenTest, ShowsTheBitmapFramedAndCentred)
{
    const Image bitmap = patternBitmap(670, 356);
    const TempFile file(bitmap);

    SplashWindow splash;
    splash.loadBitmap(file.path());
    EXPECT_EQ(splash.bitmapWidth(), 670);
    EXPECT_EQ(splash.bitmapHeight(), 356);
    EXPECT_EQ(splash.windowWidth(), 672);
    EXPECT_EQ(splash.windowHeight(), 420);
    EXPECT_EQ(splash.windowX(), 64);
    EXPECT_EQ(splash.windowY(), 90);

    splash.createWindow(GetModuleHandleW(nullptr));
    const HWND window = splash.window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(splash.painted());
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.left, 64);
    EXPECT_EQ(rect.top, 90);
    EXPECT_EQ(rect.right, 64 + 672);
    EXPECT_EQ(rect.bottom, 90 + 420);

    // Other programs and the test harness find the splash by this class.
    EXPECT_EQ(FindWindowW(L"win32app", nullptr), window);
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & ~WS_CLIPSIBLINGS, static_cast<LONG>(WS_POPUP));
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE), WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetParent(window), nullptr);
    EXPECT_EQ(GetWindowTextLengthW(window), 0);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"win32app", &windowClass));
    EXPECT_EQ(windowClass.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(windowClass.lpfnWndProc, &splashWndProc);
    EXPECT_EQ(windowClass.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
    EXPECT_EQ(windowClass.hCursor, LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(windowClass.hIcon, nullptr);

    splash.show();
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(splash.painted());
    EXPECT_TRUE(screenShows({64, 90}, expectedSplash(bitmap, 1, 251)));
}

// Image tools write top-down bitmaps (a negative height) and 32-bit ones as well as the usual
// 24-bit bottom-up kind: every one shows right side up, at its own size.
TEST_F(SplashScreenTest, ShowsBitmapsOfEitherRowOrderRightSideUp)
{
    const Image bitmap = patternBitmap(300, 120);
    struct Case {
        const char* name;
        BmpLayout layout;
    };
    const Case cases[] = {
        {"24-bit bottom-up", {24, false}},
        {"24-bit top-down", {24, true}},
        {"32-bit bottom-up", {32, false}},
        {"32-bit top-down", {32, true}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TempFile file(L".bmp");
        writeBmp(file.path(), bitmap, test.layout);
        SplashWindow splash;
        splash.loadBitmap(file.path());
        EXPECT_EQ(splash.bitmapWidth(), 300);
        EXPECT_EQ(splash.bitmapHeight(), 120);
        splash.createWindow(GetModuleHandleW(nullptr));
        const POINT origin = windowOrigin(splash.window());
        splash.show();
        EXPECT_TRUE(screenShows(origin, expectedSplash(bitmap, 1, 251)));
        splash.destroy();
        (void)UnregisterClassW(L"win32app", GetModuleHandleW(nullptr));
    }
}

struct MarqueeStop {
    int ticks;      // since show
    int marqueePos; // after those ticks
    int blockLeft;  // block columns in the window, right exclusive; none when left >= right
    int blockRight;
};

void runMarquee(SplashWindow& splash, const Image& bitmap, POINT origin, const MarqueeStop* stops, size_t count)
{
    int ticks = 0;
    for (size_t index = 0; index < count; ++index) {
        const MarqueeStop& stop = stops[index];
        SCOPED_TRACE("after " + std::to_string(stop.ticks) + " ticks");
        for (; ticks < stop.ticks; ++ticks)
            splash.tick();
        EXPECT_EQ(splash.marqueePos(), stop.marqueePos);
        EXPECT_TRUE(screenShows(origin, expectedSplash(bitmap, stop.blockLeft, stop.blockRight)));
    }
}

TEST_F(SplashScreenTest, MarqueeCrossesTheBarAndWrapsAtTheWindowWidth)
{
    const Image bitmap = patternBitmap(670, 356);
    const TempFile file(bitmap);
    SplashWindow splash;
    showSplash(splash, file.path());

    static const MarqueeStop stops[] = {
        {0, 0, 1, 251},       // the whole block at the left end
        {1, 4, 5, 255},       // one step moves every column of it
        {105, 420, 421, 671}, // whole, touching the right end
        {106, 424, 425, 671}, // cut by the right end
        {167, 668, 669, 671}, // two columns left
        {168, 672, 0, 0},     // past the bitmap width: only the track
        {199, 796, 0, 0},     // last position before the wrap, still only the track
        {200, -250, 0, 0},    // the wrap, measured against the window width: nothing of it shows
        {201, -246, 1, 5},    // entering from the left
        {262, -2, 1, 249},    // cut by the left end
        {263, 2, 3, 253},
        {461, 794, 0, 0},     // the second round is 262 ticks long
        {462, -250, 0, 0},
    };
    runMarquee(splash, bitmap, {64, 90}, stops, std::size(stops));
}

TEST_F(SplashScreenTest, BitmapNarrowerThanTheBlockShowsItCutEveryTime)
{
    const Image bitmap = patternBitmap(100, 40);
    const TempFile file(bitmap);
    SplashWindow splash;
    splash.loadBitmap(file.path());
    splash.createWindow(GetModuleHandleW(nullptr));
    const POINT origin = windowOrigin(splash.window());
    EXPECT_EQ(origin.x, (800 - 102) / 2);
    EXPECT_EQ(origin.y, (600 - 104) / 2);
    splash.show();

    // The window is 102 wide: the block wraps once its position passes 227.
    static const MarqueeStop stops[] = {
        {0, 0, 1, 101},     // the block fills the whole bar
        {15, 60, 61, 101},
        {25, 100, 0, 0},
        {56, 224, 0, 0},
        {57, -250, 0, 0},
        {58, -246, 1, 5},
        {70, -198, 1, 53},
        {82, -150, 1, 101}, // both ends cut
    };
    runMarquee(splash, bitmap, origin, stops, std::size(stops));
}

TEST_F(SplashScreenTest, WindowWiderThanTheScreenStartsLeftOfIt)
{
    const Image bitmap = patternBitmap(801, 100);
    const TempFile file(bitmap);
    SplashWindow splash;
    splash.loadBitmap(file.path());
    // (800 - 803) / 2 truncates toward zero.
    EXPECT_EQ(splash.windowX(), -1);
    EXPECT_EQ(splash.windowY(), (600 - 164) / 2);
    splash.createWindow(GetModuleHandleW(nullptr));
    const POINT origin = windowOrigin(splash.window());
    EXPECT_EQ(origin.x, -1);
    EXPECT_EQ(origin.y, 218);
    splash.show();

    // The screen shows the window's columns 1 to 800; its two border columns lie off it.
    EXPECT_TRUE(screenShows(origin, expectedSplash(bitmap, 1, 251)));
    static const MarqueeStop stops[] = {{0, 0, 1, 251}, {150, 600, 601, 802}, {180, 720, 721, 802}};
    runMarquee(splash, bitmap, origin, stops, std::size(stops));
}

// Later paints must leave the background, the bitmap and the border alone. Whatever the
// window shows there after the first paint (drawn over here through a window DC) survives
// a paint of the whole window, while the bar is drawn anew.
TEST_F(SplashScreenTest, OnlyTheFirstPaintDrawsTheStaticContent)
{
    const Image bitmap = patternBitmap(300, 120);
    const TempFile file(bitmap);
    const COLORREF overdrawn = RGB(255, 0, 255);

    struct Case {
        const char* name;
        BOOL erase;
        COLORREF staticAfter; // what the static area shows after the repaint
    };
    const Case cases[] = {
        {"without erase", FALSE, overdrawn},
        // The erase is the class brush's, through the default window procedure.
        {"with erase", TRUE, GetSysColor(COLOR_WINDOW)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SplashWindow splash;
        splash.loadBitmap(file.path());
        splash.createWindow(GetModuleHandleW(nullptr));
        const HWND window = splash.window();
        const POINT origin = windowOrigin(window);
        splash.show();
        ASSERT_TRUE(screenShows(origin, expectedSplash(bitmap, 1, 251)));

        {
            const ScopedWindowDc dc(window);
            const RECT whole{0, 0, splash.windowWidth(), splash.windowHeight()};
            const UniqueGdiObject brush(CreateSolidBrush(overdrawn));
            (void)FillRect(dc.get(), &whole, static_cast<HBRUSH>(brush.get()));
        }
        ASSERT_TRUE(screenShows(origin, Image(splash.windowWidth(), splash.windowHeight(), overdrawn)));

        ASSERT_TRUE(InvalidateRect(window, nullptr, test.erase));
        splash.tick();

        Image expected(splash.windowWidth(), splash.windowHeight(), test.staticAfter);
        for (int y = 121; y < 133; ++y) // the bar after one tick: the block on columns 5 to 254
            for (int x = 1; x < 301; ++x)
                expected.set(x, y, x >= 5 && x < 255 ? ExpectedBlock : ExpectedTrack);
        EXPECT_TRUE(screenShows(origin, expected));
        splash.destroy();
        (void)UnregisterClassW(L"win32app", GetModuleHandleW(nullptr));
    }
}

TEST_F(SplashScreenTest, HiddenSplashLeavesTheScreenAsItWas)
{
    const Image bitmap = patternBitmap(670, 356);
    const TempFile file(bitmap);
    const RECT area{64, 90, 64 + 672, 90 + 420};
    const Image before = captureScreen(area);

    SplashWindow splash;
    showSplash(splash, file.path());
    ASSERT_TRUE(screenShows({64, 90}, expectedSplash(bitmap, 1, 251)));

    splash.hide();
    EXPECT_FALSE(IsWindowVisible(splash.window()));
    EXPECT_TRUE(IsWindow(splash.window())) << "hide keeps the window";
    EXPECT_TRUE(screenAreaShows(area, before));
}

} // namespace
} // namespace brelox
