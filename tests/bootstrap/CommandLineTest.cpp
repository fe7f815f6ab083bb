#include "bootstrap/CommandLine.h"

#include <gtest/gtest.h>

namespace brelox {
namespace {

struct SplitCase {
    const wchar_t* commandLine;
    ArgumentList expected;
};

TEST(ParseCommandLine, DropsTheProgramAndKeepsEachArgumentAsSplit)
{
    const SplitCase cases[] = {
        {L"boot.exe", {}},
        {L"\"C:\\dir with space\\boot.exe\" /S", {L"/S"}},
        {L"boot.exe /S \"a b\"", {L"/S", L"a b"}},
        {L"boot.exe \"\" x", {L"", L"x"}},
        {L"boot.exe \"C:\\path\\\\\" end", {L"C:\\path\\", L"end"}},
        {L"boot.exe say\\\"hi", {L"say\"hi"}},
        {L"boot.exe \xC4pfel \x0416", {L"\xC4pfel", L"\x0416"}},
    };
    for (const SplitCase& item : cases)
        EXPECT_EQ(parseCommandLine(item.commandLine), item.expected) << "command line: " << item.commandLine;
}

TEST(QuoteArguments, QuotesEachArgumentWithoutEscaping)
{
    const std::pair<ArgumentList, std::wstring> cases[] = {
        {{}, L""},
        {{L""}, L"\"\""},
        {{L"", L""}, L"\"\" \"\""},
        {{L"/S", L"a b"}, L"\"/S\" \"a b\""},
        {{L"C:\\dir\\"}, L"\"C:\\dir\\\""},
        {{L"say\"hi"}, L"\"say\"hi\""},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(quoteArguments(arguments), expected);
}

TEST(SilentMode, OnlyAnArgumentThatIsExactlySlashCapitalS)
{
    const std::pair<ArgumentList, bool> cases[] = {
        {{}, false},
        {{L"/S"}, true},
        {{L"/S", L"x", L"y"}, true},
        {{L"x", L"/S", L"y"}, true},
        {{L"x", L"y", L"/S"}, true},
        {{L"/s"}, false},
        {{L"-S"}, false},
        {{L"/S:1"}, false},
        {{L"/SILENT"}, false},
        {{L"/S "}, false},
        {{L" /S"}, false},
    };
    for (const auto& [arguments, silent] : cases)
        EXPECT_EQ(isSilentMode(arguments), silent) << ::testing::PrintToString(arguments);
}

TEST(SilentMode, QuotedSlashSOnTheCommandLineCounts)
{
    EXPECT_TRUE(isSilentMode(parseCommandLine(L"boot.exe \"/S\"")));
    EXPECT_FALSE(isSilentMode(parseCommandLine(L"\"C:\\x\\/S\"")));
}

} // namespace
} // namespace brelox
