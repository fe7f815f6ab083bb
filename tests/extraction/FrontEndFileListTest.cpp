/*
 * Pins the built-in list of front-end files: its length, its uniqueness without regard to case,
 * the position of chosen rows and the whole block of translation files. Each test copies the list
 * through rows() and asserts the length of 135 before it uses fixed indexes or iterator offsets,
 * because these would run past the end of a shorter list. Adding, removing or moving a row
 * therefore means updating the numbers here as well.
 */
#include "common/FrontEndContract.h"
#include "extraction/FrontEndFiles.h"
#include "extraction/LowercaseName.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <vector>

namespace brelox {
namespace {

std::vector<std::wstring> rows()
{
    return std::vector<std::wstring>(FrontEndFileList.begin(), FrontEndFileList.end());
}

std::size_t countStartingWith(const std::vector<std::wstring>& names, const std::wstring& prefix)
{
    std::size_t count = 0;
    // compare() clamps to the name's end, so a name shorter than the prefix counts as no match;
    // case matters.
    for (const std::wstring& name : names)
        count += name.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return count;
}

TEST(FrontEndFileList, HoldsOneHundredThirtyFiveNamesDistinctAfterLowercasing)
{
    const std::vector<std::wstring> names = rows();
    ASSERT_EQ(names.size(), 135u);
    std::set<std::wstring> lowercasedNames;
    for (const std::wstring& name : names) {
        EXPECT_EQ(name.find(L'\\'), std::wstring::npos) << "stored names use '/'";
        EXPECT_FALSE(name.empty());
        // Two names that differ only in case collapse into one element, which leaves the set below
        // 135.
        lowercasedNames.insert(lowercased(name));
    }
    EXPECT_EQ(lowercasedNames.size(), 135u);
}

TEST(FrontEndFileList, KeepsItsRowsInOrder)
{
    const std::vector<std::wstring> names = rows();
    ASSERT_EQ(names.size(), 135u);
    EXPECT_EQ(names[0], L"concrt140.dll");
    EXPECT_EQ(names[9], L"vcomp140.dll");
    EXPECT_EQ(names[10], L"api-ms-win-core-console-l1-1-0.dll");
    EXPECT_EQ(names[51], L"ucrtbase.dll");
    EXPECT_EQ(names[74], L"Qt5Core.dll");
    EXPECT_EQ(names[83], L"Qt5Network.dll");
    EXPECT_EQ(names[132], L"platforms/qwindows.dll");
    EXPECT_EQ(names[133], L"settings.ini");
    EXPECT_EQ(names[134], FrontEndExecutableName);

    // Rows 11-51: the API-set forwarders, core first.
    const std::vector<std::wstring> forwarders(names.begin() + 10, names.begin() + 51);
    EXPECT_EQ(countStartingWith(forwarders, L"api-ms-win-core-"), 26u);
    // The slice has 41 names. The 15 behind the first 26 all being crt leaves the 26 core names no
    // place but the front.
    EXPECT_EQ(countStartingWith(std::vector<std::wstring>(forwarders.begin() + 26, forwarders.end()), L"api-ms-win-crt-"),
              15u);
    EXPECT_EQ(countStartingWith(names, L"Orvix"), 13u);
    EXPECT_EQ(countStartingWith(names, L"Kavrin"), 3u);
    EXPECT_EQ(countStartingWith(names, L"boost_"), 5u);
    EXPECT_EQ(countStartingWith(names, L"Qt5"), 5u);
}

TEST(FrontEndFileList, HoldsEveryCatalogueForEveryLocaleInRows85To132)
{
    const std::vector<std::wstring> names = rows();
    ASSERT_EQ(names.size(), 135u);
    std::vector<std::wstring> expected;
    // The catalogue is the outer loop: 4 catalogues of 12 locales give 48 names, indexes 84 to
    // 131. Index 96, for example, is the de_DE file of InstallerGUI.
    for (const wchar_t* catalogue : {L"Installer", L"InstallerGUI", L"KavrinUtil", L"qt"})
        for (const wchar_t* locale : {L"de_DE", L"fr_FR", L"nl_NL", L"it_IT", L"es_ES", L"pt_BR", L"ja_JP", L"tr_TR",
                                      L"en_US", L"ru_RU", L"ko_KR", L"zh_TW"})
            expected.push_back(std::wstring(L"resources/locales/") + locale + L"/" + catalogue + L"_" + locale + L".qm");
    EXPECT_EQ(std::vector<std::wstring>(names.begin() + 84, names.begin() + 132), expected);
}

} // namespace
} // namespace brelox
