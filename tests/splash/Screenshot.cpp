// Saves what the virtual display shows as a BMP: the whole screen, or the on-screen part of
// the first visible top-level window of a class once it has appeared.
//
//   screenshot.exe OUT.bmp [--class NAME | --other-than NAME] [--wait-ms N] [--delay-ms N] [--ready FILE]
//
// With --class, the capture waits (up to --wait-ms, default 30000) for a visible window of
// that class whose area on the screen is no longer one flat colour: a window is visible to
// the API before the display shows its first paint. --other-than waits the same way for a
// visible top-level window of any other class: a program's window whose class is not known
// (another installer's front-end), told from the splash by the splash's class. --delay-ms then pauses (default 0)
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
    std::fwprintf(stderr, L"usage: screenshot.exe OUT.bmp [--class NAME | --other-than NAME] [--wait-ms N] [--delay-ms N]"
                           L" [--ready FILE]\n");
    return 1;
}

bool flat(const brelox::Image& image)
{
    for (const COLORREF pixel : image.pixels)
        if (pixel != image.pixels.front())
            return false;
    return true;
}

// Which windows a capture waits for: those of one class, or those of any class but one.
struct WindowChoice {
    std::wstring className;
    bool otherThan = false;
};

struct WindowSearch {
    const WindowChoice* choice;
    HWND found;
};

BOOL CALLBACK takeFirstOtherWindow(HWND window, LPARAM parameter) noexcept
{
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    wchar_t className[256] = {};
    if (!IsWindowVisible(window) || GetClassNameW(window, className, 256) == 0)
        return TRUE;
    if (search->choice->className == className)
        return TRUE;
    search->found = window;
    return FALSE;
}

HWND findWindow(const WindowChoice& choice)
{
    if (!choice.otherThan)
        return FindWindowW(choice.className.c_str(), nullptr);
    WindowSearch search{&choice, nullptr};
    (void)EnumWindows(takeFirstOtherWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The window's on-screen area once the display shows something drawn there; empty when no
// such window came up in time.
RECT waitForDrawnWindow(const WindowChoice& choice, ULONGLONG waitMilliseconds)
{
    const ULONGLONG deadline = GetTickCount64() + waitMilliseconds;
    for (;;) {
        const HWND window = findWindow(choice);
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
    WindowChoice choice;
    ULONGLONG waitMilliseconds = 30000;
    DWORD delayMilliseconds = 0;
    std::wstring readyFile;
    for (int index = 2; index < argc; ++index) {
        const std::wstring option = argv[index];
        if (index + 1 >= argc)
            return usage();
        const wchar_t* value = argv[++index];
        if (option == L"--class" || option == L"--other-than") {
            choice.className = value;
            choice.otherThan = option == L"--other-than";
        }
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
        if (!choice.className.empty()) {
            area = waitForDrawnWindow(choice, waitMilliseconds);
            if (IsRectEmpty(&area)) {
                std::fwprintf(stderr, L"screenshot: no window of class %ls%ls on the screen\n",
                              choice.otherThan ? L"other than " : L"", choice.className.c_str());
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
