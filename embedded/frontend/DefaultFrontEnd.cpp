// The front-end of the build's default payload: it announces that it is up by deleting the
// ready marker in its working directory, then ends. Real payloads carry the real installer.
#include "common/FrontEndContract.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    (void)DeleteFileW(brelox::ReadyMarkerFileName);
    return 0;
}
