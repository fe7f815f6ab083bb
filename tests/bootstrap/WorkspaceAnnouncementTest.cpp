#include "bootstrap/WorkspaceAnnouncement.h"

#include <gtest/gtest.h>

namespace brelox {
namespace {

TEST(WorkspaceLine, BytesForPathsOfEveryRange)
{
    const std::pair<std::wstring, std::string> cases[] = {
        // One byte per unit while every unit is at most U+00FF.
        {L"C:\\Temp\\Brelox-installer-42\\", "tmpPath=C:\\Temp\\Brelox-installer-42\\\r\n"},
        {L"C:\\Users\\J\xF6rg Gr\xFC\xDF\\", std::string("tmpPath=C:\\Users\\J\xF6rg Gr\xFC\xDF\\\r\n")},
        {L"C:\\\xFF\\", std::string("tmpPath=C:\\\xFF\\\r\n")},
        // Beyond that the whole line is UTF-8, never cut short.
        {L"C:\\\x0416\xF6\\", "tmpPath=C:\\\xD0\x96\xC3\xB6\\\r\n"},
        {L"C:\\\x4E2D\\x\\", "tmpPath=C:\\\xE4\xB8\xAD\\x\\\r\n"},
        {L"C:\\\xD83D\xDE00\\", "tmpPath=C:\\\xF0\x9F\x98\x80\\\r\n"},
    };
    for (const auto& [path, bytes] : cases) {
        const std::vector<char> line = workspaceLineBytes(path);
        EXPECT_EQ(std::string(line.begin(), line.end()), bytes);
    }
}

} // namespace
} // namespace brelox
