#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace brelox {

// The run's own directory under the user's temporary directory, readable and writable only by
// the user the bootstrapper runs as, SYSTEM and the Administrators (see WorkspaceSecurity).
// Creating the object creates the directory; destroying it deletes the directory with
// everything below it, and never throws: what cannot be deleted stays.
class TempWorkspace {
public:
    TempWorkspace();
    TempWorkspace(const TempWorkspace&) = delete;
    TempWorkspace& operator=(const TempWorkspace&) = delete;
    ~TempWorkspace();

    // Ends with one backslash; file paths inside are formed by plain concatenation.
    const std::wstring& path() const noexcept { return path_; }

private:
    std::wstring path_;
};

// The directory path for a temporary directory (as GetTempPathW gives it) and a time value.
std::wstring workspacePathFor(const std::wstring& tempDirectory, std::int64_t time);

// Asks for the temporary directory as GetTempPathW does: the path's length when it fits in
// the buffer, else the buffer size it needs, terminator included.
using TemporaryPathQuery = DWORD(WINAPI*)(DWORD bufferLength, LPWSTR buffer);

// The whole temporary-directory path, however long it is.
std::wstring temporaryDirectory(TemporaryPathQuery query = GetTempPathW);

// Creates the empty ready marker (or empties an existing one). Failures are not reported:
// a marker that cannot be created only makes the ready wait end at once.
void createReadyMarker(const TempWorkspace& workspace);

} // namespace brelox
