#include "workspace/TempWorkspace.h"

#include "common/DecimalText.h"
#include "common/FrontEndContract.h"
#include "common/InstallerError.h"
#include "common/UniqueResource.h"
#include "workspace/WorkspaceSecurity.h"

#include <windows.h>
#include <share.h>

#include <ctime>
#include <cwchar>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace brelox {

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
    return tempDirectory + workspaceNameFor(time) + L'\\';
}

std::wstring workspaceNameFor(std::int64_t time)
{
    return WorkspacePrefix + decimalText(time);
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

namespace {

// A handle of the workspace's own on the folder the caller holds, or on the folder at path.
UniqueFileHandle temporaryFolderOf(const WorkspacePlan& plan)
{
    UniqueFileHandle folder;
    if (plan.temporaryFolder == nullptr) {
        folder = openTemporaryFolder(plan.temporaryDirectory);
    } else {
        HANDLE duplicate = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), plan.temporaryFolder, GetCurrentProcess(), &duplicate, 0, FALSE,
                            DUPLICATE_SAME_ACCESS))
            folder.reset(duplicate);
    }
    if (!folder)
        throw ExplainedError("Failed to create temporary path!", GetLastError(), plan.temporaryDirectory);
    return folder;
}

} // namespace

TempWorkspace::TempWorkspace(const WorkspacePlan& plan) : folder_(temporaryFolderOf(plan)), removal_(plan.removal)
{
    WorkspaceProtection protection = protectionFor(plan.token);
    for (int attempt = 0; attempt < plan.nameAttempts; ++attempt) {
        const std::wstring name = workspaceNameFor(plan.firstTime + attempt);
        for (;;) {
            WorkspaceSecurity security(plan.token, protection);
            UniqueFileHandle created = plan.createDirectory(folder_.get(), name, security.descriptor());
            if (created) {
                protection_ = protection;
                name_ = name;
                hold(std::move(created), plan.temporaryDirectory + name + L'\\', plan.token);
                return;
            }
            const DWORD error = GetLastError();
            // Someone else's folder (or file, or link) of that name: left as it is, and the next
            // name tried.
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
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

void TempWorkspace::hold(UniqueFileHandle created, const std::wstring& createdAt, const TokenFacts& token)
{
    held_ = std::move(created);
    shown_ = protectionReadBack(held_.get(), token);
    SetLastError(ERROR_SUCCESS);
    const bool named = identityOf(held_.get(), identity_);
    try {
        if (named) {
            std::wstring final = finalPathOf(held_.get());
            // Where the system names no final path at all, the path it was made at serves, as
            // long as it leads to the folder held.
            if (final.empty())
                final = fullPathOf(createdAt);
            while (final.size() > 3 && final.back() == L'\\')
                final.pop_back();
            if (!final.empty()) {
                path_ = final + L'\\';
                ntPath_ = ntPathOf(path_);
            }
        }
    } catch (const std::bad_alloc&) {
        path_.clear();
    }
    if (named && !path_.empty() && !ntPath_.empty() && pathLeadsToIt())
        return;
    // Why, read before the removal's own calls: the last call that failed; none (0) when the
    // path leads to another folder than the one made.
    const DWORD error = GetLastError();
    // The folder made but not named: it goes again, through the temporary folder's handle.
    (void)remove();
    throw ExplainedError("Failed to create temporary path!", error, createdAt);
}

bool TempWorkspace::pathLeadsToIt() const noexcept
{
    if (!held_ || ntPath_.empty())
        return false;
    const UniqueFileHandle found(openEntryOf(nullptr, ntPath_.c_str(), ntPath_.size(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    FileIdentity identity;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return found && identityOf(found.get(), identity) && identity == identity_
        && GetFileInformationByHandleEx(found.get(), FileAttributeTagInfo, &tag, sizeof tag)
        && !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

RemovalReport TempWorkspace::remove() noexcept
{
    if (removed_)
        return RemovalReport{};
    removed_ = true;
    return removeHeldTree(held_, folder_.get(), name_, identity_, removal_);
}

TempWorkspace::~TempWorkspace()
{
    (void)remove();
}

void createReadyMarker(const TempWorkspace& workspace)
{
    const std::wstring markerPath = workspace.path() + ReadyMarkerFileName;
    UniqueStdioFile marker(_wfsopen(markerPath.c_str(), L"w", _SH_DENYNO));
    (void)marker;
}

} // namespace brelox
