// A program that only opens a window: the benchmark's yardstick for the splash's first paint.
// The window has the splash's size (for the default splash bitmap), place and styles, and its
// class brush paints it in the splash's border colour, which the driver looks for on the screen.
// It stays up until it is sent WM_CLOSE, or for 30 s.
#include "bench/BlankWindow.h"

#include <windows.h>

#include <exception>

namespace {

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
    try {
        const brelox::bench::BlankWindow window(instance, windowProc);
        (void)SetTimer(window.get(), 1, 30000, nullptr);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            (void)DispatchMessageW(&message);
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}
