#pragma once

#include <windows.h>

namespace brelox::test {

// FILETIME ticks (100 ns) of the wall clock. GetSystemTimeAsFileTime moves in steps of the
// timer tick under Wine (its coarse clock) and of 0.5-15.6 ms on Windows, too coarse for
// phases of a few milliseconds; the precise call exists from Windows 8 on.
inline unsigned long long preciseNow() noexcept
{
    using PreciseTime = void(WINAPI*)(LPFILETIME);
    static const auto precise = reinterpret_cast<PreciseTime>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    FILETIME now;
    if (precise != nullptr)
        precise(&now);
    else
        GetSystemTimeAsFileTime(&now);
    return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

} // namespace brelox::test
