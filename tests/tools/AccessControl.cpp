#include "tests/tools/AccessControl.h"

#include "common/UniqueResource.h"

#include <aclapi.h>
#include <sddl.h>

#include <stdexcept>

namespace brelox::test {

namespace {

std::wstring sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        throw std::runtime_error("ConvertSidToStringSidW failed");
    const UniqueLocalMemory owned(text);
    return text;
}

} // namespace

AccessList accessListOf(PSECURITY_DESCRIPTOR descriptor)
{
    AccessList list;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || acl == nullptr)
        return list;
    list.read = true;
    list.isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD index = 0; index < acl->AceCount; ++index) {
        void* ace = nullptr;
        if (!GetAce(acl, index, &ace))
            throw std::runtime_error("GetAce failed");
        const auto* header = static_cast<ACE_HEADER*>(ace);
        AccessEntry entry;
        entry.type = header->AceType;
        entry.flags = header->AceFlags;
        // Allowed and denied entries share one layout.
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        entry.mask = allowed->Mask;
        entry.trustee = sidText(const_cast<DWORD*>(&allowed->SidStart));
        list.entries.push_back(entry);
    }
    LPWSTR sddl = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &sddl, nullptr)) {
        const UniqueLocalMemory owned(sddl);
        list.sddl = sddl;
    }
    return list;
}

AccessList readAccessList(const std::wstring& path)
{
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return AccessList();
    const UniqueLocalMemory owned(descriptor);
    return accessListOf(descriptor);
}

bool allowsOnlyUserSystemAndAdministrators(const AccessList& list, const std::wstring& user)
{
    for (const AccessEntry& entry : list.entries) {
        if (entry.type != ACCESS_ALLOWED_ACE_TYPE
            || (entry.trustee != user && entry.trustee != SystemSid && entry.trustee != AdministratorsSid))
            return false;
    }
    return true;
}

std::wstring readOwner(const std::wstring& path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return std::wstring();
    const UniqueLocalMemory owned(descriptor);
    return owner != nullptr ? sidText(owner) : std::wstring();
}

std::wstring sddlOf(PSECURITY_DESCRIPTOR descriptor, bool label)
{
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1,
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION
                | (label ? LABEL_SECURITY_INFORMATION : 0),
            &text, nullptr))
        return L"(unreadable)";
    const UniqueLocalMemory owned(text);
    return text;
}

Label labelOf(PSECURITY_DESCRIPTOR descriptor)
{
    Label label;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL sacl = nullptr;
    if (!GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted) || !present || sacl == nullptr)
        return label;
    label.present = true;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision))
        label.isProtected = (control & SE_SACL_PROTECTED) != 0;
    for (DWORD index = 0; index < sacl->AceCount; ++index) {
        void* ace = nullptr;
        if (!GetAce(sacl, index, &ace))
            break;
        const auto* entry = static_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(ace);
        LPWSTR sid = nullptr;
        std::wstring level = L"(unreadable)";
        if (ConvertSidToStringSidW(const_cast<DWORD*>(&entry->SidStart), &sid)) {
            level = sid;
            LocalFree(sid);
        }
        label.entries.push_back({entry->Header.AceType, entry->Header.AceFlags, entry->Mask, level});
    }
    return label;
}

std::vector<BYTE> sidFrom(const wchar_t* text)
{
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid))
        throw std::runtime_error("ConvertStringSidToSidW failed");
    const UniqueLocalMemory owned(sid);
    const auto* first = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(first, first + GetLengthSid(sid));
}

std::wstring currentUserSid()
{
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
        throw std::runtime_error("OpenProcessToken failed");
    const UniqueHandle token(opened);
    DWORD size = 0;
    (void)GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (!GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
        throw std::runtime_error("GetTokenInformation failed");
    return sidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

bool runningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace brelox::test
