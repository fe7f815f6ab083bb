#include "bootstrap/CommandLine.h"
#include "common/UniqueResource.h"
#include "tests/tools/TestSupport.h"

#include <gtest/gtest.h>

namespace brelox {
namespace {

std::string narrowForTrace(const std::wstring& text)
{
    return "argument: [" + test::narrow(text) + "]";
}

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

// Each row: the arguments and their exact quoted form. Rows without a double quote or a
// trailing backslash are what the front-end has always been given: only wrapped in quotes.
TEST(QuoteArguments, WrapsEachArgumentAndEscapesOnlyWhatASplitWouldMisread)
{
    const std::pair<ArgumentList, std::wstring> cases[] = {
        {{}, L""},
        {{L""}, L"\"\""},
        {{L"", L""}, L"\"\" \"\""},
        {{L"/S", L"a b"}, L"\"/S\" \"a b\""},
        {{L"a\\b", L"\\\\server\\share"}, L"\"a\\b\" \"\\\\server\\share\""},
        {{L"\t\x0416 \xC4"}, L"\"\t\x0416 \xC4\""},
        // A trailing run of backslashes is doubled, so the closing quote stays a quote.
        {{L"x\\"}, L"\"x\\\\\""},
        {{L"C:\\Target Dir\\"}, L"\"C:\\Target Dir\\\\\""},
        {{L"\\\\server\\share\\"}, L"\"\\\\server\\share\\\\\""},
        {{L"x\\\\\\"}, L"\"x\\\\\\\\\\\\\""},
        {{L"\\"}, L"\"\\\\\""},
        // A quote becomes \", and the backslashes before it are doubled.
        {{L"q\"q"}, L"\"q\\\"q\""},
        {{L"a\\\\\"b"}, L"\"a\\\\\\\\\\\"b\""},
        {{L"\""}, L"\"\\\"\""},
        {{L"\"\""}, L"\"\\\"\\\"\""},
        {{L"say \"hi\"\\"}, L"\"say \\\"hi\\\"\\\\\""},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(quoteArguments(arguments), expected) << ::testing::PrintToString(arguments);
}

// The platform's own split of the quoted arguments gives back every argument unchanged, the
// arguments after a trailing backslash or a quote included.
TEST(QuoteArguments, CommandLineToArgvWGivesBackEachArgument)
{
    const ArgumentList hard = {
        L"a b", L"x\\", L"C:\\Target Dir\\", L"q\"q", L"a\\\\\"b", L"", L"\\\\server\\share\\", L"/S",
        L"\\", L"\\\\", L"\"", L"\"\"", L"\\\"", L"a\\b\\\\c", L" ", L"\t", L"x\\\\ y\\", L"end",
    };
    EXPECT_EQ(parseCommandLine(L"C:\\boot.exe " + quoteArguments(hard)), hard);
    for (const std::wstring& argument : hard) {
        const ArgumentList alone = {argument, L"/S"};
        EXPECT_EQ(parseCommandLine(L"boot.exe " + quoteArguments(alone)), alone) << narrowForTrace(argument);
    }
}

TEST(ApplicationPathToken, QuotedOnlyWhenASpaceOrTabWouldCutIt)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\Temp\\Brelox-installer-1\\InstallerGUI.exe", L"C:\\Temp\\Brelox-installer-1\\InstallerGUI.exe"},
        {L"C:\\Users\\Anna Berg\\Temp\\x\\InstallerGUI.exe", L"\"C:\\Users\\Anna Berg\\Temp\\x\\InstallerGUI.exe\""},
        {L"C:\\tab\there\\InstallerGUI.exe", L"\"C:\\tab\there\\InstallerGUI.exe\""},
        {L"Brelox-installer-7\\InstallerGUI.exe", L"Brelox-installer-7\\InstallerGUI.exe"},
    };
    for (const auto& [path, token] : cases) {
        EXPECT_EQ(applicationPathToken(path), token);
        // The split gives the whole path back as the program.
        int count = 0;
        const UniqueArgv argv(CommandLineToArgvW((token + L" \"x\"").c_str(), &count));
        ASSERT_EQ(count, 2);
        EXPECT_EQ(std::wstring(argv.get()[0]), path);
    }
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
