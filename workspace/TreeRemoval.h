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
    // running) are waited for, in passes with a growing pause between them. A removal that
    // succeeds at once never waits.
    DWORD waitMilliseconds = 3000;
    // The most names a report lists; the count covers the rest.
    std::size_t reportedNames = 16;
    // How deep the removal goes below the folder; what lies deeper stays.
    int depth = 128;
};

// What a removal left.
struct RemovalReport {
    bool folderRemoved = false;
    std::size_t leftCount = 0; // entries below the folder that stayed
    // The first of them, relative to the folder, '\' between folders, a folder ending in '\'.
    std::vector<std::wstring> left;
};

// Deletes everything below the directory that held is open on, going down from that handle:
// each directory is listed through its own handle, each entry opened relative to its parent
// without following a link, a link removed as the link and never entered, every entry deleted
// through its handle (with POSIX semantics where the volume has them). An entry that a listing
// shows as a link but whose handle does not (an open that went through it, as Wine's do), or
// that is not the entry listed (swapped in between), is left as it is. The folder itself goes
// last: held is closed, the folder opened again at ntPath without following a link, and
// deleted only when that handle is the same folder (identity). Never throws.
RemovalReport removeHeldTree(UniqueFileHandle& held, const std::wstring& ntPath, const FileIdentity& identity,
                             const RemovalLimits& limits) noexcept;

} // namespace brelox
