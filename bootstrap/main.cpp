#include "bootstrap/Sequence.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    return brelox::runBootstrapper(instance);
}
