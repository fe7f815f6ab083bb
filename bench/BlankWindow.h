#pragma once

// A blank window of the default splash's size, place and styles, painted by its class brush in
// the splash's border colour (which bench/Driver.cpp looks for on the screen): what any program
// that shows a splash pays Wine for, without the splash's own work.

#include "common/UniqueResource.h"

#include <windows.h>

namespace brelox::bench {

class BlankWindow {
public:
    static constexpr wchar_t ClassName[] = L"BreloxBenchWindowOnly";

    // Registers the class, creates the window and shows it; throws when one of them fails.
    explicit BlankWindow(HINSTANCE instance, WNDPROC procedure = DefWindowProcW);
    BlankWindow(const BlankWindow&) = delete;
    BlankWindow& operator=(const BlankWindow&) = delete;

    HWND get() const noexcept { return window_.get(); }

private:
    UniqueGdiObject brush_;
    UniqueWindow window_;
};

} // namespace brelox::bench
