// The demo payload's front-end: a small window that shows what the bootstrapper handed over,
// announces that it is up by deleting the ready marker, and closes after a few seconds or
// when clicked.
#include "common/FrontEndContract.h"
#include "common/UniqueResource.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

constexpr wchar_t WindowClassName[] = L"BreloxDemoFrontEnd";
constexpr UINT_PTR CloseTimer = 1;
constexpr UINT CloseAfterMilliseconds = 5000;

std::wstring windowText;

std::wstring describeCommandLine()
{
    int count = 0;
    const brelox::UniqueArgv argv(CommandLineToArgvW(GetCommandLineW(), &count));
    std::wstring distribName = L"(none)";
    std::wstring arguments;
    const std::wstring option = std::wstring(brelox::OptionPrefix) + brelox::DistribNameOption + L"=";
    for (int index = 1; argv && index < count; ++index) {
        const std::wstring argument = argv.get()[index];
        if (argument.rfind(option, 0) == 0) {
            distribName = argument.substr(option.size());
        } else {
            arguments += arguments.empty() ? L"" : L"  ";
            arguments += L"\u201C" + argument + L"\u201D";
        }
    }
    return L"The installer front-end is up.\r\n\r\nDistrib name:\r\n    " + distribName + L"\r\n\r\nArguments:\r\n    " +
           (arguments.empty() ? std::wstring(L"(none)") : arguments) +
           L"\r\n\r\nThis window closes in a few seconds, or when you click it.";
}

LRESULT CALLBACK demoWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    switch (message) {
    case WM_PAINT: {
        const brelox::ScopedPaint paint(window);
        RECT area;
        (void)GetClientRect(window, &area);
        InflateRect(&area, -16, -16);
        (void)SetBkMode(paint.dc(), TRANSPARENT);
        const brelox::ScopedSelection font(paint.dc(), GetStockObject(DEFAULT_GUI_FONT));
        (void)DrawTextW(paint.dc(), windowText.c_str(), -1, &area, DT_LEFT | DT_TOP | DT_WORDBREAK);
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_TIMER:
        (void)DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    windowText = describeCommandLine();

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = demoWndProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = WindowClassName;
    if (!RegisterClassExW(&windowClass))
        return 1;

    const int width = 560;
    const int height = 300;
    HWND window = CreateWindowExW(0, WindowClassName, L"Brelox Installer (demo front-end)",
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                                  (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                                  (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr, nullptr,
                                  instance, nullptr);
    if (window == nullptr)
        return 1;
    (void)UpdateWindow(window);
    // Up and painted: the bootstrapper may hide its splash now.
    (void)DeleteFileW(brelox::ReadyMarkerFileName);
    (void)SetTimer(window, CloseTimer, CloseAfterMilliseconds, nullptr);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        (void)TranslateMessage(&message);
        (void)DispatchMessageW(&message);
    }
    return 0;
}
