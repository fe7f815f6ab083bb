// The bootstrapper that writes its payload from the mapped view only, never from its own file:
// the fallback route of the payload's write, run through the whole executable.
#include "bootstrap/DllSearch.h"
#include "bootstrap/Sequence.h"
#include "extraction/EmbeddedArchive.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    brelox::restrictDllSearchToSystemDirectory();
    brelox::setDefaultExportSource(brelox::ExportSource::MappedView);
    return brelox::runBootstrapper(instance);
}
