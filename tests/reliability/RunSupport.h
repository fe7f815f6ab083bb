#pragma once

#include "tests/tools/BootstrapperRun.h"

#include <string>
#include <vector>

namespace brelox::test {

// A file made by this folder's fixture script.
std::wstring reliabilityFixture(const std::wstring& relative);

// The messages the system itself can show, and nothing else.
bool isOwnMessage(const std::wstring& text);

} // namespace brelox::test
