#pragma once

#include "common/UniqueResource.h"
#include "splash/SplashLayout.h"

#include <windows.h>

#include <string>

namespace brelox {

// The borderless splash window with its marquee bar. There is no message loop: the window
// is painted synchronously from show() and tick() on the main thread. Destroying the object
// destroys its window.
class SplashWindow {
public:
    SplashWindow() noexcept;
    SplashWindow(const SplashWindow&) = delete;
    SplashWindow& operator=(const SplashWindow&) = delete;
    ~SplashWindow();

    void loadBitmap(const std::wstring& path);
    void createWindow(HINSTANCE instance);
    void show() noexcept;
    void tick() noexcept;
    void hide() noexcept;
    void destroy() noexcept;

    HWND window() const noexcept { return window_.get(); }
    bool painted() const noexcept { return painted_; }
    int marqueePos() const noexcept { return marqueePos_; }
    int windowX() const noexcept { return windowX_; }
    int windowY() const noexcept { return windowY_; }
    int bitmapWidth() const noexcept { return bitmapWidth_; }
    int bitmapHeight() const noexcept { return bitmapHeight_; }
    int windowWidth() const noexcept { return windowWidth_; }
    int windowHeight() const noexcept { return windowHeight_; }
    int dpi() const noexcept { return dpi_; }

private:
    friend LRESULT CALLBACK splashWndProc(HWND, UINT, WPARAM, LPARAM) noexcept;
    void paint() noexcept;
    void paintStaticContent(HDC dc) const noexcept;
    void paintBar(HDC dc) const noexcept;
    void layOut(int dpi);
    void onDpiChanged(int dpi, const RECT& suggested) noexcept;

    UniqueGdiObject bitmap_;
    UniqueWindow window_;
    bool painted_ = false;
    int marqueePos_ = 0;
    int windowX_ = 0;
    int windowY_ = 0;
    int bitmapWidth_ = 0;
    int bitmapHeight_ = 0;
    int windowWidth_ = 0;
    int windowHeight_ = 0;
    int dpi_ = BaseDpi;
    SplashMetrics metrics_ = BaseMetrics;
    // The base bitmap's path, kept to choose the bitmap again when the DPI changes.
    std::wstring bitmapPath_;
};

LRESULT CALLBACK splashWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

// The one splash of the run, reached by the window procedure.
extern SplashWindow* activeSplash;

} // namespace brelox
