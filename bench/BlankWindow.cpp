#include "bench/BlankWindow.h"

#include "splash/SplashLayout.h"

#include <stdexcept>

namespace brelox::bench {

namespace {

// The default splash bitmap's size.
constexpr int BitmapWidth = 670;
constexpr int BitmapHeight = 356;

} // namespace

BlankWindow::BlankWindow(HINSTANCE instance, WNDPROC procedure) : brush_(CreateSolidBrush(BorderColour))
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = static_cast<HBRUSH>(brush_.get());
    windowClass.lpszClassName = ClassName;
    if (RegisterClassExW(&windowClass) == 0)
        throw std::runtime_error("cannot register the window class");
    // At the system's DPI, as the splash lays itself out (under Wine, which scales nothing for a
    // program that declares no DPI awareness, this program sees the real one).
    const ScopedWindowDc screen(nullptr);
    const int dpi = GetDeviceCaps(screen.get(), LOGPIXELSY);
    const SplashPlacement placement =
        placeSplash(scaleToDpi(BitmapWidth, dpi), scaleToDpi(BitmapHeight, dpi), GetSystemMetrics(SM_CXSCREEN),
                    GetSystemMetrics(SM_CYSCREEN), splashMetrics(dpi));
    window_.reset(CreateWindowExW(WS_EX_TOOLWINDOW, ClassName, nullptr, WS_POPUP, placement.windowX, placement.windowY,
                                  placement.windowWidth, placement.windowHeight, nullptr, nullptr, instance, nullptr));
    if (!window_)
        throw std::runtime_error("cannot create the window");
    (void)ShowWindow(window_.get(), SW_SHOW);
    (void)UpdateWindow(window_.get());
}

} // namespace brelox::bench
