#include "splash/SplashWindow.h"

#include "splash/BitmapFile.h"
#include "splash/SplashLayout.h"

#include <stdexcept>
#include <utility>

namespace brelox {

SplashWindow* activeSplash = nullptr;

namespace {

constexpr wchar_t SplashClassName[] = L"win32app";

// With the null pen selected, GDI's Rectangle leaves out the last column and the last row of
// its bounds. Widening the bounds by one puts exactly the pixels of the layout's rectangle on
// the screen: no white row under the bar, no white column at its right end and no stale
// column beside the block.
void fillExactly(HDC dc, const PixelRect& rect) noexcept
{
    (void)Rectangle(dc, rect.left, rect.top, rect.right + 1, rect.bottom + 1);
}

} // namespace

SplashWindow::SplashWindow() noexcept
{
    activeSplash = this;
}

SplashWindow::~SplashWindow()
{
    destroy();
}

void SplashWindow::loadBitmap(const std::wstring& path)
{
    UniqueGdiObject loaded = loadBitmapFile(path);
    if (!loaded)
        throw std::runtime_error("Failed to load splash file");
    BITMAP info{};
    (void)GetObjectW(loaded.get(), sizeof info, &info);
    bitmap_ = std::move(loaded);

    const SplashPlacement placement = placeSplash(info.bmWidth, info.bmHeight, GetSystemMetrics(SM_CXSCREEN),
                                                  GetSystemMetrics(SM_CYSCREEN));
    bitmapWidth_ = info.bmWidth;
    bitmapHeight_ = info.bmHeight;
    windowWidth_ = placement.windowWidth;
    windowHeight_ = placement.windowHeight;
    windowX_ = placement.windowX;
    windowY_ = placement.windowY;
}

void SplashWindow::createWindow(HINSTANCE instance)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = splashWndProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = SplashClassName;
    windowClass.hIconSm = nullptr;
    if (RegisterClassExW(&windowClass) == 0)
        throw std::runtime_error("Call to RegisterClassEx failed!");

    window_.reset(CreateWindowExW(WS_EX_TOOLWINDOW, SplashClassName, nullptr, WS_POPUP, windowX_, windowY_,
                                  windowWidth_, windowHeight_, nullptr, nullptr, instance, nullptr));
    if (!window_)
        throw std::runtime_error("CreateWindow failed!");
}

void SplashWindow::show() noexcept
{
    (void)ShowWindow(window_.get(), SW_SHOW);
    (void)UpdateWindow(window_.get());
}

void SplashWindow::tick() noexcept
{
    marqueePos_ = nextMarqueePos(marqueePos_, windowWidth_);
    // Without a window (the silent mode) there is nothing to draw, and a peek with a null
    // window would take any message of the thread.
    if (!window_)
        return;

    const PixelRect band = barBand(bitmapWidth_, bitmapHeight_);
    const RECT bandRect{band.left, band.top, band.right, band.bottom};
    // No erase: the background brush would flash white under the bar.
    (void)RedrawWindow(window_.get(), &bandRect, nullptr, RDW_INVALIDATE);
    (void)UpdateWindow(window_.get());
    // There is no message loop; dropping one pending message per tick keeps the queue from
    // filling up. The message is neither translated nor dispatched.
    MSG dropped;
    (void)PeekMessageW(&dropped, window_.get(), 0, 0, PM_REMOVE);
}

void SplashWindow::hide() noexcept
{
    if (window_)
        (void)ShowWindow(window_.get(), SW_HIDE);
}

void SplashWindow::destroy() noexcept
{
    window_.reset();
    activeSplash = nullptr;
}

void SplashWindow::paint() noexcept
{
    {
        const ScopedPaint paintScope(window_.get());
        if (!painted_)
            paintStaticContent(paintScope.dc());
        paintBar(paintScope.dc());
    }
    painted_ = true;
}

// Drawn by the first paint alone; later paints leave these pixels as they are.
void SplashWindow::paintStaticContent(HDC dc) const noexcept
{
    {
        const ScopedSelection pen(dc, GetStockObject(NULL_PEN));
        const ScopedSelection brush(dc, GetStockObject(WHITE_BRUSH));
        fillExactly(dc, {0, 0, windowWidth_, windowHeight_});
    }
    {
        const UniqueMemoryDc memoryDc(CreateCompatibleDC(dc));
        const ScopedSelection selectedBitmap(memoryDc.get(), bitmap_.get());
        (void)BitBlt(dc, 1, 1, bitmapWidth_, bitmapHeight_, memoryDc.get(), 0, 0, SRCCOPY);
    }
    {
        const UniqueGdiObject borderPen(CreatePen(PS_SOLID, 1, BorderColour));
        const ScopedSelection pen(dc, borderPen.get());
        (void)MoveToEx(dc, 0, 0, nullptr);
        (void)LineTo(dc, 0, windowHeight_ - 1);
        (void)LineTo(dc, windowWidth_ - 1, windowHeight_ - 1);
        (void)LineTo(dc, windowWidth_ - 1, 0);
        (void)LineTo(dc, 0, 0);
    }
}

void SplashWindow::paintBar(HDC dc) const noexcept
{
    const UniqueGdiObject trackBrush(CreateSolidBrush(TrackColour));
    const UniqueGdiObject blockBrush(CreateSolidBrush(BlockColour));
    const ScopedSelection pen(dc, GetStockObject(NULL_PEN));
    const BarFills bar = barFills(marqueePos_, bitmapWidth_, bitmapHeight_);
    for (int index = 0; index < bar.count; ++index) {
        const BarFill& fill = bar.fills[index];
        const ScopedSelection brush(dc, fill.paint == BarPaint::Block ? blockBrush.get() : trackBrush.get());
        fillExactly(dc, fill.rect);
    }
}

LRESULT CALLBACK splashWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    switch (message) {
    case WM_PAINT:
        // A paint for a window that is not the active splash's falls through to the default
        // handling, which validates it.
        if (activeSplash != nullptr && activeSplash->window() == window) {
            activeSplash->paint();
            return 0;
        }
        break;
    case WM_DESTROY:
        // The sequence has no message loop to end.
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace brelox
