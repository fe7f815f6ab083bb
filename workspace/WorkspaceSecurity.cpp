#include "workspace/WorkspaceSecurity.h"

#include "common/InstallerError.h"
#include "common/UniqueResource.h"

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
