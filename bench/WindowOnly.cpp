// A program that only opens a window: the benchmark's yardstick for the splash's first paint.
// The window has the splash's size (for the default splash bitmap), place and styles, and its
// class brush paints it in the splash's border colour, which the driver looks for on the screen.
// It stays up until it is sent WM_CLOSE, or for 30 s.
#include "common/UniqueResource.h"
#include "splash/SplashLayout.h"

#include <windows.h>

namespace {

constexpr wchar_t WindowClassName[] = L"BreloxBenchWindowOnly";
constexpr int BitmapWidth = 670;
constexpr int BitmapHeight = 356;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    if (message == WM_CLOSE || message == WM_TIMER) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    const brelox::UniqueGdiObject brush(CreateSolidBrush(brelox::BorderColour));
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = static_cast<HBRUSH>(brush.get());
    windowClass.lpszClassName = WindowClassName;
    if (RegisterClassExW(&windowClass) == 0)
        return 1;
    const brelox::SplashPlacement placement = brelox::placeSplash(
        BitmapWidth, BitmapHeight, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    const brelox::UniqueWindow window(CreateWindowExW(WS_EX_TOOLWINDOW, WindowClassName, nullptr, WS_POPUP,
                                                      placement.windowX, placement.windowY, placement.windowWidth,
                                                      placement.windowHeight, nullptr, nullptr, instance, nullptr));
    if (!window)
        return 1;
    (void)ShowWindow(window.get(), SW_SHOW);
    (void)UpdateWindow(window.get());
    (void)SetTimer(window.get(), 1, 30000, nullptr);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        (void)DispatchMessageW(&message);
    return 0;
}
