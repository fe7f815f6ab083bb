#include "workspace/TempWorkspace.h"

#include "common/FrontEndContract.h"
#include "common/InstallerError.h"
#include "common/UniqueResource.h"
#include "workspace/WorkspaceSecurity.h"

#include <windows.h>
#include <shellapi.h>
#include <share.h>

#include <ctime>
#include <cwchar>
#include <memory>
#include <new>
#include <optional>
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

TemporaryPathQuery temporaryPathQuery(TemporaryPathQuery getTempPath2) noexcept
{
    return getTempPath2 != nullptr ? getTempPath2 : GetTempPathW;
}

TemporaryPathQuery temporaryPathQuery() noexcept
{
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel32 != nullptr ? GetProcAddress(kernel32, "GetTempPath2W") : nullptr;
    return temporaryPathQuery(reinterpret_cast<TemporaryPathQuery>(reinterpret_cast<void*>(found)));
}

std::wstring temporaryDirectory(TemporaryPathQuery query)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = query(static_cast<DWORD>(buffer.size()), buffer.data());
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

WorkspacePlan currentWorkspacePlan()
{
    WorkspacePlan plan;
    plan.temporaryDirectory = temporaryDirectory();
    plan.firstTime = static_cast<std::int64_t>(std::time(nullptr));
    plan.token = processTokenFacts();
    return plan;
}

TempWorkspace::TempWorkspace() : TempWorkspace(currentWorkspacePlan()) {}

TempWorkspace::TempWorkspace(const WorkspacePlan& plan)
{
    WorkspaceProtection protection = protectionFor(plan.token);
    for (int attempt = 0; attempt < plan.nameAttempts; ++attempt) {
        std::wstring candidate = workspacePathFor(plan.temporaryDirectory, plan.firstTime + attempt);
        for (;;) {
            WorkspaceSecurity security(plan.token, protection);
            if (plan.createDirectory(candidate.c_str(), security.attributes())) {
                path_ = std::move(candidate);
                protection_ = protection;
                return;
            }
            const DWORD error = GetLastError();
            // Someone else's folder (or file) of that name: left as it is, and the next name tried.
            if (error == ERROR_ALREADY_EXISTS)
                break;
            const std::optional<WorkspaceProtection> weaker = weakerProtection(protection, error);
            if (!weaker)
                throw ExplainedError("Failed to create temporary path!", error, plan.temporaryDirectory);
            protection = *weaker;
        }
    }
    // Every name tried was taken.
    throw ExplainedError("Failed to create temporary path!", ERROR_ALREADY_EXISTS, plan.temporaryDirectory);
}

namespace {

// The longest path the "\\?\" form reaches, terminator included.
constexpr std::size_t LongestPath = 32768;

// One path built in place in one buffer: the sweep appends a name, works on it and cuts it off
// again, so that going through the tree allocates nothing and nothing can throw.
class SweepPath {
public:
    explicit SweepPath(wchar_t* buffer) noexcept : text_(buffer) { text_[0] = L'\0'; }

    const wchar_t* text() const noexcept { return text_; }
    std::size_t length() const noexcept { return length_; }

    // False, changing nothing, when the result would not fit.
    bool append(const wchar_t* name) noexcept
    {
        const std::size_t size = std::wcslen(name);
        if (length_ + size >= LongestPath)
            return false;
        std::wmemcpy(text_ + length_, name, size + 1);
        length_ += size;
        return true;
    }

    void cutTo(std::size_t length) noexcept
    {
        length_ = length;
        text_[length_] = L'\0';
    }

    // The "\\?\" form of path, which reaches below MAX_PATH; false when it cannot be made.
    bool assignExtendedLengthForm(const wchar_t* path) noexcept
    {
        // The full path is written after room for the longest prefix, then moved next to it.
        constexpr std::size_t Room = 8;
        wchar_t* const full = text_ + Room;
        const DWORD length = GetFullPathNameW(path, static_cast<DWORD>(LongestPath - Room), full, nullptr);
        if (length == 0 || length >= LongestPath - Room)
            return false;
        if (full[0] == L'\\' && full[1] == L'\\') {
            // \\server\share\... becomes \\?\UNC\server\share\...
            std::wmemmove(text_ + 8, full + 2, length - 1);
            std::wmemcpy(text_, L"\\\\?\\UNC\\", 8);
            length_ = length + 6;
        } else {
            std::wmemmove(text_ + 4, full, length + 1);
            std::wmemcpy(text_, L"\\\\?\\", 4);
            length_ = length + 4;
        }
        return true;
    }

private:
    wchar_t* text_;
    std::size_t length_ = 0;
};

bool isDotEntry(const wchar_t* name) noexcept
{
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// Deletes what can be deleted below directory (a "\\?\" path ending with a backslash), goes on
// past what cannot (a file another process still holds open, a name too long for the buffer)
// and removes every directory that ends up empty. A linked directory is removed as a link,
// never entered.
void removeWhatRemains(SweepPath& directory) noexcept
{
    const std::size_t base = directory.length();
    WIN32_FIND_DATAW found;
    UniqueFindHandle search;
    if (directory.append(L"*"))
        search.reset(FindFirstFileW(directory.text(), &found));
    directory.cutTo(base);
    if (search) {
        do {
            if (isDotEntry(found.cFileName) || !directory.append(found.cFileName))
                continue;
            const DWORD attributes = found.dwFileAttributes;
            if (attributes & FILE_ATTRIBUTE_READONLY)
                (void)SetFileAttributesW(directory.text(), attributes & ~FILE_ATTRIBUTE_READONLY);
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                (void)DeleteFileW(directory.text());
            else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                (void)RemoveDirectoryW(directory.text());
            else if (directory.append(L"\\"))
                removeWhatRemains(directory);
            directory.cutTo(base);
        } while (FindNextFileW(search.get(), &found));
    }
    (void)RemoveDirectoryW(directory.text());
}

} // namespace

TempWorkspace::~TempWorkspace()
{
    // The sweep's one buffer is taken before anything else: without it the sweep is skipped,
    // and whatever SHFileOperationW leaves stays.
    const std::unique_ptr<wchar_t[]> sweepBuffer(new (std::nothrow) wchar_t[LongestPath]);
    std::optional<SweepPath> sweep;
    if (sweepBuffer) {
        sweep.emplace(sweepBuffer.get());
        if (!sweep->assignExtendedLengthForm(path_.c_str()))
            sweep.reset();
    }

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
    if (sweep && GetFileAttributesW(sweep->text()) != INVALID_FILE_ATTRIBUTES)
        removeWhatRemains(*sweep);
}

void createReadyMarker(const TempWorkspace& workspace)
{
    const std::wstring markerPath = workspace.path() + ReadyMarkerFileName;
    UniqueStdioFile marker(_wfsopen(markerPath.c_str(), L"w", _SH_DENYNO));
    (void)marker;
}

} // namespace brelox
