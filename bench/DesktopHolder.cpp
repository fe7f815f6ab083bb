// Keeps Wine's desktop up for the whole benchmark session. Wine ends its desktop process
// (explorer.exe /desktop) about a second after the last program that uses it; the next program
// that calls into user32 then waits for a new one to start: 0.2-0.4 s here, 10 s when the two
// race. On Windows the desktop is always there, so the benchmark keeps it there too, and the
// gaps between contenders (a sync, a native run) no longer decide who pays for a new one.
// bench/run starts it before the first contender and kills it after the last.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // Attaches this process to the desktop and waits until the desktop window exists.
    if (GetDesktopWindow() == nullptr)
        return 1;
    Sleep(INFINITE);
    return 0;
}
