// What the splash window does besides drawing: the silent mode without a window, its
// destruction, the message it drops on each tick, and its failures.
#include "common/InstallerError.h"
#include "splash/SplashVariants.h"
#include "splash/SplashWindow.h"
#include "tests/splash/SplashTestSupport.h"
#include "tests/tools/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brelox {
namespace {

constexpr wchar_t SplashClass[] = L"win32app";

HINSTANCE thisModule()
{
    return GetModuleHandleW(nullptr);
}

bool isSplashWindow(HWND window)
{
    wchar_t name[32] = {};
    return GetClassNameW(window, name, 32) > 0 && std::wstring(name) == SplashClass;
}

// Sees every creation and destruction of a splash window on this thread through a CBT hook,
// and can refuse the creations.
class SplashWindowWatch {
public:
    explicit SplashWindowWatch(bool refuseCreation = false) : refuseCreation_(refuseCreation)
    {
        current_ = this;
        hook_ = SetWindowsHookExW(WH_CBT, &SplashWindowWatch::onCbt, nullptr, GetCurrentThreadId());
        if (hook_ == nullptr)
            throw std::runtime_error("SetWindowsHookExW failed");
    }
    SplashWindowWatch(const SplashWindowWatch&) = delete;
    SplashWindowWatch& operator=(const SplashWindowWatch&) = delete;
    ~SplashWindowWatch()
    {
        (void)UnhookWindowsHookEx(hook_);
        current_ = nullptr;
    }

    std::vector<HWND> created;
    std::vector<HWND> destroyed;

private:
    static LRESULT CALLBACK onCbt(int code, WPARAM wParam, LPARAM lParam)
    {
        const HWND window = reinterpret_cast<HWND>(wParam);
        if (current_ != nullptr && (code == HCBT_CREATEWND || code == HCBT_DESTROYWND) && isSplashWindow(window)) {
            if (code == HCBT_DESTROYWND) {
                current_->destroyed.push_back(window);
            } else {
                current_->created.push_back(window);
                if (current_->refuseCreation_)
                    return 1;
            }
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    static SplashWindowWatch* current_;
    bool refuseCreation_;
    HHOOK hook_ = nullptr;
};

SplashWindowWatch* SplashWindowWatch::current_ = nullptr;

bool takeMessage(HWND window, UINT message)
{
    MSG taken;
    return PeekMessageW(&taken, window, message, message, PM_REMOVE) != 0;
}

class SplashWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing left over from an earlier test may stand in for what a test looks for.
        MSG stale;
        for (int index = 0; index < 100 && PeekMessageW(&stale, nullptr, 0, 0, PM_REMOVE); ++index) {
        }
    }

    void TearDown() override { (void)UnregisterClassW(SplashClass, thisModule()); }

    const TempFile bitmapFile_{patternBitmap(200, 80)};
};

// The silent mode constructs the splash and ticks it, but never gives it a window.
TEST_F(SplashWindowTest, SilentTicksOnlyMoveTheMarquee)
{
    const SplashWindowWatch watch;
    const UINT threadMessage = WM_APP + 5;
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), threadMessage, 7, 0));
    const Image screenBefore = captureScreen(screenRect());
    {
        SplashWindow splash;
        EXPECT_EQ(activeSplash, &splash);
        // Without a window its width is 0: the marquee wraps once it passes 125.
        for (int tick = 1; tick <= 31; ++tick)
            splash.tick();
        EXPECT_EQ(splash.marqueePos(), 124);
        splash.tick();
        EXPECT_EQ(splash.marqueePos(), -250);
        splash.tick();
        EXPECT_EQ(splash.marqueePos(), -246);
        EXPECT_EQ(splash.window(), nullptr);
    }
    EXPECT_TRUE(watch.created.empty());
    EXPECT_TRUE(watch.destroyed.empty());
    EXPECT_TRUE(takeMessage(nullptr, threadMessage)) << "a silent tick took a message of the thread";
    EXPECT_TRUE(screenAreaShows(screenRect(), screenBefore));
    EXPECT_EQ(activeSplash, nullptr);
}

TEST_F(SplashWindowTest, DestroyWithoutWindowCallsNoDestroyWindow)
{
    // DestroyWindow with no window records its failure in the last error, which makes a call
    // that should not happen visible.
    SetLastError(ERROR_SUCCESS);
    ASSERT_FALSE(DestroyWindow(nullptr));
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

    SplashWindow splash;
    splash.tick();
    SetLastError(ERROR_SUCCESS);
    splash.destroy();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(activeSplash, nullptr);
}

TEST_F(SplashWindowTest, DestroyTakesTheWindowDownOnceAndPostsNoQuit)
{
    const SplashWindowWatch watch;
    SplashWindow splash;
    EXPECT_EQ(activeSplash, &splash);
    showSplash(splash, bitmapFile_.path());
    const HWND window = splash.window();
    ASSERT_EQ(watch.created, std::vector<HWND>{window});
    EXPECT_EQ(activeSplash, &splash);

    splash.destroy();
    EXPECT_EQ(watch.destroyed, std::vector<HWND>{window});
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(splash.window(), nullptr);
    EXPECT_EQ(activeSplash, nullptr);
    EXPECT_FALSE(takeMessage(nullptr, WM_QUIT)) << "WM_DESTROY posted a quit message";

    SetLastError(ERROR_SUCCESS);
    splash.destroy();
    EXPECT_EQ(watch.destroyed.size(), 1u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

// The sequence never calls destroy itself: leaving its scope, also on a failure, must.
TEST_F(SplashWindowTest, EndOfScopeDestroysTheWindow)
{
    const SplashWindowWatch watch;
    HWND window = nullptr;
    {
        SplashWindow splash;
        showSplash(splash, bitmapFile_.path());
        splash.hide();
        window = splash.window();
        ASSERT_TRUE(IsWindow(window));
    }
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(watch.destroyed, std::vector<HWND>{window});
    EXPECT_EQ(activeSplash, nullptr);
    EXPECT_FALSE(takeMessage(nullptr, WM_QUIT));
}

std::vector<UINT>* dispatchedToSplash = nullptr;
WNDPROC splashProcedure = nullptr;

LRESULT CALLBACK recordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    dispatchedToSplash->push_back(message);
    return CallWindowProcW(splashProcedure, window, message, wParam, lParam);
}

TEST_F(SplashWindowTest, TickDropsOnePendingMessageWithoutDispatchingIt)
{
    SplashWindow splash;
    showSplash(splash, bitmapFile_.path());
    const HWND window = splash.window();

    std::vector<UINT> dispatched;
    dispatchedToSplash = &dispatched;
    splashProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&recordingProcedure)));
    ASSERT_NE(splashProcedure, nullptr);

    const UINT first = WM_APP + 1;
    const UINT second = WM_APP + 2;
    ASSERT_TRUE(PostMessageW(window, first, 0, 0));
    ASSERT_TRUE(PostMessageW(window, second, 0, 0));
    splash.tick();

    EXPECT_FALSE(takeMessage(window, first)) << "the first pending message should be gone";
    EXPECT_TRUE(takeMessage(window, second)) << "one tick removes at most one message";
    for (const UINT message : dispatched) {
        EXPECT_NE(message, first) << "the dropped message was dispatched";
        EXPECT_NE(message, second);
    }
    EXPECT_NE(std::find(dispatched.begin(), dispatched.end(), static_cast<UINT>(WM_PAINT)), dispatched.end())
        << "the tick did not repaint";
    (void)SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(splashProcedure));
    dispatchedToSplash = nullptr;
}

// A file that cannot be read says why and where; one that was read but is no bitmap is the
// splash archive's entry of its name, as a damaged entry is.
TEST_F(SplashWindowTest, LoadBitmapRejectsWhatIsNoBitmapAndSaysWhy)
{
    struct Case {
        const char* name;
        std::function<void(const TempFile&)> make;
        DWORD error; // the Windows error of the read that failed; 0: read, but no bitmap
    };
    const Case cases[] = {
        {"missing file", [](const TempFile&) {}, ERROR_FILE_NOT_FOUND},
        {"empty file", [](const TempFile& file) { file.write(std::string()); }, 0},
        {"text file", [](const TempFile& file) { file.write("splash.bmp\r\n"); }, 0},
        {"PNG file", [](const TempFile& file) { file.write(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)); }, 0},
        {"BMP cut inside its header", [](const TempFile& file) { file.write(std::string("BM\x36\x10\0\0\0\0\0\0\x36\0", 12)); },
         0},
        // A folder cannot be opened as a file.
        {"directory", [](const TempFile& file) { ASSERT_TRUE(CreateDirectoryW(file.path().c_str(), nullptr)); },
         ERROR_ACCESS_DENIED},
        // A top-down bitmap is read from its own bytes: their sizes must hold together.
        {"top-down BMP cut inside its pixels",
         [](const TempFile& file) {
             writeBmp(file.path(), patternBitmap(4, 4), {24, true});
             std::filesystem::resize_file(file.path(), 54 + 3 * 12 + 11);
         },
         0},
        {"top-down BMP with a header size Windows does not define",
         [](const TempFile& file) {
             writeBmp(file.path(), patternBitmap(4, 4), {32, true});
             std::fstream bytes(std::filesystem::path(file.path()), std::ios::in | std::ios::out | std::ios::binary);
             bytes.seekp(14);
             bytes.write("\x2c\0\0\0", 4); // 44 bytes
         },
         0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TempFile file(L".bmp");
        test.make(file);
        SplashWindow splash;
        EXPECT_EQ(test::failureOf([&] { splash.loadBitmap(file.path()); }), "Failed to load splash file");
        std::wstring expected = L"Entry: " + file.path().substr(file.path().find_last_of(L'\\') + 1);
        if (test.error != 0) {
            wchar_t text[512];
            const std::size_t length = systemMessage(test.error, text, 512);
            expected = L"Windows error " + std::to_wstring(test.error) + L": " + std::wstring(text, length) + L" Path: " +
                       file.path();
        }
        EXPECT_EQ(test::narrow(test::failureDetailOf([&] { splash.loadBitmap(file.path()); })), test::narrow(expected));
        EXPECT_EQ(splash.bitmapWidth(), 0);
        EXPECT_EQ(splash.windowWidth(), 0);
    }
}

// The variant chosen for the screen's scale is read only at that scale: when it is no bitmap,
// the failure names it, not the base.
TEST(SplashVariantFailure, NamesTheVariantChosen)
{
    const test::ScratchDirectory folder;
    writeBmp(folder.path() + L"splash.bmp", patternBitmap(4, 4));
    test::writeFileBytes(folder.path() + L"splash-144.bmp", "no bitmap");
    const auto load = [&] { (void)loadSplashImage(folder.path() + L"splash.bmp", 144); };
    EXPECT_EQ(test::failureOf(load), "Failed to load splash file");
    EXPECT_EQ(test::narrow(test::failureDetailOf(load)), "Entry: splash-144.bmp");
    EXPECT_EQ(test::failureOf([&] { (void)loadSplashImage(folder.path() + L"splash.bmp", 96); }), "(no failure)");
}

TEST_F(SplashWindowTest, CreateWindowReportsItsFailures)
{
    {
        SCOPED_TRACE("the class is taken");
        WNDCLASSEXW other{};
        other.cbSize = sizeof other;
        other.lpfnWndProc = DefWindowProcW;
        other.hInstance = thisModule();
        other.lpszClassName = SplashClass;
        ASSERT_NE(RegisterClassExW(&other), 0);
        SplashWindow splash;
        splash.loadBitmap(bitmapFile_.path());
        EXPECT_EQ(test::failureOf([&] { splash.createWindow(thisModule()); }), "Call to RegisterClassEx failed!");
        EXPECT_EQ(splash.window(), nullptr);
        ASSERT_TRUE(UnregisterClassW(SplashClass, thisModule()));
    }
    {
        SCOPED_TRACE("the window is refused");
        const SplashWindowWatch refuse(true);
        SplashWindow splash;
        splash.loadBitmap(bitmapFile_.path());
        EXPECT_EQ(test::failureOf([&] { splash.createWindow(thisModule()); }), "CreateWindow failed!");
        EXPECT_EQ(refuse.created.size(), 1u) << "the refusal did not come from this hook";
        EXPECT_EQ(splash.window(), nullptr);
    }
}

} // namespace
} // namespace brelox
