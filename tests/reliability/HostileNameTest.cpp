// Entries named to reach outside the workspace - a ".." component, a drive, a colon - in the
// payload and in the splash archive, and a DLL in the splash archive, in both run modes,
// through bootstrapper.exe under Wine.
#include "common/FrontEndContract.h"
#include "tests/reliability/RunSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace brelox {
namespace {

using namespace brelox::test;

struct HostileCase {
    const char* name;
    const wchar_t* payload; // in the fixture's hostile folder
    const wchar_t* splash;
    const wchar_t* arguments;
    std::vector<std::wstring> boxes;
    DWORD exitCode;
};

// Where the names of the fixture's archives lead when joined to the workspace path.
std::vector<std::wstring> escapeTargets(const BootstrapperSetup& setup, const std::wstring& currentDirectory)
{
    std::vector<std::wstring> targets;
    for (const wchar_t* name : {L"escaped.txt", L"InstallerGUI.exe", L"settings.ini"}) {
        targets.push_back(setup.temporary() + name);
        targets.push_back(setup.scratch() + name);
        targets.push_back(setup.downloads() + name);
        targets.push_back(currentDirectory + name);
        targets.push_back(std::wstring(L"C:\\") + name);
    }
    return targets;
}

TEST(HostileNames, NeverWriteOutsideTheWorkspaceInEitherRunMode)
{
    const HostileCase cases[] = {
        // No listed name has a ".." component or a colon, so such entries are never selected.
        {"payload, with the splash", L"payload.7z", L"splash.7z", L"", {}, 0},
        {"payload, silent", L"payload.7z", L"splash.7z", L"/S", {}, 0},
        // Only the splash's bitmaps are taken from its archive: any other entry is never
        // written, whatever its name, and a DLL never lands beside the front-end.
        {"splash archive, '..' component", L"standin.7z", L"splash-dotdot.7z", L"", {}, 0},
        {"splash archive, drive", L"standin.7z", L"splash-drive.7z", L"", {}, 0},
        {"splash archive, stream", L"standin.7z", L"splash-stream.7z", L"", {}, 0},
        {"splash archive with version.dll", L"standin.7z", L"splash-with-dll.7z", L"", {}, 0},
        // The splash archive is exported in silent mode but never extracted.
        {"splash archive, '..' component, silent", L"standin.7z", L"splash-dotdot.7z", L"/S", {}, 0},
        {"splash archive, drive, silent", L"standin.7z", L"splash-drive.7z", L"/S", {}, 0},
        {"splash archive, stream, silent", L"standin.7z", L"splash-stream.7z", L"/S", {}, 0},
    };
    for (const HostileCase& item : cases) {
        SCOPED_TRACE(item.name);
        BootstrapperSetup setup;
        const std::wstring payload = std::wstring(item.payload) == L"standin.7z"
                                         ? reliabilityFixture(L"faults\\standin.7z")
                                         : reliabilityFixture(L"hostile\\") + item.payload;
        setup.prepare(payload, reliabilityFixture(L"hostile\\") + item.splash);
        setup.environment().set(L"STANDIN_REPORT", setup.scratch() + L"report.txt");
        const std::wstring currentDirectory = setup.scratch() + L"current\\";
        ASSERT_TRUE(CreateDirectoryW(currentDirectory.c_str(), nullptr));
        ProcessOptions options;
        options.workingDirectory = currentDirectory;
        const std::vector<std::wstring> targets = escapeTargets(setup, currentDirectory);
        for (const std::wstring& target : targets)
            ASSERT_FALSE(pathExists(target)) << narrow(target) << " exists before the run";

        const BootstrapperRun run = setup.run(item.arguments, options);
        EXPECT_EQ(run.boxes, item.boxes);
        EXPECT_EQ(run.process.exitCode, item.exitCode);
        for (const std::wstring& target : targets)
            EXPECT_FALSE(pathExists(target)) << "written outside the workspace: " << narrow(target);
        EXPECT_EQ(describeTree(setup.temporary()), L"(nothing)");
        EXPECT_EQ(describeTree(currentDirectory), L"(nothing)");
        EXPECT_EQ(describeTree(setup.downloads()), L"Brelox Setup.exe");

        if (item.exitCode == 0) {
            // The front-end started with its own files and nothing else.
            const bool silent = std::wstring(item.arguments) == L"/S";
            std::set<std::wstring> expected = {FrontEndExecutableName, L"settings.ini", L"platforms\\",
                                               L"platforms\\qwindows.dll", L"resources\\", L"resources\\locales\\",
                                               L"resources\\locales\\de_DE\\",
                                               L"resources\\locales\\de_DE\\Installer_de_DE.qm",
                                               PayloadArchiveName, SplashArchiveName, ReadyMarkerFileName};
            if (!silent)
                expected.insert(SplashBitmapName);
            const StandInReport report = readStandInReport(setup.scratch() + L"report.txt");
            EXPECT_EQ(std::set<std::wstring>(report.files.begin(), report.files.end()), expected);
        }
    }
}

} // namespace
} // namespace brelox
