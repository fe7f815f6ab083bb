#pragma once

#include <string>

namespace brelox {

// False for an output name that could reach outside the destination: one with a colon (a drive,
// an alternate data stream), with a ".." component between '/' or '\\' separators, or with a
// component that Windows takes for a device ("NUL", "COM1.txt"). A leading separator is safe,
// since the name is appended to the destination.
bool isSafeOutputName(const std::wstring& outputName);

// Creates the directories that an output name's '/'-separated components need below destination.
// A directory that another thread makes at the same moment counts as existing.
void createParentDirectories(std::wstring outputName, const std::wstring& destination);

} // namespace brelox
