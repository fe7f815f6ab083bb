// Installers that carry their own list of front-end files, run under Wine: a whole list is the
// one the run extracts, in place of the compiled list; a damaged one ends the run with its own
// message before the front-end starts, and the workspace goes with it.
#include "common/FrontEndContract.h"
#include "extraction/FrontEndListResource.h"
#include "tests/tools/BootstrapperRun.h"

#include <gtest/gtest.h>

#include <set>

namespace brelox {
namespace {

using namespace brelox::test;

std::wstring listInstaller(const wchar_t* name)
{
    return fixturesDirectory() + L"end_to_end\\list-" + name + L".exe";
}

TEST(InstallerFrontEndList, ItsOwnListIsExtractedInPlaceOfTheCompiledOne)
{
    BootstrapperSetup setup;
    const std::wstring report = setup.scratch() + L"report.txt";
    setup.environment().set(L"STANDIN_REPORT", report);
    setup.prepareCopyOf(listInstaller(L"own"));
    const BootstrapperRun result = setup.run(L"/S");
    ASSERT_EQ(result.process.exitCode, 0u);
    EXPECT_TRUE(result.boxes.empty()) << narrow(result.boxes.front());
    const StandInReport standIn = readStandInReport(report);
    // unlisted.dll is a product file the compiled list leaves packed; platforms\ is on the
    // compiled list but not on this one.
    EXPECT_EQ(std::set<std::wstring>(standIn.files.begin(), standIn.files.end()),
              (std::set<std::wstring>{L"InstallerGUI.exe", L"settings.ini", L"unlisted.dll", PayloadArchiveName,
                                      SplashArchiveName, ReadyMarkerFileName}));
    EXPECT_TRUE(listTree(setup.temporary()).empty()) << narrow(describeTree(setup.temporary()));
}

TEST(InstallerFrontEndList, DamagedListsEndTheRunWithTheirOwnMessageAndLeaveNothing)
{
    const wchar_t* const damaged[] = {L"empty", L"no-names", L"cut-short", L"parent-folder", L"drive", L"device",
                                      L"too-long"};
    for (const wchar_t* name : damaged) {
        SCOPED_TRACE(narrow(name));
        BootstrapperSetup setup;
        const std::wstring report = setup.scratch() + L"report.txt";
        setup.environment().set(L"STANDIN_REPORT", report);
        setup.prepareCopyOf(listInstaller(name));
        const BootstrapperRun result = setup.run(L"/S");
        EXPECT_EQ(result.process.exitCode, 1u);
        EXPECT_EQ(result.boxes, std::vector<std::wstring>{widen(DamagedFrontEndListMessage)});
        EXPECT_EQ(GetFileAttributesW(report.c_str()), INVALID_FILE_ATTRIBUTES) << "the front-end started";
        EXPECT_TRUE(listTree(setup.temporary()).empty()) << narrow(describeTree(setup.temporary()));
    }
}

} // namespace
} // namespace brelox
