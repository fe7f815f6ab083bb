#include "bootstrap/DllSearch.h"

#include <windows.h>

namespace brelox {

void restrictDllSearchToSystemDirectory() noexcept
{
    // SetDefaultDllDirectories came with Windows 8 and with update KB2533623 for Windows 7; a
    // static import of it would keep the executable from starting where it is missing.
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    if (setDefaultDllDirectories != nullptr && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    // The older systems' partial remedy: the current directory leaves the search order; the
    // executable's own directory stays in it.
    (void)SetDllDirectoryW(L"");
}

} // namespace brelox
