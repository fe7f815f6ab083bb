#include "workspace/TreeRemoval.h"

#include <algorithm>
#include <cstring>

namespace brelox {

namespace {

// Why an entry stayed.
enum class Outcome {
    Removed,
    Held, // someone still has it (or something below it) open: it may go in a later pass
    Kept, // left for good: a link that cannot be removed as one, a swapped entry, too deep
};

Outcome worse(Outcome left, Outcome right) noexcept
{
    return static_cast<int>(left) > static_cast<int>(right) ? left : right;
}

// Windows 10's FileDispositionInfoEx and its flags, past the Windows 7 headers the build targets.
constexpr auto DispositionExClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD DeleteIt = 0x00000001;       // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD PosixSemantics = 0x00000002; // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
constexpr DWORD IgnoreReadOnly = 0x00000010; // FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
struct DispositionEx {
    DWORD flags;
};

bool sameText(std::wstring_view left, std::wstring_view right) noexcept
{
    return left.size() == right.size()
        && (left.empty()
            || CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                    static_cast<int>(right.size()), TRUE)
                == CSTR_EQUAL);
}

bool isHeldError(DWORD error) noexcept
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_DIR_NOT_EMPTY
        || error == ERROR_LOCK_VIOLATION || error == ERROR_DELETE_PENDING;
}

// Marks the open entry for deletion: POSIX semantics where the volume has them (the name goes
// at once, even while others hold the file with delete sharing), the plain disposition
// otherwise, the read-only attribute taken off first where only that one is there.
bool deleteByHandle(HANDLE entry, DWORD attributes) noexcept
{
    DispositionEx posix{DeleteIt | PosixSemantics | IgnoreReadOnly};
    if (SetFileInformationByHandle(entry, DispositionExClass, &posix, sizeof posix))
        return true;
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
        return false;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        const DWORD rest = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        basic.FileAttributes = rest != 0 ? rest : FILE_ATTRIBUTE_NORMAL;
        (void)SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO plain{};
    plain.DeleteFile = TRUE;
    return SetFileInformationByHandle(entry, FileDispositionInfo, &plain, sizeof plain) != FALSE;
}

class TreeRemoval {
public:
    TreeRemoval(const RemovalLimits& limits, RemovalReport& report) noexcept : limits_(limits), report_(report) {}

    // One pass over everything below directory; the report tells what this pass left. True
    // when something stayed that a later pass may remove.
    bool pass(HANDLE directory) noexcept
    {
        held_ = false;
        report_.leftCount = 0;
        report_.left.clear();
        names_ = true;
        try {
            relative_.clear();
        } catch (...) {
            names_ = false;
        }
        (void)removeChildren(directory, 0);
        return held_;
    }

private:
    Outcome removeChildren(HANDLE directory, int depth) noexcept
    {
        // Room for one entry with the longest name a component may have, and a few more.
        alignas(8) unsigned char buffer[2048];
        Outcome outcome = Outcome::Removed;
        FILE_INFO_BY_HANDLE_CLASS query = FileIdBothDirectoryRestartInfo;
        for (;;) {
            if (!GetFileInformationByHandleEx(directory, query, buffer, sizeof buffer)) {
                // ERROR_NO_MORE_FILES at the end; anything else leaves the rest unlisted.
                if (GetLastError() != ERROR_NO_MORE_FILES)
                    outcome = worse(outcome, Outcome::Held);
                return outcome;
            }
            query = FileIdBothDirectoryInfo;
            for (std::size_t offset = 0;;) {
                const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
                outcome = worse(outcome, removeEntry(directory, *entry, depth));
                if (entry->NextEntryOffset == 0)
                    break;
                offset += entry->NextEntryOffset;
            }
        }
    }

    Outcome removeEntry(HANDLE parent, const FILE_ID_BOTH_DIR_INFO& entry, int depth) noexcept
    {
        const wchar_t* const name = entry.FileName;
        const std::size_t length = entry.FileNameLength / sizeof(wchar_t);
        if ((length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.'))
            return Outcome::Removed;
        const bool listedAsLink = (entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool listedAsFolder = (entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !listedAsLink;
        const std::size_t before = relative_.size();
        if (names_) {
            try {
                relative_.append(name, length);
                if (listedAsFolder)
                    relative_ += L'\\';
            } catch (...) {
                names_ = false;
            }
        }
        const Outcome outcome = removeOpened(parent, entry, name, length, listedAsLink, listedAsFolder, depth);
        if (outcome == Outcome::Held)
            held_ = true;
        if (outcome != Outcome::Removed)
            note();
        if (names_)
            relative_.resize(before);
        return outcome;
    }

    Outcome removeOpened(HANDLE parent, const FILE_ID_BOTH_DIR_INFO& entry, const wchar_t* name, std::size_t length,
                         bool listedAsLink, bool listedAsFolder, int depth) noexcept
    {
        const ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES
            | (listedAsFolder ? FILE_LIST_DIRECTORY : 0);
        const UniqueFileHandle opened(
            openEntryOf(parent, name, length, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
        if (!opened) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return Outcome::Removed;
            return isHeldError(error) ? Outcome::Held : Outcome::Kept;
        }
        FILE_ATTRIBUTE_TAG_INFO tag{};
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandleEx(opened.get(), FileAttributeTagInfo, &tag, sizeof tag)
            || !GetFileInformationByHandle(opened.get(), &information))
            return Outcome::Kept;
        const bool link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // A link that the handle does not show as one: the open went through it to its target.
        if (listedAsLink && !link)
            return Outcome::Kept;
        // Not the entry listed: another was put at its name in between.
        const ULONGLONG index = (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
        const ULONGLONG listed = static_cast<ULONGLONG>(entry.FileId.QuadPart);
        if (listed != 0 && listed != ~0ULL && listed != index)
            return Outcome::Kept;
        // Not the entry listed in this directory: the open went through a link to its target
        // (Wine lists a link to a file as the file it leads to, by its target's file ID, and
        // opens the target whatever the open asks).
        if (!isEntryOf(parent, opened.get(), name, length))
            return Outcome::Kept;

        Outcome below = Outcome::Removed;
        if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
            if (!listedAsFolder || depth + 1 >= limits_.depth)
                return Outcome::Kept;
            below = removeChildren(opened.get(), depth + 1);
            if (below == Outcome::Kept)
                return Outcome::Kept;
        }
        if (deleteByHandle(opened.get(), tag.FileAttributes))
            return Outcome::Removed;
        // A folder not empty with nothing below left for good: something came in meanwhile.
        return isHeldError(GetLastError()) ? worse(below, Outcome::Held) : Outcome::Kept;
    }

    // Whether entry's name is the listed name in directory, as the object manager names both.
    bool isEntryOf(HANDLE directory, HANDLE entry, const wchar_t* name, std::size_t length) noexcept
    {
        const std::wstring_view entryName = objectNameOf(entry, entryNames_);
        const std::wstring_view directoryName = objectNameOf(directory, directoryNames_);
        if (entryName.empty() || directoryName.empty())
            return false;
        const std::size_t separator = directoryName.back() == L'\\' ? 0 : 1;
        return entryName.size() == directoryName.size() + separator + length
            && sameText(entryName.substr(0, directoryName.size()), directoryName)
            && (separator == 0 || entryName[directoryName.size()] == L'\\')
            && sameText(entryName.substr(entryName.size() - length), std::wstring_view(name, length));
    }

    void note() noexcept
    {
        ++report_.leftCount;
        if (!names_ || report_.left.size() >= limits_.reportedNames)
            return;
        try {
            report_.left.push_back(relative_);
        } catch (...) {
            // The count still says it.
        }
    }

    const RemovalLimits& limits_;
    RemovalReport& report_;
    std::wstring relative_;
    bool names_ = true;
    bool held_ = false;
    // Where the names of an entry and of its directory are read, one pair at a time: the
    // removal allocates nothing it cannot do without.
    ObjectNameBuffer entryNames_;
    ObjectNameBuffer directoryNames_;
};

ULONGLONG milliseconds() noexcept
{
    return GetTickCount64();
}

// The folder itself, once nothing below it stays.
enum class FolderOutcome {
    Removed,
    Held, // someone still has it open, or put something in it: held is open on it again
    Kept, // left for good: it cannot be opened again as itself
};

// Opens the folder name in parent again, without following a link, and only as the folder
// the removal began with.
UniqueFileHandle reopenFolder(HANDLE parent, const std::wstring& name, const FileIdentity& identity,
                              ACCESS_MASK access) noexcept
{
    UniqueFileHandle reopened(openEntryOf(parent, name.c_str(), name.size(), access,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!reopened)
        return reopened;
    FileIdentity found;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!identityOf(reopened.get(), found) || !(found == identity)
        || !GetFileInformationByHandleEx(reopened.get(), FileAttributeTagInfo, &tag, sizeof tag)
        || (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return UniqueFileHandle();
    }
    return reopened;
}

// Deletes the emptied folder, opened again with DELETE: the held handle has no DELETE, and no
// handle with it may be opened beside one that shares no deletion. When the folder cannot go
// yet (a process that has it as its current directory shares no deletion either; a file put in
// it meanwhile), held is left open on it again, for the next pass.
FolderOutcome removeFolder(UniqueFileHandle& held, HANDLE parent, const std::wstring& name,
                           const FileIdentity& identity) noexcept
{
    held.reset();
    constexpr ACCESS_MASK Listing = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
    UniqueFileHandle reopened(reopenFolder(parent, name, identity, Listing | DELETE | FILE_WRITE_ATTRIBUTES));
    if (!reopened) {
        if (!isHeldError(GetLastError()))
            return FolderOutcome::Kept;
        held = reopenFolder(parent, name, identity, Listing);
        return held ? FolderOutcome::Held : FolderOutcome::Kept;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    (void)GetFileInformationByHandleEx(reopened.get(), FileAttributeTagInfo, &tag, sizeof tag);
    if (deleteByHandle(reopened.get(), tag.FileAttributes))
        return FolderOutcome::Removed;
    if (!isHeldError(GetLastError()))
        return FolderOutcome::Kept;
    held = std::move(reopened);
    return FolderOutcome::Held;
}

} // namespace

RemovalReport removeHeldTree(UniqueFileHandle& held, HANDLE parent, const std::wstring& name,
                             const FileIdentity& identity, const RemovalLimits& limits) noexcept
{
    RemovalReport report;
    if (!held)
        return report;
    TreeRemoval removal(limits, report);
    const ULONGLONG start = milliseconds();
    DWORD pause = 10;
    while (held) {
        bool again = removal.pass(held.get());
        if (report.leftCount == 0) {
            const FolderOutcome folder = removeFolder(held, parent, name, identity);
            report.folderRemoved = folder == FolderOutcome::Removed;
            again = folder == FolderOutcome::Held;
        }
        const ULONGLONG waited = milliseconds() - start;
        if (!again || waited >= limits.waitMilliseconds)
            break;
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, limits.waitMilliseconds - waited)));
        pause = std::min<DWORD>(pause * 2, 250);
    }
    return report;
}

} // namespace brelox
