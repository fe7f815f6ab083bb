#pragma once

#include <windows.h>

#include <array>
#include <vector>

namespace brelox {

// The rights the workspace is created with: full control for the user the bootstrapper runs
// as (its token's user), for SYSTEM and for the Administrators group, and for no one else.
// The entries are inherited by every file and folder made below it, and the list is
// protected, so nothing is inherited from the temporary folder above it: in a temporary
// folder that others may write into (C:\Windows\Temp of an install run as SYSTEM) no one else
// can plant a DLL next to the front-end or replace a file after it is written.
// Building it throws "Failed to create temporary path!" when any part cannot be made.
class WorkspaceSecurity {
public:
    WorkspaceSecurity();
    // The descriptor points into the object's own buffers: it stays where it is made.
    WorkspaceSecurity(const WorkspaceSecurity&) = delete;
    WorkspaceSecurity& operator=(const WorkspaceSecurity&) = delete;

    // For CreateDirectoryW; valid while the object lives.
    SECURITY_ATTRIBUTES* attributes() noexcept { return &attributes_; }
    PSECURITY_DESCRIPTOR descriptor() noexcept { return &descriptor_; }

private:
    using SidBuffer = std::array<BYTE, SECURITY_MAX_SID_SIZE>;

    std::vector<BYTE> tokenUser_; // a TOKEN_USER with the SID it points to
    SidBuffer system_{};
    SidBuffer administrators_{};
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

} // namespace brelox
