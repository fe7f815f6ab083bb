#pragma once

#include <string>
#include <vector>

namespace brelox {

// The process arguments after the executable's own path, exactly as the split gives them.
using ArgumentList = std::vector<std::wstring>;

ArgumentList parseCommandLine(const std::wstring& commandLine);

// Each argument in double quotes, separated by single spaces, its content escaped so that
// CommandLineToArgvW (and the C runtime, and Qt) give it back unchanged: backslashes are
// doubled where they come before a double quote or the closing quote, and a double quote
// becomes \". Any other argument is only wrapped in quotes.
std::wstring quoteArguments(const ArgumentList& arguments);

// The program's first token on a command line: the path in double quotes when it holds a
// space or a tab (a split would otherwise cut it there), else the path unchanged. A path
// never holds a double quote, and the first token is read without backslash escapes.
std::wstring applicationPathToken(const std::wstring& applicationPath);

// True when one argument is exactly "/S" (case-sensitive, the whole argument).
bool isSilentMode(const ArgumentList& arguments);

} // namespace brelox
