#include "workspace/TempWorkspace.h"

#include "common/FrontEndContract.h"
#include "common/UniqueResource.h"

#include <windows.h>
#include <shellapi.h>
#include <share.h>

#include <ctime>
#include <stdexcept>
#include <vector>

namespace brelox {

namespace {

std::wstring decimal(std::int64_t value)
{
    // The magnitude as unsigned, so that the most negative value renders too.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    wchar_t digits[24];
    wchar_t* end = digits + sizeof digits / sizeof digits[0];
    wchar_t* begin = end;
    do {
        *--begin = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--begin = L'-';
    return std::wstring(begin, end);
}

} // namespace

std::wstring temporaryDirectory()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        // A result larger than the buffer is the size needed, terminator included.
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

std::wstring workspacePathFor(const std::wstring& tempDirectory, std::int64_t time)
{
    return tempDirectory + WorkspacePrefix + decimal(time) + L'\\';
}

TempWorkspace::TempWorkspace()
{
    std::wstring candidate = workspacePathFor(temporaryDirectory(), static_cast<std::int64_t>(std::time(nullptr)));
    if (!CreateDirectoryW(candidate.c_str(), nullptr))
        throw std::runtime_error("Failed to create temporary path!");
    path_ = std::move(candidate);
}

namespace {

// Deletes what can be deleted below directory (a "\\?\" path ending with a backslash), goes on
// past what cannot (a file another process still holds open) and removes every directory that
// ends up empty. A linked directory is removed as a link, never entered.
void removeWhatRemains(const std::wstring& directory)
{
    WIN32_FIND_DATAW found;
    const UniqueFindHandle search(FindFirstFileW((directory + L"*").c_str(), &found));
    if (search) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring entry = directory + name;
            const DWORD attributes = found.dwFileAttributes;
            if (attributes & FILE_ATTRIBUTE_READONLY)
                (void)SetFileAttributesW(entry.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                (void)DeleteFileW(entry.c_str());
            else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                (void)RemoveDirectoryW(entry.c_str());
            else
                removeWhatRemains(entry + L'\\');
        } while (FindNextFileW(search.get(), &found));
    }
    (void)RemoveDirectoryW(directory.c_str());
}

// The "\\?\" form of a path, which reaches below MAX_PATH; empty when it cannot be made.
std::wstring extendedLengthPath(const std::wstring& path)
{
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return std::wstring();
    full.resize(length);
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

} // namespace

TempWorkspace::~TempWorkspace()
{
    const std::wstring directory = path_;
    // SHFileOperationW works in MAX_PATH buffers: a longer path is left to the sweep below.
    if (path_.size() < MAX_PATH) {
        // The trailing backslash becomes the first of the two NULs that end SHFileOperationW's list.
        path_.back() = L'\0';
        SHFILEOPSTRUCTW operation{};
        operation.hwnd = nullptr;
        operation.wFunc = FO_DELETE;
        operation.pFrom = path_.c_str();
        operation.pTo = nullptr;
        operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
        (void)SHFileOperationW(&operation);
    }

    // SHFileOperationW stops at the first item it cannot delete (a file that a process the
    // front-end left behind still holds open); sweep up everything else it left.
    const std::wstring extended = extendedLengthPath(directory);
    if (!extended.empty() && GetFileAttributesW(extended.c_str()) != INVALID_FILE_ATTRIBUTES)
        removeWhatRemains(extended);
}

void createReadyMarker(const TempWorkspace& workspace)
{
    const std::wstring markerPath = workspace.path() + ReadyMarkerFileName;
    UniqueStdioFile marker(_wfsopen(markerPath.c_str(), L"w", _SH_DENYNO));
    (void)marker;
}

} // namespace brelox
