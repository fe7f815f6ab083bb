// Saves what the virtual display shows as a BMP: the whole screen, or the on-screen part of
// the first visible top-level window of a class once it has appeared.
//
//   screenshot.exe OUT.bmp [--class NAME] [--wait-ms N] [--delay-ms N] [--ready FILE]
//
// With --class, the capture waits (up to --wait-ms, default 30000) for a visible window of
// that class whose area on the screen is no longer one flat colour: a window is visible to
// the API before the display shows its first paint. --delay-ms then pauses (default 0)
// before the capture. --ready creates FILE once the tool is running, just before it looks for
// the window, so that a caller can start the program to watch only then. Exit code 0 when the
// file was written, 1 otherwise.
#include "common/UniqueResource.h"
#include "tests/splash/ScreenCapture.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <exception>
#include <string>

namespace {

int usage()
{
    std::fwprintf(stderr, L"usage: screenshot.exe OUT.bmp [--class NAME] [--wait-ms N] [--delay-ms N] [--ready FILE]\n");
    return 1;
}

bool flat(const brelox::Image& image)
{
    for (const COLORREF pixel : image.pixels)
        if (pixel != image.pixels.front())
            return false;
    return true;
}

// The window's on-screen area once the display shows something drawn there; empty when no
// such window came up in time.
RECT waitForDrawnWindow(const std::wstring& className, ULONGLONG waitMilliseconds)
{
    const ULONGLONG deadline = GetTickCount64() + waitMilliseconds;
    for (;;) {
        const HWND window = FindWindowW(className.c_str(), nullptr);
        RECT windowRect{};
        if (window != nullptr && IsWindowVisible(window) && GetWindowRect(window, &windowRect)) {
            const RECT area = brelox::onScreen(windowRect);
            if (!IsRectEmpty(&area) && !flat(brelox::captureScreen(area)))
                return area;
        }
        if (GetTickCount64() > deadline)
            return {};
        Sleep(10);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return usage();
    const std::wstring out = argv[1];
    std::wstring className;
    ULONGLONG waitMilliseconds = 30000;
    DWORD delayMilliseconds = 0;
    std::wstring readyFile;
    for (int index = 2; index < argc; ++index) {
        const std::wstring option = argv[index];
        if (index + 1 >= argc)
            return usage();
        const wchar_t* value = argv[++index];
        if (option == L"--class")
            className = value;
        else if (option == L"--wait-ms")
            waitMilliseconds = std::wcstoull(value, nullptr, 10);
        else if (option == L"--delay-ms")
            delayMilliseconds = static_cast<DWORD>(std::wcstoul(value, nullptr, 10));
        else if (option == L"--ready")
            readyFile = value;
        else
            return usage();
    }

    if (!readyFile.empty()) {
        const brelox::UniqueFileHandle ready(
            CreateFileW(readyFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!ready) {
            std::fwprintf(stderr, L"screenshot: cannot create %ls\n", readyFile.c_str());
            return 1;
        }
    }
    try {
        RECT area = brelox::screenRect();
        if (!className.empty()) {
            area = waitForDrawnWindow(className, waitMilliseconds);
            if (IsRectEmpty(&area)) {
                std::fwprintf(stderr, L"screenshot: no window of class %ls on the screen\n", className.c_str());
                return 1;
            }
            Sleep(delayMilliseconds);
        }
        brelox::writeBmp(out, brelox::captureScreen(area));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "screenshot: %s\n", failure.what());
        return 1;
    }
    return 0;
}
