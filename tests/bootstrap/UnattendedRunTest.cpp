// bootstrapper.exe started as a service or a SYSTEM agent starts it: on a window station that
// is not interactive, where nobody can see a window or answer a box. The test makes such a
// station of its own and starts the bootstrapper on a desktop of it; the dialog watcher, on
// our desktop, sees nothing there, so a box would wait until the watchdog kills the run.
#include "common/FrontEndContract.h"
#include "common/UniqueResource.h"
#include "tests/tools/BootstrapperRun.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brelox {
namespace {

using namespace brelox::test;

struct WindowStationTraits {
    using Value = HWINSTA;
    static Value empty() noexcept { return nullptr; }
    static void close(Value value) noexcept { (void)CloseWindowStation(value); }
};

struct DesktopTraits {
    using Value = HDESK;
    static Value empty() noexcept { return nullptr; }
    static void close(Value value) noexcept { (void)CloseDesktop(value); }
};

// A window station made without WSF_VISIBLE, with one desktop, for the scope.
class InvisibleDesktop {
public:
    InvisibleDesktop()
        : stationName_(L"BreloxUnattended" + std::to_wstring(GetCurrentProcessId())),
          station_(CreateWindowStationW(stationName_.c_str(), 0, WINSTA_ALL_ACCESS, nullptr))
    {
        if (!station_)
            return;
        // A desktop is made on the process's own window station: ours for this call only.
        const HWINSTA ours = GetProcessWindowStation();
        if (!SetProcessWindowStation(station_.get()))
            return;
        desktop_.reset(CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr));
        (void)SetProcessWindowStation(ours);
    }

    bool made() const noexcept { return station_ && desktop_; }
    bool visible() const noexcept
    {
        USEROBJECTFLAGS flags{};
        DWORD needed = 0;
        return GetUserObjectInformationW(station_.get(), UOI_FLAGS, &flags, sizeof flags, &needed) &&
               (flags.dwFlags & WSF_VISIBLE) != 0;
    }
    // For STARTUPINFO.lpDesktop.
    std::wstring path() const { return stationName_ + L"\\Default"; }

private:
    std::wstring stationName_;
    UniqueResource<WindowStationTraits> station_;
    UniqueResource<DesktopTraits> desktop_;
};

// Long enough for any run of these small payloads; a box that nobody answers outlasts it.
constexpr DWORD WatchdogMilliseconds = 30000;

class UnattendedRun : public ::testing::Test {
protected:
    UnattendedRun()
    {
        setup_.environment().set(L"STANDIN_REPORT", reportPath());
        options_.desktop = desktop_.path();
        options_.timeoutMilliseconds = WatchdogMilliseconds;
    }

    void SetUp() override
    {
        ASSERT_TRUE(desktop_.made()) << "cannot make a window station (error " << GetLastError() << ")";
        ASSERT_FALSE(desktop_.visible()) << "a new window station should not be interactive";
    }

    std::wstring reportPath() const { return setup_.scratch() + L"report.txt"; }
    void prepare(const wchar_t* payload)
    {
        setup_.prepare(fixturesDirectory() + L"end_to_end\\" + payload, fixturesDirectory() + L"end_to_end\\splash.7z");
    }

    InvisibleDesktop desktop_;
    BootstrapperSetup setup_;
    ProcessOptions options_;
};

TEST_F(UnattendedRun, SoundPayloadRunsTheFrontEndWithoutASplashAndPassesItsExitCodeOn)
{
    prepare(L"standin.7z");
    setup_.environment().set(L"STANDIN_EXIT_CODE", L"3010");
    for (const wchar_t* arguments : {L"/S --lang=de", L"--lang=de"}) {
        SCOPED_TRACE(narrow(arguments));
        (void)DeleteFileW(reportPath().c_str());
        const BootstrapperRun run = setup_.run(arguments, options_);
        ASSERT_TRUE(run.process.finished) << "the run waited for something nobody can see";
        EXPECT_EQ(run.process.exitCode, 3010u);
        EXPECT_EQ(run.errorLines, std::vector<std::wstring>{});

        ASSERT_TRUE(pathExists(reportPath())) << "the front-end never started";
        const StandInReport report = readStandInReport(reportPath());
        // The arguments go on as they came: the run is silent, no "/S" is added.
        const std::wstring expectedTail = std::wstring(L"\"") + (arguments[0] == L'/' ? L"/S\" \"" : L"") + L"--lang=de\"";
        EXPECT_EQ(report.commandLine.substr(report.commandLine.size() - std::min(report.commandLine.size(), expectedTail.size())),
                  expectedTail);
        // Without a splash, its bitmap is never unpacked.
        EXPECT_EQ(std::count(report.files.begin(), report.files.end(), std::wstring(SplashBitmapName)), 0);
        EXPECT_EQ(describeTree(setup_.temporary()), L"(nothing)");
    }
}

TEST_F(UnattendedRun, DamagedFrontEndEndsByItselfWithItsErrorsOnStandardError)
{
    prepare(L"damaged-frontend.7z");
    for (const wchar_t* arguments : {L"/S", L""}) {
        SCOPED_TRACE(narrow(arguments));
        const BootstrapperRun run = setup_.run(arguments, options_);
        ASSERT_TRUE(run.process.finished) << "a box nobody can answer held the run";
        EXPECT_EQ(run.process.exitCode, 1u);
        EXPECT_EQ(run.errorLines, (std::vector<std::wstring>{L"Failed to extract file data!",
                                                             L"Failed to start installer front-end application."}));
        EXPECT_EQ(run.errorDetails, (std::vector<std::wstring>{L"Entry: InstallerGUI.exe", L""}));
        // The log is named on the line after the failures'.
        EXPECT_TRUE(run.logFound) << narrow(run.logLine);
        // A warning about the folder's protection comes first where there is one (always under Wine).
        std::string warnings;
        for (const std::wstring& warning : run.warningLines)
            warnings += "Installer warning: " + narrow(warning) + "\r\n";
        EXPECT_EQ(run.process.standardError,
                  warnings + "Installer error: Failed to extract file data! (Entry: InstallerGUI.exe)\r\n"
                  "Installer error: Failed to start installer front-end application.\r\n"
                  "Installer log: " + narrow(run.logLine) + "\r\n");
        EXPECT_FALSE(pathExists(reportPath())) << "the front-end started";
        EXPECT_EQ(describeTree(setup_.temporary()), L"(nothing)");
    }
}

} // namespace
} // namespace brelox
