#pragma once

#include "common/UniqueResource.h"
#include "workspace/DirectoryHandles.h"
#include "workspace/TreeRemoval.h"
#include "workspace/WorkspaceSecurity.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace brelox {

// Asks for the temporary directory as GetTempPathW does: the path's length when it fits in
// the buffer, else the buffer size it needs, terminator included.
using TemporaryPathQuery = DWORD(WINAPI*)(DWORD bufferLength, LPWSTR buffer);

// GetTempPath2W when there is one (kernel32 of Windows 11 and of updated Windows 10): as
// SYSTEM it gives C:\Windows\SystemTemp, which ordinary users cannot write into, where
// GetTempPathW gives C:\Windows\Temp, which they can; for everyone else both give the same.
// GetTempPathW when getTempPath2 is null.
TemporaryPathQuery temporaryPathQuery(TemporaryPathQuery getTempPath2) noexcept;
// The same for this process's kernel32.
TemporaryPathQuery temporaryPathQuery() noexcept;

// The whole temporary-directory path, however long it is.
std::wstring temporaryDirectory(TemporaryPathQuery query = temporaryPathQuery());

// The directory path for a temporary directory (as GetTempPathW gives it) and a time value.
std::wstring workspacePathFor(const std::wstring& tempDirectory, std::int64_t time);
// Its name alone: "Brelox-installer-<time>".
std::wstring workspaceNameFor(std::int64_t time);

// Creates a new directory in a folder and opens it in the same call, as createHeldDirectory does.
using DirectoryCreation = UniqueFileHandle (*)(HANDLE parent, const std::wstring& name,
                                               PSECURITY_DESCRIPTOR descriptor);

// Where and how the workspace is made.
struct WorkspacePlan {
    static constexpr int DefaultNameAttempts = 60;

    std::wstring temporaryDirectory;
    // The temporary folder, opened by the caller (openTemporaryFolder) to hand the same folder
    // to the failure log: the workspace is made in the folder this handle holds, whatever
    // temporaryDirectory leads to by then. Null: the workspace opens temporaryDirectory itself.
    HANDLE temporaryFolder = nullptr;
    std::int64_t firstTime = 0; // the seconds of the first name tried
    // Names of the seconds after it tried while the name tried exists: another run of the same
    // second, or a folder someone else made there.
    int nameAttempts = DefaultNameAttempts;
    TokenFacts token;
    DirectoryCreation createDirectory = createHeldDirectory;
    RemovalLimits removal;
};

// This run's plan: the temporary directory, the current time, this process's token.
WorkspacePlan currentWorkspacePlan();

// The run's own directory under the user's temporary directory, with the rights of
// WorkspaceSecurity for the run's token. Creating the object creates the directory, always a
// new one, relative to a handle on the temporary folder: a name that exists is never used, and
// nothing of what is there is touched. The directory is held open from the call that creates
// it until it is removed, without delete sharing, so that nobody can rename, delete or replace
// it meanwhile; its path is the final one taken from that handle, with no link left on the
// way, so the user's TEMP is gone through once only. Its descriptor is read back from the
// handle at once (protectionShown). remove() (or else the destructor) deletes everything below
// it from the handle down, never following a link, and never throws: what cannot be deleted
// stays.
class TempWorkspace {
public:
    TempWorkspace();
    explicit TempWorkspace(const WorkspacePlan& plan);
    TempWorkspace(const TempWorkspace&) = delete;
    TempWorkspace& operator=(const TempWorkspace&) = delete;
    ~TempWorkspace();

    // The final path, ending with one backslash; file paths inside are formed by plain
    // concatenation.
    const std::wstring& path() const noexcept { return path_; }
    // What the directory was created with (weaker than the token's own when Windows refused
    // part of the descriptor).
    WorkspaceProtection protection() const noexcept { return protection_; }
    // What its descriptor, read back from the handle right after the creation, still keeps
    // (see protectionShownBy): less than protection() where the volume keeps no access lists
    // (FAT, exFAT) or dropped part of them.
    std::optional<WorkspaceProtection> protectionShown() const noexcept { return shown_; }
    // Whether path() still leads to the held directory itself (the same file ID on the same
    // volume, and no link at its end). False once the directory is removed.
    bool pathLeadsToIt() const noexcept;

    // Deletes the directory and everything below it, waiting a little for files that another
    // process still holds (see RemovalLimits), and says what stayed. Once only: later calls,
    // and the destructor, do nothing.
    RemovalReport remove() noexcept;

private:
    // Takes the created directory's handle, identity, final path and descriptor; removes it
    // again and throws when the first three cannot be had.
    void hold(UniqueFileHandle created, const std::wstring& createdAt, const TokenFacts& token);

    UniqueFileHandle folder_; // the temporary folder it is made in
    std::wstring name_;       // its name there
    UniqueFileHandle held_;
    FileIdentity identity_;
    std::wstring path_;
    std::wstring ntPath_; // the final path as the object manager names it, for pathLeadsToIt
    WorkspaceProtection protection_ = WorkspaceProtection::UserOnly;
    std::optional<WorkspaceProtection> shown_;
    RemovalLimits removal_;
    bool removed_ = false;
};

// Creates the empty ready marker (or empties an existing one). Failures are not reported:
// a marker that cannot be created only makes the ready wait end at once.
void createReadyMarker(const TempWorkspace& workspace);

} // namespace brelox
