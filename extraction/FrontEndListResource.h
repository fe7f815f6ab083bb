#pragma once

#include "extraction/FrontEndFiles.h"

#include <cstddef>

namespace brelox {

// An installer written by make-installer carries the list of front-end files it was packed
// with, so that a front-end of its own starts with every file it needs; an installer built
// with the compiled list carries none. The list is the raw-data resource of this name: UTF-16LE
// text, no byte-order mark, a header line "FRONTENDFILES 1 <count>" and then exactly <count>
// names, every line ending in '\n', nothing after the last. The count makes a list cut short
// (at a line's end or within one) tell itself apart from a whole one.
inline constexpr wchar_t FrontEndListResourceName[] = L"FRONTENDFILES";

inline constexpr char DamagedFrontEndListMessage[] = "The installer's list of front-end files is damaged.";

// Every bound the reading checks; tests lower them to reach each with a small list.
struct FrontEndListLimits {
    std::size_t maxBytes = std::size_t{1} << 20;
    std::size_t maxNames = 65536;
    // A name is appended to the workspace's path, so no name may be a path Windows cannot
    // open without the long-path prefix on its own, nor hold a component no file system takes.
    std::size_t maxNameLength = 259;
    std::size_t maxComponentLength = 255;
};

// The lowercased names of a list resource's bytes. Each name is checked as an archive entry's
// name is before it is written (no colon, no "..", no device) and against the limits; an empty
// list, a count that does not match, a bad name or bytes beyond the limit throw
// DamagedFrontEndListMessage.
FrontEndNameSet parseFrontEndList(const void* data, std::size_t size, const FrontEndListLimits& limits = {});

// The names the run extracts: the executable's list resource when it carries one, the compiled
// list otherwise.
FrontEndNameSet installerFrontEndNames(const FrontEndListLimits& limits = {});

} // namespace brelox
