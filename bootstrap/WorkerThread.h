#pragma once

#include "splash/SplashWindow.h"

#include <windows.h>

namespace brelox {

// Starts a thread that runs routine(parameter) at once; a null handle when none can be started.
using ThreadStarter = HANDLE (*)(LPTHREAD_START_ROUTINE routine, void* parameter) noexcept;

HANDLE startThread(LPTHREAD_START_ROUTINE routine, void* parameter) noexcept;

// Runs routine(parameter) on a thread of its own and ticks the splash after every 10 ms that
// it is still running. When no thread can be started, runs it on the calling thread instead,
// the splash standing still meanwhile. Returns once the routine has ended.
void runWhileTicking(LPTHREAD_START_ROUTINE routine, void* parameter, SplashWindow& splash,
                     ThreadStarter start = startThread);

} // namespace brelox
