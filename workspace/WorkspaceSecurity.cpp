#include "workspace/WorkspaceSecurity.h"

#include "common/InstallerError.h"
#include "common/UniqueResource.h"

#include <aclapi.h>

#include <stdexcept>

namespace brelox {

namespace {

// Called right after the call that failed, whose code it carries.
[[noreturn]] void fail()
{
    throw ExplainedError("Failed to create temporary path!", GetLastError());
}

void require(BOOL result)
{
    if (!result)
        fail();
}

void makeWellKnownSid(WELL_KNOWN_SID_TYPE type, std::array<BYTE, SECURITY_MAX_SID_SIZE>& sid)
{
    DWORD size = static_cast<DWORD>(sid.size());
    require(CreateWellKnownSid(type, nullptr, sid.data(), &size));
}

// The size of an ACL holding one ACE for each SID: the ACE's SidStart member is the first
// DWORD of the SID that follows it (the same for an ACCESS_ALLOWED_ACE and a
// SYSTEM_MANDATORY_LABEL_ACE).
DWORD aclSizeFor(std::initializer_list<PSID> sids)
{
    DWORD size = sizeof(ACL);
    for (const PSID sid : sids)
        size += static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(sid);
    return size;
}

} // namespace

TokenFacts processTokenFacts()
{
    HANDLE opened = nullptr;
    require(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened));
    const UniqueHandle token(opened);
    DWORD size = 0;
    // The first call only asks for the size; it fails with ERROR_INSUFFICIENT_BUFFER.
    (void)GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0)
        fail();
    std::vector<BYTE> user(size);
    require(GetTokenInformation(token.get(), TokenUser, user.data(), size, &size));
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

    TOKEN_ELEVATION elevation{};
    DWORD elevationSize = 0;
    require(GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &elevationSize));

    TokenFacts facts;
    facts.elevated = elevation.TokenIsElevated != 0;
    facts.system = IsWellKnownSid(sid, WinLocalSystemSid) != FALSE;
    const auto* first = static_cast<const BYTE*>(sid);
    facts.userSid.assign(first, first + GetLengthSid(sid));
    return facts;
}

WorkspaceProtection protectionFor(const TokenFacts& token) noexcept
{
    return token.elevated || token.system ? WorkspaceProtection::AdministratorsOnly : WorkspaceProtection::UserOnly;
}

std::optional<WorkspaceProtection> weakerProtection(WorkspaceProtection refused, DWORD error) noexcept
{
    // ERROR_INVALID_OWNER: the Administrators are not among the token's owners.
    // ERROR_PRIVILEGE_NOT_HELD: setting the owner or the label needed a privilege.
    if (error != ERROR_INVALID_OWNER && error != ERROR_PRIVILEGE_NOT_HELD)
        return std::nullopt;
    switch (refused) {
    case WorkspaceProtection::AdministratorsOnly:
        return WorkspaceProtection::UserWithLabel;
    case WorkspaceProtection::UserWithLabel:
        return WorkspaceProtection::UserOnly;
    case WorkspaceProtection::UserOnly:
        break;
    }
    return std::nullopt;
}

namespace {

// How much a kind of protection keeps others out: the larger, the less.
int weakness(std::optional<WorkspaceProtection> protection) noexcept
{
    if (!protection)
        return 3;
    switch (*protection) {
    case WorkspaceProtection::AdministratorsOnly:
        return 0;
    case WorkspaceProtection::UserWithLabel:
        return 1;
    case WorkspaceProtection::UserOnly:
        break;
    }
    return 2;
}

bool isSystemOrAdministrators(PSID sid) noexcept
{
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// A High (or higher) mandatory label with no-write-up, inherited by files and folders below.
bool keepsMediumFromWriting(const ACE_HEADER& header, ACCESS_MASK mask, PSID level) noexcept
{
    static const SID_IDENTIFIER_AUTHORITY labelAuthority = SECURITY_MANDATORY_LABEL_AUTHORITY;
    constexpr BYTE inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (header.AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE || (header.AceFlags & inherited) != inherited
        || (header.AceFlags & INHERIT_ONLY_ACE) || !(mask & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP) || !IsValidSid(level)
        || *GetSidSubAuthorityCount(level) < 1)
        return false;
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(level);
    for (int index = 0; index < 6; ++index) {
        if (authority->Value[index] != labelAuthority.Value[index])
            return false;
    }
    return *GetSidSubAuthority(level, 0) >= SECURITY_MANDATORY_HIGH_RID;
}

} // namespace

std::optional<WorkspaceProtection> protectionShownBy(PSECURITY_DESCRIPTOR readBack, const TokenFacts& token) noexcept
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (readBack == nullptr || !GetSecurityDescriptorDacl(readBack, &present, &dacl, &defaulted) || !present
        || dacl == nullptr)
        return std::nullopt;
    const PSID user = token.userSid.empty() ? nullptr : const_cast<BYTE*>(token.userSid.data());
    bool userEntry = false;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* ace = nullptr;
        if (!GetAce(dacl, index, &ace))
            return std::nullopt;
        const auto& header = *static_cast<const ACE_HEADER*>(ace);
        if (header.AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        if (header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            return std::nullopt;
        const PSID trustee = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (isSystemOrAdministrators(trustee))
            continue;
        if (user == nullptr || !IsValidSid(user) || !EqualSid(trustee, user))
            return std::nullopt;
        userEntry = true;
    }

    PSID owner = nullptr;
    const bool ownedByAdministrators =
        GetSecurityDescriptorOwner(readBack, &owner, &defaulted) && owner != nullptr && isSystemOrAdministrators(owner);
    PACL sacl = nullptr;
    bool labelled = false;
    if (GetSecurityDescriptorSacl(readBack, &present, &sacl, &defaulted) && present && sacl != nullptr) {
        for (DWORD index = 0; index < sacl->AceCount && !labelled; ++index) {
            void* ace = nullptr;
            if (!GetAce(sacl, index, &ace))
                break;
            auto* label = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
            labelled = keepsMediumFromWriting(label->Header, label->Mask, &label->SidStart);
        }
    }
    if (!labelled)
        return WorkspaceProtection::UserOnly;
    return ownedByAdministrators && !userEntry ? WorkspaceProtection::AdministratorsOnly
                                               : WorkspaceProtection::UserWithLabel;
}

std::optional<WorkspaceProtection> protectionReadBack(HANDLE handle, const TokenFacts& token) noexcept
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD result = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
                                   nullptr, nullptr, nullptr, nullptr, &descriptor);
    // A handle or a file system that will not give the label: what it gives without it.
    if (result != ERROR_SUCCESS)
        result = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (result != ERROR_SUCCESS)
        return std::nullopt;
    const UniqueLocalMemory owned(descriptor);
    return protectionShownBy(descriptor, token);
}

std::optional<ProtectionShortfall> protectionShortfall(const TokenFacts& token, WorkspaceProtection created,
                                                       std::optional<WorkspaceProtection> shown) noexcept
{
    if (!token.elevated && !token.system)
        return std::nullopt;
    const std::optional<WorkspaceProtection> got = weakness(shown) > weakness(created) ? shown : created;
    if (weakness(got) <= weakness(protectionFor(token)))
        return std::nullopt;
    return ProtectionShortfall{got};
}

WorkspaceSecurity::WorkspaceSecurity(const TokenFacts& token, WorkspaceProtection protection) : user_(token.userSid)
{
    if (user_.empty() || !IsValidSid(user_.data()))
        fail();
    makeWellKnownSid(WinLocalSystemSid, system_);
    makeWellKnownSid(WinBuiltinAdministratorsSid, administrators_);
    const bool withUser = protection != WorkspaceProtection::AdministratorsOnly;
    const bool withLabel = protection != WorkspaceProtection::UserOnly;

    std::vector<PSID> trustees;
    if (withUser)
        trustees.push_back(user_.data());
    trustees.push_back(system_.data());
    trustees.push_back(administrators_.data());
    acl_.resize(withUser ? aclSizeFor({trustees[0], trustees[1], trustees[2]}) : aclSizeFor({trustees[0], trustees[1]}));
    const PACL acl = reinterpret_cast<PACL>(acl_.data());
    require(InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION));
    for (const PSID trustee : trustees)
        require(AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                      trustee));

    require(InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION));
    require(SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE));
    require(SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    if (protection == WorkspaceProtection::AdministratorsOnly)
        require(SetSecurityDescriptorOwner(&descriptor_, administrators_.data(), FALSE));
    if (withLabel) {
        // Every file and folder below gets the label too: a Medium program may write to none.
        makeWellKnownSid(WinHighLabelSid, highLabel_);
        labelAcl_.resize(aclSizeFor({highLabel_.data()}));
        const PACL labels = reinterpret_cast<PACL>(labelAcl_.data());
        require(InitializeAcl(labels, static_cast<DWORD>(labelAcl_.size()), ACL_REVISION));
        require(AddMandatoryAce(labels, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, highLabel_.data()));
        require(SetSecurityDescriptorSacl(&descriptor_, TRUE, labels, FALSE));
    }

    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}

} // namespace brelox
