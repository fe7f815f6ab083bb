#pragma once

#include "common/UniqueResource.h"

#include <windows.h>

#include <string>

namespace brelox {

// The borderless splash window with its marquee bar. There is no message loop: the window
// is painted synchronously from show() and tick() on the main thread.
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
    int marqueePos() const noexcept { return marqueePos_; }

private:
    friend LRESULT CALLBACK splashWndProc(HWND, UINT, WPARAM, LPARAM) noexcept;
    void paint() noexcept;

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
};

LRESULT CALLBACK splashWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

// The one splash of the run, reached by the window procedure.
extern SplashWindow* activeSplash;

} // namespace brelox
