#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace brelox {

// The bytes of the "tmpPath=" line. A path within U+0000..U+00FF is written one byte per
// unit (what a C-locale wide stream writes); any other path is written whole in UTF-8, so
// that no reader ever sees a path cut short. The line ends with CR LF.
std::vector<char> workspaceLineBytes(const std::wstring& workspacePath);

// Writes the line to the given standard output handle; a missing or failing output is ignored.
void announceWorkspace(HANDLE standardOutput, const std::wstring& workspacePath);

} // namespace brelox
