#include "workspace/WorkspaceSecurity.h"

#include "common/UniqueResource.h"

#include <stdexcept>

namespace brelox {

namespace {

[[noreturn]] void fail()
{
    throw std::runtime_error("Failed to create temporary path!");
}

void require(BOOL result)
{
    if (!result)
        fail();
}

std::vector<BYTE> processTokenUser()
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
    return user;
}

void makeWellKnownSid(WELL_KNOWN_SID_TYPE type, std::array<BYTE, SECURITY_MAX_SID_SIZE>& sid)
{
    DWORD size = static_cast<DWORD>(sid.size());
    require(CreateWellKnownSid(type, nullptr, sid.data(), &size));
}

// The size of an ACL holding one ACCESS_ALLOWED_ACE for each SID: the ACE's SidStart member
// is the first DWORD of the SID that follows it.
DWORD aclSizeFor(std::initializer_list<PSID> sids)
{
    DWORD size = sizeof(ACL);
    for (const PSID sid : sids)
        size += static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(sid);
    return size;
}

} // namespace

WorkspaceSecurity::WorkspaceSecurity() : tokenUser_(processTokenUser())
{
    makeWellKnownSid(WinLocalSystemSid, system_);
    makeWellKnownSid(WinBuiltinAdministratorsSid, administrators_);
    const PSID trustees[] = {reinterpret_cast<TOKEN_USER*>(tokenUser_.data())->User.Sid, system_.data(),
                             administrators_.data()};

    acl_.resize(aclSizeFor({trustees[0], trustees[1], trustees[2]}));
    const PACL acl = reinterpret_cast<PACL>(acl_.data());
    require(InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION));
    for (const PSID trustee : trustees)
        require(AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                      trustee));

    require(InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION));
    require(SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE));
    require(SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED));

    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}

} // namespace brelox
