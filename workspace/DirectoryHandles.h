#pragma once

#include "common/UniqueResource.h"

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace brelox {

// Opens the folder at path (as GetTempPathW gives it; empty: the current directory) to make
// the working directory in, following any link on the way, as a user's TEMP may go through
// one. The handle lists the folder and adds files and folders to it, and shares everything, so
// that nobody's use of the folder is hindered; it stays on this folder whatever is renamed or
// repointed afterwards. Empty on failure, with GetLastError() set: ERROR_PATH_NOT_FOUND for a
// folder that is not there (the path of the folder to be made in it is not found), and
// ERROR_DIRECTORY for a file.
UniqueFileHandle openTemporaryFolder(const std::wstring& path) noexcept;

// Creates the directory name (one component) in the folder that parent holds, with the given
// descriptor, and opens it in the same call: the handle lists,
// traverses and reads the directory's attributes and descriptor, and shares reading and
// writing but not deletion, so that while it is open nobody can rename, delete or replace
// the folder. It has no DELETE access itself (under Wine a directory held with DELETE keeps
// child processes from making it their current directory). Never opens anything that
// exists: a folder, a file or a link at the name fails with ERROR_ALREADY_EXISTS. On failure
// the handle is empty and GetLastError() tells why, as a Win32 error.
UniqueFileHandle createHeldDirectory(HANDLE parent, const std::wstring& name, PSECURITY_DESCRIPTOR descriptor) noexcept;

// Opens the entry name (one component) of the directory held by parent, or with no parent
// the object manager's path name (see ntPathOf), never following a link at its end: a link is
// opened as the link. Empty on failure, with GetLastError() set.
UniqueFileHandle openEntryOf(HANDLE parent, const wchar_t* name, std::size_t nameLength, ACCESS_MASK access,
                             DWORD share) noexcept;

// The absolute form of a path, as GetFullPathNameW makes it, however long; empty when it cannot.
std::wstring fullPathOf(const std::wstring& path);

// The object manager's name for a Win32 path ("\??\C:\...", "\??\UNC\server\share\..."),
// without a trailing backslash; empty when the path cannot be made full.
std::wstring ntPathOf(const std::wstring& path);

// The normalized path of what handle is open on, in its drive form ("C:\...", "\\server\share\...")
// where it has one, else in its "\\?\" form; no link is left on the way. Empty when Windows
// cannot tell.
std::wstring finalPathOf(HANDLE handle);

// Room for the object manager's name of a file, as NtQueryObject writes it: the counted string
// and the longest name it can count.
struct ObjectNameBuffer {
    alignas(8) unsigned char bytes[16 + 65536];
};

// The object manager's name of what handle is open on ("\Device\HarddiskVolume3\...", under
// Wine "\??\Z:\..."), held in buffer; empty when it cannot be read. It names what the handle
// reached: where an open went through a link, its target. Allocates nothing.
std::wstring_view objectNameOf(HANDLE handle, ObjectNameBuffer& buffer) noexcept;

// The file's identity on its volume.
struct FileIdentity {
    ULONGLONG volume = 0;
    FILE_ID_128 id{};
};

bool identityOf(HANDLE handle, FileIdentity& identity) noexcept;
bool operator==(const FileIdentity& left, const FileIdentity& right) noexcept;

// The "\\?\" form of an absolute path in drive or UNC form; the path as it is otherwise.
std::wstring extendedLengthForm(const std::wstring& path);

// The drive (or UNC) form of a "\\?\" path where it has one; the path as it is otherwise.
std::wstring driveForm(const std::wstring& path);

} // namespace brelox
