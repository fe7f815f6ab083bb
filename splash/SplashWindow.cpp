#include "splash/SplashWindow.h"

#include "common/InstallerError.h"
#include "splash/MonitorDpi.h"
#include "splash/SplashVariants.h"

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
    bitmapPath_ = path;
    layOut(primaryMonitorDpi());
    const SplashPlacement placement =
        placeSplash(bitmapWidth_, bitmapHeight_, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), metrics_);
    windowX_ = placement.windowX;
    windowY_ = placement.windowY;
}

// The bitmap and the lengths of the layout for one DPI; the position is left to the caller.
void SplashWindow::layOut(int dpi)
{
    SplashImage image = loadSplashImage(bitmapPath_, dpi);
    const SplashMetrics metrics = splashMetrics(dpi);
    const SplashPlacement size = placeSplash(image.width, image.height, 0, 0, metrics);
    bitmap_ = std::move(image.bitmap);
    bitmapWidth_ = image.width;
    bitmapHeight_ = image.height;
    windowWidth_ = size.windowWidth;
    windowHeight_ = size.windowHeight;
    dpi_ = dpi;
    metrics_ = metrics;
}

// The window was moved to a monitor of another scale, or the scale was changed: the window
// takes the rectangle the system suggests, and everything is drawn anew at the new DPI. If
// the bitmap cannot be made for it, the splash stays as it was.
void SplashWindow::onDpiChanged(int dpi, const RECT& suggested) noexcept
{
    try {
        layOut(dpi);
    } catch (...) {
        return;
    }
    marqueePos_ = 0;
    windowX_ = suggested.left;
    windowY_ = suggested.top;
    (void)SetWindowPos(window_.get(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                       suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    painted_ = false;
    (void)InvalidateRect(window_.get(), nullptr, TRUE);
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
        throw ExplainedError("Call to RegisterClassEx failed!", GetLastError());

    window_.reset(CreateWindowExW(WS_EX_TOOLWINDOW, SplashClassName, nullptr, WS_POPUP, windowX_, windowY_,
                                  windowWidth_, windowHeight_, nullptr, nullptr, instance, nullptr));
    if (!window_)
        throw ExplainedError("CreateWindow failed!", GetLastError());
}

void SplashWindow::show() noexcept
{
    (void)ShowWindow(window_.get(), SW_SHOW);
    (void)UpdateWindow(window_.get());
}

void SplashWindow::tick() noexcept
{
    marqueePos_ = nextMarqueePos(marqueePos_, windowWidth_, metrics_);
    // Without a window (the silent mode) there is nothing to draw, and a peek with a null
    // window would take any message of the thread.
    if (!window_)
        return;

    const PixelRect band = barBand(bitmapWidth_, bitmapHeight_, metrics_);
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
        (void)BitBlt(dc, metrics_.border, metrics_.border, bitmapWidth_, bitmapHeight_, memoryDc.get(), 0, 0,
                     SRCCOPY);
    }
    {
        const UniqueGdiObject borderBrush(CreateSolidBrush(BorderColour));
        const ScopedSelection pen(dc, GetStockObject(NULL_PEN));
        const ScopedSelection brush(dc, borderBrush.get());
        for (const PixelRect& side : borderSides(windowWidth_, windowHeight_, metrics_))
            fillExactly(dc, side);
    }
}

void SplashWindow::paintBar(HDC dc) const noexcept
{
    const UniqueGdiObject trackBrush(CreateSolidBrush(TrackColour));
    const UniqueGdiObject blockBrush(CreateSolidBrush(BlockColour));
    const ScopedSelection pen(dc, GetStockObject(NULL_PEN));
    const BarFills bar = barFills(marqueePos_, bitmapWidth_, bitmapHeight_, metrics_);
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
    case WM_DPICHANGED:
        if (activeSplash != nullptr && activeSplash->window() == window) {
            activeSplash->onDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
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
