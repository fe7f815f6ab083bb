#pragma once

namespace brelox {

// Limits where the process looks for DLLs that are loaded at run time (by the system DLLs on
// its behalf, as user32 does with uxtheme.dll) to the system directory, so that a DLL of the
// same name lying next to the executable, as in a Downloads folder, is never loaded. Called
// first thing in the entry point, before anything can load a DLL. Never fails: on a system
// without SetDefaultDllDirectories it only takes the current directory out of the search.
void restrictDllSearchToSystemDirectory() noexcept;

} // namespace brelox
