// The list of front-end files an installer carries, read from its bytes as the run reads the
// resource: what a whole list gives, and every way a damaged one is refused.
#include "extraction/FrontEndListResource.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace brelox {
namespace {

std::wstring listText(const std::vector<std::wstring>& names)
{
    // The count in the header is taken from the names, so a list built here always agrees with
    // itself; cases about a wrong count write the text by hand, cut it or append to it.
    std::wstring text = L"FRONTENDFILES 1 " + std::to_wstring(names.size()) + L"\n";
    for (const std::wstring& name : names)
        text += name + L"\n";
    return text;
}

FrontEndNameSet parse(const std::wstring& text, const FrontEndListLimits& limits = {})
{
    // The parser takes a length in bytes, not characters, and the string's terminating null is not
    // part of it.
    return parseFrontEndList(text.data(), text.size() * sizeof(wchar_t), limits);
}

TEST(FrontEndListResource, GivesEveryNameLowercasedWithSeparatorsAsStored)
{
    const FrontEndNameSet names =
        parse(listText({L"InstallerGUI.exe", L"Qt5Svg.dll", L"plugins/imageformats/QSvg.dll", L"Data\\Zoë.ini"}));
    // Only case changes: the slash in the plugin's name and the backslash in the data file's name
    // both stay as they were.
    EXPECT_EQ(names, (FrontEndNameSet{L"installergui.exe", L"qt5svg.dll", L"plugins/imageformats/qsvg.dll",
                                      L"data\\zoë.ini"}));
}

TEST(FrontEndListResource, TakesNamesAndListsRightAtTheirLimits)
{
    // Every limit is met exactly: two names, components of five characters in the first, twelve
    // characters in the second, and a byte limit equal to the text's size. A comparison that is
    // off by one in the strict direction would refuse this list.
    FrontEndListLimits limits;
    limits.maxNames = 2;
    limits.maxNameLength = 12;
    limits.maxComponentLength = 5;
    const std::wstring text = listText({L"abcde/abcde", L"a/b/c/d/e/ff"});
    limits.maxBytes = text.size() * sizeof(wchar_t);
    EXPECT_EQ(parse(text, limits).size(), 2u);
}

TEST(FrontEndListResource, RefusesEveryDamagedListWithItsOwnMessage)
{
    const std::wstring whole = listText({L"InstallerGUI.exe", L"Mine.dll"});
    FrontEndListLimits small;
    // Tight limits let short rows go just past one bound each: "a/b/c/d/e/fff" has 13 characters
    // but short components, "abcdef" is one component of 6, and three names exceed two.
    small.maxNames = 2;
    small.maxNameLength = 12;
    small.maxComponentLength = 5;
    // Most rows keep a valid first name, so that the refusal has to come from the damage
    // described. The null character row gives its length, 7, explicitly, since the literal would
    // otherwise end after "a".
    const struct {
        const char* what;
        std::wstring text;
        FrontEndListLimits limits;
    } cases[] = {
        {"no bytes", L"", {}},
        {"a list of no names", L"FRONTENDFILES 1 0\n", {}},
        {"another header", L"FRONTENDFILES 2 1\nInstallerGUI.exe\n", {}},
        {"no count", L"FRONTENDFILES 1 \nInstallerGUI.exe\n", {}},
        {"cut in the header", L"FRONTENDFILES 1 2", {}},
        {"cut at a line's end", whole.substr(0, whole.find(L"Mine.dll")), {}},
        {"cut within a name", whole.substr(0, whole.size() - 3), {}},
        {"more names than counted", whole + L"Extra.dll\n", {}},
        {"bytes after the last line", whole + L"x", {}},
        {"an empty name", listText({L"InstallerGUI.exe", L""}), {}},
        {"a name with ..", listText({L"InstallerGUI.exe", L"../outside.dll"}), {}},
        {"a name with .. between backslashes", listText({L"InstallerGUI.exe", L"a\\..\\..\\x.dll"}), {}},
        {"a drive", listText({L"InstallerGUI.exe", L"C:\\Windows\\evil.dll"}), {}},
        {"a stream", listText({L"InstallerGUI.exe", L"InstallerGUI.exe:hidden"}), {}},
        {"a device name", listText({L"InstallerGUI.exe", L"plugins/nul.dll"}), {}},
        {"a control character", listText({L"InstallerGUI.exe", std::wstring(L"a\0b.dll", 7)}), {}},
        {"an empty component", listText({L"InstallerGUI.exe", L"plugins//x.dll"}), {}},
        {"a name too long", listText({L"a/b/c/d/e/fff"}), small},
        {"a component too long", listText({L"abcdef"}), small},
        {"more names than allowed", listText({L"a", L"b", L"c"}), small},
        {"more bytes than allowed", whole, FrontEndListLimits{whole.size() * sizeof(wchar_t) - 2}},
        {"a name of the product's own length limit", listText({std::wstring(260, L'x')}), {}},
    };
    // All rows expect the same message, so the trace is what tells a failing one apart.
    // ADD_FAILURE does not leave the loop, and the rows after an accepted list are still tried; an
    // exception of another type is not caught here and ends the test.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        try {
            parse(row.text, row.limits);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), DamagedFrontEndListMessage);
        }
    }
}

TEST(FrontEndListResource, RefusesAnOddNumberOfBytes)
{
    // The list is valid as a whole; dropping one byte leaves half of the last line break, so the
    // length is no longer a multiple of a character's size.
    const std::wstring text = listText({L"InstallerGUI.exe"});
    EXPECT_THROW(parseFrontEndList(text.data(), text.size() * sizeof(wchar_t) - 1), std::runtime_error);
}

} // namespace
} // namespace brelox
