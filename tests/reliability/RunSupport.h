#pragma once

#include "tests/tools/BootstrapperRun.h"

#include <string>
#include <vector>

namespace brelox::test {

// A file made by this folder's fixture script.
std::wstring reliabilityFixture(const std::wstring& relative);

// Options that rename the executable aside while it is created suspended and put a file of
// these bytes at its path; *swapped tells whether the rename succeeded.
ProcessOptions swapExecutableBeforeResume(const BootstrapperSetup& setup, const std::string& replacement,
                                          bool* swapped);

// The messages the system itself can show, and nothing else.
bool isOwnMessage(const std::wstring& text);

} // namespace brelox::test
