#include "workspace/TempWorkspace.h"

#include "common/UniqueResource.h"
#include "workspace/Names.h"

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

TempWorkspace::~TempWorkspace()
{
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

void createReadyMarker(const TempWorkspace& workspace)
{
    const std::wstring markerPath = workspace.path() + ReadyMarkerFileName;
    UniqueStdioFile marker(_wfsopen(markerPath.c_str(), L"w", _SH_DENYNO));
    (void)marker;
}

} // namespace brelox
