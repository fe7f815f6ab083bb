#pragma once

#include "common/UniqueResource.h"
#include "workspace/DirectoryHandles.h"

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace brelox {

struct RemovalLimits {
    // How long entries that another process still holds open (a helper the front-end left
    // running), and the folder itself (that helper's current directory), are waited for, in
    // passes with a growing pause between them. A removal that succeeds at once never waits.
    DWORD waitMilliseconds = 3000;
    // The most names a report lists; the count covers the rest.
    std::size_t reportedNames = 16;
    // How deep the removal goes below the folder; what lies deeper stays.
    int depth = 128;
};

// What a removal left.
struct RemovalReport {
    bool folderRemoved = false; // false also when only the folder itself stayed
    std::size_t leftCount = 0; // entries below the folder that stayed
    // The first of them, relative to the folder, '\' between folders, a folder ending in '\'.
    std::vector<std::wstring> left;
};

// Deletes everything below the directory that held is open on, going down from that handle:
// each directory is listed through its own handle, each entry opened relative to its parent
// without following a link, a link removed as the link and never entered, every entry deleted
// through its handle (with POSIX semantics where the volume has them). An entry whose handle is
// not the entry listed is left as it is: one that a listing shows as a link but whose handle
// does not, one whose file ID differs from the listing's (swapped in between), and one whose
// handle's name is not the listed name in the directory walked (an open that went through a
// link to its target, as Wine's do, whatever they are asked). The folder itself goes last:
// held is closed, the folder opened again as name in the folder parent holds, without
// following a link, and deleted only when that handle is the same folder (identity). A folder
// that someone else still holds (a helper's current directory) is tried again within the same
// wait as the entries below it. Never throws.
RemovalReport removeHeldTree(UniqueFileHandle& held, HANDLE parent, const std::wstring& name,
                             const FileIdentity& identity, const RemovalLimits& limits) noexcept;

} // namespace brelox
