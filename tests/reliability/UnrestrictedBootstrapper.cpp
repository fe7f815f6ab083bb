// The bootstrapper without its DLL search restriction: the control that shows a planted DLL
// would be loaded, so that its absence with the real executable means something.
#include "bootstrap/Sequence.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    return brelox::runBootstrapper(instance);
}
