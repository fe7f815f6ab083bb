#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace brelox::test {

// One entry of a discretionary access list, as the tests compare them.
struct AccessEntry {
    std::wstring trustee; // the SID as a string, "S-1-5-18"
    BYTE type = 0;        // ACCESS_ALLOWED_ACE_TYPE, ...
    BYTE flags = 0;       // OBJECT_INHERIT_ACE, INHERITED_ACE, ...
    ACCESS_MASK mask = 0;

    bool operator==(const AccessEntry& other) const
    {
        return trustee == other.trustee && type == other.type && flags == other.flags && mask == other.mask;
    }
};

struct AccessList {
    bool read = false;        // the descriptor could be read and has a list
    bool isProtected = false; // SE_DACL_PROTECTED: nothing inherited from above
    std::vector<AccessEntry> entries;
    std::wstring sddl;        // the whole list in SDDL, for messages
};

AccessList accessListOf(PSECURITY_DESCRIPTOR descriptor);
// Read back from the file system with GetNamedSecurityInfoW.
AccessList readAccessList(const std::wstring& path);
// The owner of what is at path, as a SID string, read back the same way; empty when unreadable.
std::wstring readOwner(const std::wstring& path);

// The owner, the group and the access list of a descriptor, as SDDL; with label, the
// mandatory label too.
std::wstring sddlOf(PSECURITY_DESCRIPTOR descriptor, bool label = false);

// The mandatory label's entries, read from the descriptor's SACL. Wine writes no label into
// SDDL (an entry without a type, its mask as a right's name), so the entries are read as
// they are.
struct LabelEntry {
    BYTE type = 0;
    BYTE flags = 0;
    ACCESS_MASK policy = 0;
    std::wstring level; // the label's SID as a string

    bool operator==(const LabelEntry& other) const
    {
        return type == other.type && flags == other.flags && policy == other.policy && level == other.level;
    }
};

struct Label {
    bool present = false;
    bool isProtected = false;
    std::vector<LabelEntry> entries;
};

Label labelOf(PSECURITY_DESCRIPTOR descriptor);

// The binary form of a SID string.
std::vector<BYTE> sidFrom(const wchar_t* text);

std::wstring currentUserSid();
inline const std::wstring SystemSid = L"S-1-5-18";
inline const std::wstring AdministratorsSid = L"S-1-5-32-544";

// Whether every entry of the list allows, and only the user, SYSTEM or Administrators.
bool allowsOnlyUserSystemAndAdministrators(const AccessList& list, const std::wstring& user);
inline const std::wstring EveryoneSid = L"S-1-1-0";

// Wine answers for a file's rights from its Unix mode bits and applies no inheritance, so some
// checks can only be made on Windows.
bool runningUnderWine();

} // namespace brelox::test
