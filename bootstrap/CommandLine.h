#pragma once

#include <string>
#include <vector>

namespace brelox {

// The process arguments after the executable's own path, exactly as the split gives them.
using ArgumentList = std::vector<std::wstring>;

ArgumentList parseCommandLine(const std::wstring& commandLine);

// Each argument in double quotes, separated by single spaces. Nothing is escaped: the
// front-end reads its arguments with the same naive rule.
std::wstring quoteArguments(const ArgumentList& arguments);

// True when one argument is exactly "/S" (case-sensitive, the whole argument).
bool isSilentMode(const ArgumentList& arguments);

} // namespace brelox
