#include "workspace/DirectoryHandles.h"

#include <winternl.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

namespace brelox {

namespace {

// ntdll's own values, which winternl.h does not give every compiler.
constexpr ULONG CreateNew = 2;                        // FILE_CREATE
constexpr ULONG OpenExisting = 1;                     // FILE_OPEN
constexpr ULONG DirectoryOnly = 0x00000001;           // FILE_DIRECTORY_FILE
constexpr ULONG SynchronousNonAlert = 0x00000020;     // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG ForBackupIntent = 0x00004000;         // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG OpenLinkItself = 0x00200000;          // FILE_OPEN_REPARSE_POINT
constexpr ULONG CaseInsensitive = 0x00000040;         // OBJ_CASE_INSENSITIVE

// Windows 8's FileIdInfo and its FILE_ID_INFO, past the Windows 7 headers the build targets.
constexpr auto IdInfoClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct IdInfo {
    ULONGLONG volumeSerialNumber;
    FILE_ID_128 fileId;
};

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using StatusToErrorFunction = ULONG(NTAPI*)(NTSTATUS);
using QueryObjectFunction = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
constexpr ULONG ObjectNameInformationClass = 1; // ObjectNameInformation

// ntdll is in every process; its functions are looked up, not linked, so that the code builds
// without the driver kit's import library.
struct NtFunctions {
    NtCreateFileFunction createFile = nullptr;
    StatusToErrorFunction statusToError = nullptr;
    QueryObjectFunction queryObject = nullptr;
};

const NtFunctions& ntFunctions() noexcept
{
    static const NtFunctions functions = [] {
        NtFunctions found;
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll != nullptr) {
            found.createFile = reinterpret_cast<NtCreateFileFunction>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
            found.statusToError = reinterpret_cast<StatusToErrorFunction>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
            found.queryObject = reinterpret_cast<QueryObjectFunction>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryObject")));
        }
        return found;
    }();
    return functions;
}

// NtCreateFile with the caller's name, relative to root when there is one; the status as a
// Win32 error in GetLastError() on failure.
UniqueFileHandle ntCreate(HANDLE root, const wchar_t* name, std::size_t nameLength, ACCESS_MASK access,
                          PSECURITY_DESCRIPTOR descriptor, ULONG share, ULONG disposition, ULONG options) noexcept
{
    const NtFunctions& nt = ntFunctions();
    if (nt.createFile == nullptr || nt.statusToError == nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return UniqueFileHandle();
    }
    // A UNICODE_STRING counts bytes in 16 bits.
    if (nameLength * sizeof(wchar_t) > 0xFFFE) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return UniqueFileHandle();
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name);
    text.Length = static_cast<USHORT>(nameLength * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    std::memset(&attributes, 0, sizeof attributes);
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = root;
    attributes.ObjectName = &text;
    attributes.Attributes = CaseInsensitive;
    attributes.SecurityDescriptor = descriptor;
    IO_STATUS_BLOCK status;
    std::memset(&status, 0, sizeof status);
    HANDLE opened = nullptr;
    const NTSTATUS result = nt.createFile(&opened, access | SYNCHRONIZE, &attributes, &status, nullptr,
                                          FILE_ATTRIBUTE_NORMAL, share, disposition,
                                          options | SynchronousNonAlert | OpenLinkItself, nullptr, 0);
    if (result < 0) {
        SetLastError(nt.statusToError(result));
        return UniqueFileHandle();
    }
    return UniqueFileHandle(opened);
}

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

} // namespace

std::wstring fullPathOf(const std::wstring& path)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0)
            return std::wstring();
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

std::wstring ntPathOf(const std::wstring& path)
{
    std::wstring full = fullPathOf(path);
    if (full.empty())
        return full;
    // "C:\" keeps its backslash; a folder's trailing ones go.
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    const std::wstring extended = extendedLengthForm(full);
    return L"\\??\\" + extended.substr(4);
}

std::wstring extendedLengthForm(const std::wstring& path)
{
    if (startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\"))
        return path;
    if (startsWith(path, L"\\\\"))
        return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

std::wstring driveForm(const std::wstring& path)
{
    if (startsWith(path, L"\\\\?\\UNC\\"))
        return L"\\\\" + path.substr(8);
    const bool drive = path.size() >= 7 && startsWith(path, L"\\\\?\\") && path[5] == L':' && path[6] == L'\\'
        && ((path[4] >= L'A' && path[4] <= L'Z') || (path[4] >= L'a' && path[4] <= L'z'));
    return drive ? path.substr(4) : path;
}

UniqueFileHandle openTemporaryFolder(const std::wstring& path) noexcept
{
    UniqueFileHandle folder(CreateFileW(path.empty() ? L"." : path.c_str(),
                                        FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE
                                            | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            SetLastError(ERROR_PATH_NOT_FOUND);
        return folder;
    }
    // Without a trailing backslash a file's path opens the file.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &tag, sizeof tag))
        return UniqueFileHandle();
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_DIRECTORY);
        return UniqueFileHandle();
    }
    return folder;
}

UniqueFileHandle createHeldDirectory(HANDLE parent, const std::wstring& name, PSECURITY_DESCRIPTOR descriptor) noexcept
{
    return ntCreate(parent, name.c_str(), name.size(),
                    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL, descriptor,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, CreateNew, DirectoryOnly);
}

UniqueFileHandle openEntryOf(HANDLE parent, const wchar_t* name, std::size_t nameLength, ACCESS_MASK access,
                             DWORD share) noexcept
{
    return ntCreate(parent, name, nameLength, access, nullptr, share, OpenExisting, ForBackupIntent);
}

std::wstring finalPathOf(HANDLE handle)
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            break;
        // A result larger than the buffer is the size needed, terminator included.
        if (length < buffer.size())
            return driveForm(std::wstring(buffer.data(), length));
        buffer.resize(length + 1);
    }
    // Wine answers no final path longer than MAX_PATH, but its object names are drive paths
    // ("\??\Z:\..."), made from the file's real Unix path, with every link resolved. (Windows'
    // object names start with a device, "\Device\...", and Windows has answered above.)
    const auto names = std::make_unique<ObjectNameBuffer>();
    const std::wstring_view name = objectNameOf(handle, *names);
    if (name.size() < 7 || name.compare(0, 4, L"\\??\\") != 0 || name[5] != L':' || name[6] != L'\\')
        return std::wstring();
    return std::wstring(name.substr(4));
}

std::wstring_view objectNameOf(HANDLE handle, ObjectNameBuffer& buffer) noexcept
{
    const NtFunctions& nt = ntFunctions();
    if (nt.queryObject == nullptr)
        return std::wstring_view();
    ULONG returned = 0;
    if (nt.queryObject(handle, ObjectNameInformationClass, buffer.bytes, sizeof buffer.bytes, &returned) < 0)
        return std::wstring_view();
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.bytes);
    if (name->Buffer == nullptr)
        return std::wstring_view();
    return std::wstring_view(name->Buffer, name->Length / sizeof(wchar_t));
}

bool identityOf(HANDLE handle, FileIdentity& identity) noexcept
{
    IdInfo info{};
    if (GetFileInformationByHandleEx(handle, IdInfoClass, &info, sizeof info)) {
        identity.volume = info.volumeSerialNumber;
        identity.id = info.fileId;
        return true;
    }
    // Before Windows 8 only the 64-bit index is there; it is the whole identity on NTFS.
    BY_HANDLE_FILE_INFORMATION basic{};
    if (!GetFileInformationByHandle(handle, &basic))
        return false;
    identity = FileIdentity{};
    identity.volume = basic.dwVolumeSerialNumber;
    const ULONGLONG index = (static_cast<ULONGLONG>(basic.nFileIndexHigh) << 32) | basic.nFileIndexLow;
    std::memcpy(identity.id.Identifier, &index, sizeof index);
    return true;
}

bool operator==(const FileIdentity& left, const FileIdentity& right) noexcept
{
    return left.volume == right.volume
        && std::memcmp(left.id.Identifier, right.id.Identifier, sizeof left.id.Identifier) == 0;
}

} // namespace brelox
