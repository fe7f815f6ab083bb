#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <vector>

namespace brelox {

// What the workspace's rights depend on in the token the bootstrapper runs with.
struct TokenFacts {
    bool elevated = false; // TokenElevation
    bool system = false;   // the token's user is LocalSystem
    std::vector<BYTE> userSid;
};

// This process's token; throws "Failed to create temporary path!" when it cannot be read.
TokenFacts processTokenFacts();

// How far the workspace keeps others out. Every kind gives full control to SYSTEM and the
// Administrators group, inherited by every file and folder made below, and protects the list,
// so that nothing is inherited from the temporary folder above it: in a temporary folder that
// others may write into no one else can plant a DLL next to the front-end or replace a file
// after it is written.
enum class WorkspaceProtection {
    // An elevated or SYSTEM run: no entry for the token's user, owned by the Administrators,
    // and an inheritable High mandatory label with no-write-up. A program of the same user
    // running unelevated (Medium) finds no entry of its own, holds the Administrators only
    // for denial, is not the owner, and is refused every kind of write by the label.
    AdministratorsOnly,
    // The user's own entry, the owner left to the token's default, and the High label: for an
    // elevated token that may not make the Administrators the owner (one that is not an
    // administrator's). The label alone keeps Medium programs from writing.
    UserWithLabel,
    // An ordinary run: the user's own entry as well; nothing can keep a run from its own user.
    UserOnly,
};

WorkspaceProtection protectionFor(const TokenFacts& token) noexcept;

// What to try next when CreateDirectoryW refuses a descriptor with error: the owner or the
// label that the token may not set is given up, each for what the other parts still keep.
// None when nothing more can be given up or the failure is not about the descriptor.
std::optional<WorkspaceProtection> weakerProtection(WorkspaceProtection refused, DWORD error) noexcept;

// The strongest kind of protection whose promise a descriptor read back from the workspace
// still keeps, judged by what it holds: an access list whose entries let in no one but the
// token's user, SYSTEM and the Administrators (entries that deny are no matter), the
// Administrators (or SYSTEM) as owner, and a High (or higher) mandatory label with
// no-write-up, inherited by files and folders. The user's entry, or another owner, leaves
// UserWithLabel at most; no such label, UserOnly. None when it keeps not even an ordinary run's
// promise: no descriptor, no access list (anyone may do anything), an entry for anyone else, or
// an entry of a kind not judged here.
std::optional<WorkspaceProtection> protectionShownBy(PSECURITY_DESCRIPTOR readBack, const TokenFacts& token) noexcept;

// The same for the descriptor of what handle is open on (it needs READ_CONTROL), with its
// label as far as the handle lets it be read; none when the descriptor cannot be read at all.
std::optional<WorkspaceProtection> protectionReadBack(HANDLE handle, const TokenFacts& token) noexcept;

// What an elevated or SYSTEM run's workspace really has when that is less than such a run asks
// for (protectionFor): the weaker of what it was created with and what reading it back shows.
struct ProtectionShortfall {
    std::optional<WorkspaceProtection> got; // none: not even an ordinary run's
};
// Nothing to report for an ordinary run, nor for a workspace that has all it asked for.
std::optional<ProtectionShortfall> protectionShortfall(const TokenFacts& token, WorkspaceProtection created,
                                                       std::optional<WorkspaceProtection> shown) noexcept;

// The descriptor the workspace is created with. Building it throws "Failed to create
// temporary path!" when any part cannot be made.
class WorkspaceSecurity {
public:
    WorkspaceSecurity(const TokenFacts& token, WorkspaceProtection protection);
    // The descriptor points into the object's own buffers: it stays where it is made.
    WorkspaceSecurity(const WorkspaceSecurity&) = delete;
    WorkspaceSecurity& operator=(const WorkspaceSecurity&) = delete;

    // For CreateDirectoryW; valid while the object lives.
    SECURITY_ATTRIBUTES* attributes() noexcept { return &attributes_; }
    PSECURITY_DESCRIPTOR descriptor() noexcept { return &descriptor_; }

private:
    using SidBuffer = std::array<BYTE, SECURITY_MAX_SID_SIZE>;

    std::vector<BYTE> user_;
    SidBuffer system_{};
    SidBuffer administrators_{};
    SidBuffer highLabel_{};
    std::vector<BYTE> acl_;
    std::vector<BYTE> labelAcl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

} // namespace brelox
