// The build generates FrontEndFileList from the text list the packing scripts read
// (BOOTSTRAPPER_FRONT_END_FILES): what the bootstrapper compiled must be that list, name for
// name and in order, non-ASCII names included.
#include "extraction/FrontEndFiles.h"
#include "tests/tools/TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace brelox::test {
namespace {

TEST(FrontEndFileListAgreement, ScriptsListTheCompiledNamesInTheirOrder)
{
    const std::wstring path = environmentVariable(L"BRELOX_FRONT_END_FILES");
    ASSERT_FALSE(path.empty()) << "BRELOX_FRONT_END_FILES is not set";
    std::istringstream text(readFileBytes(path));
    std::vector<std::wstring> scriptNames;
    for (std::string line; std::getline(text, line);) {
        EXPECT_FALSE(line.empty() || line.back() == '\r') << "a blank line or a CR in the list";
        scriptNames.push_back(widen(line));
    }

    const std::vector<std::wstring> compiledNames(FrontEndFileList.begin(), FrontEndFileList.end());
    ASSERT_EQ(scriptNames.size(), compiledNames.size());
    for (std::size_t row = 0; row < compiledNames.size(); ++row)
        EXPECT_EQ(narrow(scriptNames[row]), narrow(compiledNames[row])) << "row " << row + 1;
}

} // namespace
} // namespace brelox::test
