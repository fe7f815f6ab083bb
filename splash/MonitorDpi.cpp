#include "splash/MonitorDpi.h"

#include "common/UniqueResource.h"
#include "splash/SplashLayout.h"

#include <windows.h>

namespace brelox {

namespace {

// shellscalingapi.h's MDT_EFFECTIVE_DPI: the DPI the monitor's scale setting asks for.
constexpr int EffectiveDpi = 0;
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

int monitorDpi(HMONITOR monitor) noexcept
{
    // shcore.dll is looked for in the system directory alone, never beside the executable. A
    // Windows 7 without update KB2533623 refuses the flag, and has no per-monitor DPI anyway.
    const UniqueModule shcore(LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!shcore)
        return 0;
    const auto getDpiForMonitor = reinterpret_cast<GetDpiForMonitorFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(shcore.get(), "GetDpiForMonitor")));
    UINT dpiX = 0;
    UINT dpiY = 0;
    if (getDpiForMonitor == nullptr || FAILED(getDpiForMonitor(monitor, EffectiveDpi, &dpiX, &dpiY)))
        return 0;
    return static_cast<int>(dpiY);
}

int systemDpi() noexcept
{
    const ScopedWindowDc screen(nullptr);
    return GetDeviceCaps(screen.get(), LOGPIXELSY);
}

} // namespace

int primaryMonitorDpi() noexcept
{
    int dpi = monitorDpi(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    if (dpi <= 0)
        dpi = systemDpi();
    return dpi > 0 ? dpi : BaseDpi;
}

} // namespace brelox
