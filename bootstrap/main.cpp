#include "bootstrap/DllSearch.h"
#include "bootstrap/Sequence.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    brelox::restrictDllSearchToSystemDirectory();
    return brelox::runBootstrapper(instance);
}
