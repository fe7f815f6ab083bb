// Shows a splash bitmap in the splash window, moves the marquee and saves what the screen
// shows of the window as a BMP; the window is then destroyed.
//
//   splash-preview.exe BITMAP OUT.bmp [TICKS]
//
// Exit code 0 when the file was written, 1 otherwise.
#include "splash/SplashLayout.h"
#include "splash/SplashWindow.h"
#include "tests/splash/ScreenCapture.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <exception>

namespace {

// The display has caught up with the first paint once the window's corners show the border.
bool borderShown(const RECT& windowRect)
{
    const RECT visible = brelox::onScreen(windowRect);
    if (IsRectEmpty(&visible))
        return false;
    const brelox::Image image = brelox::captureScreen(visible);
    return image.at(0, 0) == brelox::BorderColour &&
           image.at(image.width - 1, image.height - 1) == brelox::BorderColour;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3 || argc > 4) {
        std::fwprintf(stderr, L"usage: splash-preview.exe BITMAP OUT.bmp [TICKS]\n");
        return 1;
    }
    const int ticks = argc == 4 ? static_cast<int>(std::wcstol(argv[3], nullptr, 10)) : 0;

    try {
        brelox::SplashWindow splash;
        splash.loadBitmap(argv[1]);
        splash.createWindow(GetModuleHandleW(nullptr));
        splash.show();
        for (int tick = 0; tick < ticks; ++tick)
            splash.tick();

        RECT windowRect{};
        (void)GetWindowRect(splash.window(), &windowRect);
        const ULONGLONG deadline = GetTickCount64() + 5000;
        while (!borderShown(windowRect) && GetTickCount64() < deadline)
            brelox::letScreenCatchUp();
        brelox::writeBmp(argv[2], brelox::captureScreen(brelox::onScreen(windowRect)));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "splash-preview: %s\n", failure.what());
        return 1;
    }
    return 0;
}
