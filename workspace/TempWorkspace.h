#pragma once

#include "workspace/WorkspaceSecurity.h"

#include <windows.h>

#include <cstdint>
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

using DirectoryCreation = BOOL(WINAPI*)(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);

// Where and how the workspace is made.
struct WorkspacePlan {
    static constexpr int DefaultNameAttempts = 60;

    std::wstring temporaryDirectory;
    std::int64_t firstTime = 0; // the seconds of the first name tried
    // Names of the seconds after it tried while the name tried exists: another run of the same
    // second, or a folder someone else made there.
    int nameAttempts = DefaultNameAttempts;
    TokenFacts token;
    DirectoryCreation createDirectory = CreateDirectoryW;
};

// This run's plan: the temporary directory, the current time, this process's token.
WorkspacePlan currentWorkspacePlan();

// The run's own directory under the user's temporary directory, with the rights of
// WorkspaceSecurity for the run's token. Creating the object creates the directory, always a
// new one: a name that exists is never used, and nothing of what is there is touched.
// Destroying it deletes the directory with everything below it, and never throws: what cannot
// be deleted stays.
class TempWorkspace {
public:
    TempWorkspace();
    explicit TempWorkspace(const WorkspacePlan& plan);
    TempWorkspace(const TempWorkspace&) = delete;
    TempWorkspace& operator=(const TempWorkspace&) = delete;
    ~TempWorkspace();

    // Ends with one backslash; file paths inside are formed by plain concatenation.
    const std::wstring& path() const noexcept { return path_; }
    // What the directory was created with (weaker than the token's own when Windows refused
    // part of the descriptor).
    WorkspaceProtection protection() const noexcept { return protection_; }

private:
    std::wstring path_;
    WorkspaceProtection protection_ = WorkspaceProtection::UserOnly;
};

// Creates the empty ready marker (or empties an existing one). Failures are not reported:
// a marker that cannot be created only makes the ready wait end at once.
void createReadyMarker(const TempWorkspace& workspace);

} // namespace brelox
