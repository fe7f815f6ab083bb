// Runs bootstrapper.exe itself under Wine, with archives of the test's choosing swapped into
// its resources, the stand-in front-end inside the payload, and every "Installer error" box
// read and dismissed by the dialog watcher.
#include "bootstrap/CommandLine.h"
#include "common/FrontEndContract.h"
#include "tests/tools/AccessControl.h"
#include "tests/splash/ScreenCapture.h"
#include "tests/tools/BootstrapperRun.h"
#include "common/UniqueResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <regex>
#include <set>

namespace brelox {
namespace {

using namespace brelox::test;

const std::vector<std::wstring> NoBoxes;

// One bootstrapper run of the shared set-up, its payload and splash taken from this folder's
// fixtures, the stand-in front-end reporting into the scratch folder.
class Bootstrapper : public ::testing::Test {
protected:
    Bootstrapper() { setup_.environment().set(L"STANDIN_REPORT", reportPath()); }

    std::wstring reportPath() const { return setup_.scratch() + L"report.txt"; }

    // The built bootstrapper with the named fixture archives as its payload and splash. With
    // BRELOX_PACKED_INSTALLER set, the stand-in payload with the real splash is that installer
    // as make-installer wrote it, from the same folders and bitmap.
    void prepare(const std::wstring& payload, const std::wstring& splash = L"splash.7z")
    {
        const std::wstring packed = environmentVariable(L"BRELOX_PACKED_INSTALLER");
        if (!packed.empty() && payload == L"standin.7z" && splash == L"splash.7z")
            setup_.prepareCopyOf(packed);
        else
            setup_.prepare(fixturesDirectory() + L"end_to_end\\" + payload, fixturesDirectory() + L"end_to_end\\" + splash);
    }

    BootstrapperRun run(const std::wstring& arguments = std::wstring(), ProcessOptions options = ProcessOptions())
    {
        return setup_.run(arguments, options);
    }

    BootstrapperSetup setup_;
};

// A bitmap file's pixels, top row first, as the screen shows them.
Image bitmapPixels(const std::wstring& path)
{
    Image image;
    const UniqueGdiObject bitmap(LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0,
                                            LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    BITMAP info{};
    if (!bitmap || GetObjectW(bitmap.get(), sizeof info, &info) == 0)
        return image;
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = info.bmWidth;
    format.bmiHeader.biHeight = -info.bmHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<RGBQUAD> pixels(static_cast<std::size_t>(info.bmWidth) * info.bmHeight);
    const UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
    if (!dc || GetDIBits(dc.get(), static_cast<HBITMAP>(bitmap.get()), 0, info.bmHeight, pixels.data(), &format,
                         DIB_RGB_COLORS) != info.bmHeight)
        return image;
    image = Image(info.bmWidth, info.bmHeight);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        image.pixels[i] = RGB(pixels[i].rgbRed, pixels[i].rgbGreen, pixels[i].rgbBlue);
    return image;
}

std::set<std::wstring> asSet(const std::vector<std::wstring>& names)
{
    return std::set<std::wstring>(names.begin(), names.end());
}

const std::set<std::wstring> StandInFrontEndFiles = {
    L"InstallerGUI.exe",
    L"QT5CORE.DLL",
    L"platforms\\",
    L"platforms\\qwindows.dll",
    L"resources\\",
    L"resources\\locales\\",
    L"resources\\locales\\de_DE\\",
    L"resources\\locales\\de_DE\\Installer_de_DE.qm",
    L"resources\\locales\\ja_JP\\",
    L"resources\\locales\\ja_JP\\qt_ja_JP.qm",
    L"settings.ini",
};

std::set<std::wstring> withBootstrapperFiles(std::set<std::wstring> files, bool silent)
{
    files.insert({PayloadArchiveName, SplashArchiveName, ReadyMarkerFileName});
    if (!silent)
        files.insert(SplashBitmapName);
    return files;
}

TEST_F(Bootstrapper, AnnouncesItsWorkspaceExactlyAndRemovesItAtTheEnd)
{
    prepare(L"standin.7z");
    const BootstrapperRun result = run();
    EXPECT_EQ(result.process.exitCode, 0u);
    EXPECT_EQ(result.boxes, NoBoxes);
    const std::regex line("tmpPath=" + std::regex_replace(narrow(setup_.temporary()), std::regex(R"([\\.])"), R"(\$&)") +
                          "Brelox-installer-[1-9][0-9]*\\\\\r\n");
    EXPECT_TRUE(std::regex_match(result.process.standardOutput, line)) << result.process.standardOutput;
    EXPECT_TRUE(listTree(setup_.temporary()).empty()) << "left behind: " << narrow(listTree(setup_.temporary()).front());
}

// The stub that installers are made from, started by mistake: one box, nothing on disk.
TEST_F(Bootstrapper, StubStartedAloneSaysItIsNoInstallerAndLeavesNothing)
{
    setup_.prepareCopyOf(buildDirectory() + L"brelox-stub.exe");
    for (const wchar_t* arguments : {L"", L"/S"}) {
        SCOPED_TRACE(narrow(arguments));
        const BootstrapperRun result = run(arguments);
        EXPECT_EQ(result.process.exitCode, 1u);
        EXPECT_EQ(result.boxes, std::vector<std::wstring>{L"This program carries no installer: it is the stub that "
                                                          L"installers are made from with make-installer."});
        EXPECT_EQ(result.process.standardOutput, "") << "no tmpPath= line";
        EXPECT_TRUE(listTree(setup_.temporary()).empty()) << narrow(describeTree(setup_.temporary()));
    }
}

// The splash of an installer made by make-installer from a bitmap shows that bitmap's pixels.
TEST_F(Bootstrapper, SplashShowsTheBitmapItWasMadeFrom)
{
    prepare(L"standin.7z");
    setup_.environment().set(L"STANDIN_MARKER_DELAY", L"1500");
    const std::wstring bitmapPath = fixturesDirectory() + L"end_to_end\\packed-splash.bmp";
    const Image expected = bitmapPixels(bitmapPath);
    ASSERT_GT(expected.width, 0) << "cannot read " << narrow(bitmapPath);
    bool compared = false;
    bool equal = false;
    ProcessOptions options;
    options.whileRunning = [&](HANDLE process) {
        while (!compared && WaitForSingleObject(process, 20) == WAIT_TIMEOUT) {
            const std::vector<HWND> splash = findTopLevelWindows(L"win32app");
            RECT window{};
            if (splash.empty() || !IsWindowVisible(splash.front()) || !GetWindowRect(splash.front(), &window))
                continue;
            // The first paint may still be on its way: a few looks before a verdict.
            for (int look = 0; look < 50 && !equal; ++look) {
                letScreenCatchUp();
                const RECT inside{window.left + 1, window.top + 1, window.left + 1 + expected.width,
                                  window.top + 1 + expected.height};
                equal = captureScreen(inside).pixels == expected.pixels;
            }
            compared = true;
        }
    };
    const BootstrapperRun result = run(std::wstring(), options);
    EXPECT_EQ(result.process.exitCode, 0u);
    ASSERT_TRUE(compared) << "no splash window was seen";
    EXPECT_TRUE(equal) << "the splash does not show the bitmap's pixels";
}

TEST_F(Bootstrapper, FrontEndStartsWithExactlyItsFilesItsCommandLineAndTheWorkspace)
{
    prepare(L"standin.7z");
    const BootstrapperRun result = run(L"/x \"a b\" C:\\dir\\");
    ASSERT_EQ(result.process.exitCode, 0u);
    ASSERT_FALSE(result.workspace.empty());
    const StandInReport report = readStandInReport(reportPath());
    EXPECT_EQ(report.commandLine, result.workspace + L"InstallerGUI.exe \"--distrib-name=" + setup_.executablePath() +
                                      L"\" \"/x\" \"a b\" \"C:\\dir\\\\\"");
    EXPECT_EQ(report.currentDirectory + L"\\", result.workspace);
    EXPECT_TRUE(report.stdinNull);
    EXPECT_TRUE(report.markerExisted);
    // Only the listed names: the product's files and unlisted.dll stay packed.
    EXPECT_EQ(asSet(report.files), withBootstrapperFiles(StandInFrontEndFiles, false));
}

TEST_F(Bootstrapper, SilentModeExportsTheSplashArchiveButShowsNothing)
{
    prepare(L"standin.7z");
    setup_.environment().set(L"STANDIN_LINGER", L"1500");
    std::atomic<bool> splashSeen{false};
    ProcessOptions options;
    options.whileRunning = [&](HANDLE process) {
        while (WaitForSingleObject(process, 5) == WAIT_TIMEOUT) {
            if (!findTopLevelWindows(L"win32app").empty())
                splashSeen = true;
        }
    };
    const BootstrapperRun result = run(L"a /S b", options);
    EXPECT_EQ(result.process.exitCode, 0u);
    EXPECT_EQ(result.boxes, NoBoxes);
    EXPECT_FALSE(splashSeen);
    const StandInReport report = readStandInReport(reportPath());
    EXPECT_EQ(asSet(report.files), withBootstrapperFiles(StandInFrontEndFiles, true));
    EXPECT_NE(report.commandLine.find(L"\" \"a\" \"/S\" \"b\""), std::wstring::npos);
    EXPECT_TRUE(listTree(setup_.temporary()).empty());
}

// Hidden means gone: once hidden, the splash window no longer exists, so while the
// bootstrapper waits for the front-end (which lingers 1.5 s after deleting the marker) no
// window of its own is there for a broadcast to wait on.
TEST_F(Bootstrapper, SplashIsVisibleUntilTheFrontEndIsReadyThenGone)
{
    prepare(L"standin.7z");
    setup_.environment().set(L"STANDIN_MARKER_DELAY", L"1200");
    setup_.environment().set(L"STANDIN_LINGER", L"1500");
    bool visibleWhileMarkerExisted = false;
    bool visibleWhenMarkerWent = false;
    ProcessOptions options;
    options.whileRunning = [&](HANDLE process) {
        std::wstring marker;
        bool markerSeen = false;
        bool markerWentSeen = false;
        while (WaitForSingleObject(process, 2) == WAIT_TIMEOUT) {
            const std::vector<HWND> splash = findTopLevelWindows(L"win32app");
            const bool visible = !splash.empty() && IsWindowVisible(splash.front());
            if (marker.empty()) {
                for (const std::wstring& entry : listTree(setup_.temporary())) {
                    if (entry.size() > 1 && entry.back() == L'\\' && entry.find(L'\\') == entry.size() - 1)
                        marker = setup_.temporary() + entry + ReadyMarkerFileName;
                }
                continue;
            }
            const bool markerExists = pathExists(marker);
            if (markerExists) {
                markerSeen = true;
                visibleWhileMarkerExisted = visibleWhileMarkerExisted || visible;
            } else if (markerSeen && !markerWentSeen) {
                markerWentSeen = true;
                visibleWhenMarkerWent = visible;
            }
        }
    };
    const BootstrapperRun result = run(std::wstring(), options);
    EXPECT_EQ(result.process.exitCode, 0u);
    EXPECT_TRUE(visibleWhileMarkerExisted);
    EXPECT_TRUE(visibleWhenMarkerWent) << "hidden before the 100 ms pause after the marker went";
    EXPECT_EQ(readStandInReport(reportPath()).splashWindowsAtEnd, 0) << "the splash window outlived the ready wait";
    EXPECT_TRUE(findTopLevelWindows(L"win32app").empty());
}

// An installer that changes the PATH broadcasts WM_SETTINGCHANGE with a plain SendMessageW,
// which returns only once every top-level window has answered. The bootstrapper reads no
// messages while it waits for the front-end, so a window of its own still alive then would
// hold the broadcast, and the front-end, and so the bootstrapper, for good. The run's time
// limit is the watchdog that decides a hang.
TEST_F(Bootstrapper, FrontEndBroadcastingASettingChangeIsNotHeldUpByTheSplash)
{
    prepare(L"standin.7z");
    setup_.environment().set(L"STANDIN_MARKER_DELAY", L"300");
    setup_.environment().set(L"STANDIN_BROADCAST", L"1");
    ProcessOptions options;
    options.timeoutMilliseconds = 30000;
    const BootstrapperRun result = run(std::wstring(), options);
    EXPECT_TRUE(result.process.finished) << "the broadcast never returned";
    EXPECT_EQ(result.process.exitCode, 0u);
    EXPECT_EQ(result.boxes, NoBoxes);
    EXPECT_EQ(readStandInReport(reportPath()).splashWindowsAtEnd, 0);
    EXPECT_TRUE(findTopLevelWindows(L"win32app").empty());
    EXPECT_TRUE(listTree(setup_.temporary()).empty());
}

TEST_F(Bootstrapper, ReturnsTheFrontEndsExitCodeAndPassesItsOutputThrough)
{
    prepare(L"standin.7z");
    setup_.environment().set(L"STANDIN_STDOUT", L"front-end says hi");
    for (const DWORD code : {7u, 0u}) {
        setup_.environment().set(L"STANDIN_EXIT_CODE", std::to_wstring(code));
        const BootstrapperRun result = run(L"/S");
        EXPECT_EQ(result.process.exitCode, code);
        EXPECT_EQ(result.boxes, NoBoxes);
        const std::string& output = result.process.standardOutput;
        EXPECT_NE(output.find("\\\r\nfront-end says hi\r\n"), std::string::npos) << output;
    }
}

TEST_F(Bootstrapper, DamagedProductBlockIsNeverDecoded)
{
    prepare(L"damaged-product.7z");
    const BootstrapperRun result = run();
    EXPECT_EQ(result.process.exitCode, 0u);
    EXPECT_EQ(result.boxes, NoBoxes);
    EXPECT_EQ(asSet(readStandInReport(reportPath()).files), withBootstrapperFiles(StandInFrontEndFiles, false));
}

struct FailureCase {
    const wchar_t* name;
    const wchar_t* payload;
    const wchar_t* splash;
    const wchar_t* arguments;
    std::vector<std::wstring> boxes;
};

TEST_F(Bootstrapper, FailuresShowTheirBoxesAfterTheWorkspaceIsGoneAndExitWithOne)
{
    const FailureCase cases[] = {
        {L"no front-end in the payload", L"no-frontend.7z", L"splash.7z", L"",
         {L"Failed to start installer front-end application."}},
        {L"damaged front-end block", L"damaged-frontend.7z", L"splash.7z", L"",
         {L"Failed to extract file data!", L"Failed to start installer front-end application."}},
        {L"payload that is no archive", L"not-an-archive.7z", L"splash.7z", L"/S",
         {L"Failed read archive data, maybe file is corrupted", L"Failed to start installer front-end application."}},
        {L"splash bitmap that is no bitmap", L"standin.7z", L"bad-splash.7z", L"",
         {L"Failed to load splash file"}},
        {L"splash archive that is no archive", L"standin.7z", L"not-an-archive.7z", L"/S",
         {L"Failed read archive data, maybe file is corrupted"}},
    };
    for (const FailureCase& item : cases) {
        SCOPED_TRACE(narrow(item.name));
        prepare(item.payload, item.splash);
        const BootstrapperRun result = run(item.arguments);
        EXPECT_EQ(result.process.exitCode, 1u);
        EXPECT_EQ(result.boxes, item.boxes);
        // The worker's box comes while the workspace still exists; the sequence's last box
        // only once everything is removed.
        ASSERT_FALSE(result.temporaryContentAtBox.empty());
        EXPECT_TRUE(result.temporaryContentAtBox.back().empty());
        EXPECT_TRUE(listTree(setup_.temporary()).empty());
        EXPECT_FALSE(result.workspace.empty()) << "the tmpPath line comes before any archive work";
    }
}

// What the front-end found in the workspace while it ran: relative path -> bytes.
using Snapshot = std::map<std::wstring, std::string>;

// The front-end gets exactly its files, byte for byte, and the complete payload file, however
// many blocks its files lie in.
TEST_F(Bootstrapper, FrontEndFilesAreExactWhateverTheNumberOfTheirBlocks)
{
    setup_.environment().set(L"STANDIN_LINGER", L"3000");
    const std::wstring packed = fixturesDirectory() + L"end_to_end\\frontend\\";
    for (const wchar_t* payload : {L"split-1.7z", L"standin.7z", L"split-5.7z"}) {
        SCOPED_TRACE(narrow(payload));
        prepare(payload);
        Snapshot seen;
        ProcessOptions options;
        options.whileRunning = [&](HANDLE process) {
            // The report comes once the front-end runs; it then lingers while we look.
            while (!pathExists(reportPath()) && WaitForSingleObject(process, 10) == WAIT_TIMEOUT) {
            }
            const std::vector<std::wstring> top = listTree(setup_.temporary());
            if (top.empty())
                return;
            const std::wstring workspace = setup_.temporary() + top.front();
            for (const std::wstring& entry : listTree(workspace))
                seen[entry] = entry.back() == L'\\' ? std::string() : readFileBytes(workspace + entry);
        };
        const BootstrapperRun result = run(L"", options);
        EXPECT_EQ(result.process.exitCode, 0u);
        EXPECT_EQ(result.boxes, NoBoxes);
        EXPECT_EQ(asSet(readStandInReport(reportPath()).files), withBootstrapperFiles(StandInFrontEndFiles, false));
        for (const std::wstring& file : StandInFrontEndFiles) {
            if (file.back() != L'\\') {
                EXPECT_TRUE(seen[file] == readFileBytes(packed + file)) << narrow(file);
            }
        }
        EXPECT_TRUE(seen[PayloadArchiveName] == readFileBytes(fixturesDirectory() + L"end_to_end\\" + payload));
        (void)DeleteFileW(reportPath().c_str());
    }
}

// A damaged front-end block, before the front-end executable's or after it: the executable may
// already be written when the damage is found, but a front-end without all its files never
// starts (a missing DLL would be looked for along the PATH). Every time, however the blocks
// meet on the threads.
TEST_F(Bootstrapper, DamagedFrontEndBlockKeepsTheFrontEndFromStartingEveryRun)
{
    for (const wchar_t* payload : {L"damaged-first-block.7z", L"damaged-after-frontend.7z"}) {
        prepare(payload);
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE(narrow(payload) + " " + std::to_string(attempt));
            const BootstrapperRun result = run(L"/S");
            EXPECT_EQ(result.process.exitCode, 1u);
            EXPECT_EQ(result.boxes, (std::vector<std::wstring>{L"Failed to extract file data!",
                                                               L"Failed to start installer front-end application."}));
            EXPECT_FALSE(pathExists(reportPath())) << "the front-end started";
            EXPECT_TRUE(listTree(setup_.temporary()).empty());
        }
    }
}

// The splash fails while the payload's first block (seconds of decoding) is half-way: the
// worker is cancelled, shows nothing, and the run ends at once with the splash's box alone.
// The whole decode is timed in the same session, so that the bound of a second means
// something on any machine.
TEST_F(Bootstrapper, SplashFailureDuringALongDecodeCancelsTheWorkerAtOnce)
{
    using Clock = std::chrono::steady_clock;
    prepare(L"slow.7z");
    Clock::time_point start = Clock::now();
    const BootstrapperRun whole = run(L"/S");
    const double wholeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_EQ(whole.process.exitCode, 0u);
    ASSERT_GT(wholeSeconds, 2.0) << "the payload decodes too fast to show a cancellation";

    prepare(L"slow.7z", L"bad-splash.7z");
    Clock::time_point boxShown{};
    ProcessOptions options;
    start = Clock::now();
    BootstrapperRun cancelled;
    {
        DialogWatcher watcher([&](const std::wstring&) {
            if (boxShown == Clock::time_point{})
                boxShown = Clock::now();
        });
        cancelled.process = runProcess(setup_.executablePath(), L"\"" + setup_.executablePath() + L"\"", options);
        cancelled.boxes = watcher.texts();
    }
    const double toBox = std::chrono::duration<double>(boxShown - start).count();
    EXPECT_EQ(cancelled.process.exitCode, 1u);
    EXPECT_EQ(cancelled.boxes, std::vector<std::wstring>{L"Failed to load splash file"});
    // Only the run's log stays.
    const std::wstring log = installerLogLine(cancelled.process.standardError);
    EXPECT_EQ(listTree(setup_.temporary()), std::vector<std::wstring>{log.substr(log.rfind(L'\\') + 1)});
    // The bitmap fails a few hundred milliseconds after the start, while the decode has seconds to go.
    EXPECT_LT(toBox, 1.5);
    EXPECT_LT(toBox, wholeSeconds / 2);
    std::cout << "whole run " << wholeSeconds << " s; the splash failure's box after " << toBox << " s\n";
}

TEST_F(Bootstrapper, BadSplashBitmapDoesNotMatterInSilentMode)
{
    prepare(L"standin.7z", L"bad-splash.7z");
    const BootstrapperRun result = run(L"/S");
    EXPECT_EQ(result.process.exitCode, 0u);
    EXPECT_EQ(result.boxes, NoBoxes);
}

TEST_F(Bootstrapper, TwoRunsInOneSecondEachWorkInAFolderOfItsOwn)
{
    prepare(L"standin.7z");
    setup_.environment().set(L"STANDIN_LINGER", L"1000");
    // Both start together at the top of a second, so that both name their workspace alike.
    SYSTEMTIME now;
    do {
        Sleep(5);
        GetSystemTime(&now);
    } while (now.wMilliseconds > 50);
    ProcessResult other;
    ProcessOptions options;
    options.whileRunning = [&](HANDLE) {
        other = runProcess(setup_.executablePath(), L"\"" + setup_.executablePath() + L"\" /S");
    };
    const BootstrapperRun run1 = run(L"/S", options);
    EXPECT_EQ(run1.process.exitCode, 0u);
    EXPECT_EQ(other.exitCode, 0u);
    EXPECT_EQ(run1.boxes, NoBoxes);
    const std::wstring otherWorkspace = workspaceFromOutput(other.standardOutput);
    EXPECT_EQ(run1.workspace.rfind(setup_.temporary() + WorkspacePrefix, 0), 0u) << run1.process.standardOutput;
    EXPECT_EQ(otherWorkspace.rfind(setup_.temporary() + WorkspacePrefix, 0), 0u) << other.standardOutput;
    EXPECT_NE(run1.workspace, otherWorkspace);
    EXPECT_TRUE(listTree(setup_.temporary()).empty());
}

TEST_F(Bootstrapper, TemporaryDirectoriesWithSpacesAndOtherScripts)
{
    prepare(L"standin.7z");
    const std::pair<std::wstring, std::string> cases[] = {
        {L"temp with spaces\\", "temp with spaces\\"},
        {L"\x0412\x0440\x0435\x043C\x0435\x043D\x043D\x044B\x0435\\", "\xD0\x92\xD1\x80\xD0\xB5\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5\\"},
        {L"\x4E34\x65F6 \xD83D\xDCE6\\", "\xE4\xB8\xB4\xE6\x97\xB6 \xF0\x9F\x93\xA6\\"},
        {L"Caf\xE9\\", "Caf\xE9\\"},
    };
    for (const auto& [folder, folderBytes] : cases) {
        SCOPED_TRACE(narrow(folder));
        const std::wstring directory = setup_.scratch() + folder;
        ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
        setup_.useTemporaryDirectory(directory);
        const BootstrapperRun result = run();
        EXPECT_EQ(result.process.exitCode, 0u);
        EXPECT_EQ(result.boxes, NoBoxes);
        EXPECT_EQ(result.workspace.rfind(directory + WorkspacePrefix, 0), 0u) << result.process.standardOutput;
        EXPECT_NE(result.process.standardOutput.find(folderBytes + "Brelox-installer-"), std::string::npos);
        EXPECT_EQ(result.process.standardOutput.substr(result.process.standardOutput.size() - 3), "\\\r\n");
        const StandInReport report = readStandInReport(reportPath());
        EXPECT_EQ(report.currentDirectory + L"\\", result.workspace);
        EXPECT_TRUE(listTree(directory).empty());
    }
}

// How each argument is typed on the bootstrapper's command line, what the split gives the
// bootstrapper, and exactly how the front-end's command line carries it on.
struct ArgumentRow {
    const wchar_t* typed;
    const wchar_t* argument;
    const wchar_t* passedOn;
};

const ArgumentRow ArgumentRows[] = {
    {L"\"a b\"", L"a b", L"\"a b\""},
    {L"x\\", L"x\\", L"\"x\\\\\""},
    {L"\"C:\\Target Dir\\\\\"", L"C:\\Target Dir\\", L"\"C:\\Target Dir\\\\\""},
    {L"q\\\"q", L"q\"q", L"\"q\\\"q\""},
    {L"a\\\\\\\\\\\"b", L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
    {L"\"\"", L"", L"\"\""},
    {L"\\\\server\\share\\", L"\\\\server\\share\\", L"\"\\\\server\\share\\\\\""},
    {L"/S", L"/S", L"\"/S\""},
};

// The front-end splits its command line with CommandLineToArgvW and must find the program,
// the distrib-name option and then exactly the bootstrapper's own arguments, also when the
// workspace lies under a temporary folder with a space (a user named "Anna Berg") and when an
// argument ends in a backslash or holds a quote.
TEST_F(Bootstrapper, FrontEndSplitsBackExactlyTheBootstrappersArguments)
{
    prepare(L"standin.7z");
    std::wstring typed = L"\"" + setup_.executablePath() + L"\"";
    std::wstring passedOn = L"\"--distrib-name=" + setup_.executablePath() + L"\"";
    ArgumentList arguments;
    for (const ArgumentRow& row : ArgumentRows) {
        typed += std::wstring(L" ") + row.typed;
        passedOn += std::wstring(L" ") + row.passedOn;
        arguments.push_back(row.argument);
    }
    ASSERT_EQ(parseCommandLine(typed), arguments) << "the table's typed column does not split as it says";

    const std::wstring annaBerg = setup_.scratch() + L"Anna Berg\\";
    ASSERT_TRUE(CreateDirectoryW(annaBerg.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((annaBerg + L"Temp\\").c_str(), nullptr));
    for (const std::wstring& temporary : {setup_.temporary(), annaBerg + L"Temp\\"}) {
        SCOPED_TRACE(narrow(temporary));
        setup_.useTemporaryDirectory(temporary);
        const bool space = temporary.find(L' ') != std::wstring::npos;
        const BootstrapperRun result = run(typed.substr(typed.find(L"\" ") + 2));
        EXPECT_EQ(result.process.exitCode, 0u);
        EXPECT_EQ(result.boxes, NoBoxes);
        ASSERT_EQ(result.workspace.rfind(temporary, 0), 0u) << result.process.standardOutput;
        const std::wstring program = result.workspace + FrontEndExecutableName;

        const StandInReport report = readStandInReport(reportPath());
        ArgumentList expected = {program, L"--distrib-name=" + setup_.executablePath()};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(report.arguments, expected);
        EXPECT_EQ(report.commandLine, (space ? L"\"" + program + L"\"" : program) + L" " + passedOn);
    }
}

// While the front-end runs, the workspace grants nothing to anyone but the user, SYSTEM and
// the Administrators. On Windows the list is protected, has exactly those three, and every
// file and folder the extraction wrote carries them as inherited entries. Wine keeps no
// descriptor: it answers from the Unix mode bits, which show the user and SYSTEM for the
// workspace (rwxr-x---; a folder made without the list shows Everyone too), and it applies
// no inheritance, so the files below show what the umask gave them.
TEST_F(Bootstrapper, WorkspaceBelongsToTheUserSystemAndAdministratorsWhileTheFrontEndRuns)
{
    prepare(L"standin.7z");
    setup_.environment().set(L"STANDIN_LINGER", L"3000");
    std::wstring workspace;
    AccessList workspaceRights;
    AccessList fileRights;
    AccessList folderRights;
    ProcessOptions options;
    options.whileRunning = [&](HANDLE process) {
        // The report comes once the front-end is up, after the whole extraction.
        while (!pathExists(reportPath()) && WaitForSingleObject(process, 5) == WAIT_TIMEOUT) {
        }
        for (const std::wstring& entry : listTree(setup_.temporary())) {
            if (entry.back() == L'\\' && entry.find(L'\\') == entry.size() - 1)
                workspace = setup_.temporary() + entry;
        }
        workspaceRights = readAccessList(workspace);
        fileRights = readAccessList(workspace + L"settings.ini");
        folderRights = readAccessList(workspace + L"resources\\");
    };
    const BootstrapperRun result = run(L"/S", options);
    EXPECT_EQ(result.process.exitCode, 0u);
    ASSERT_EQ(workspace, result.workspace);
    ASSERT_TRUE(workspaceRights.read && fileRights.read && folderRights.read);

    const std::wstring user = currentUserSid();
    bool userHasFullControl = false;
    for (const AccessEntry& entry : workspaceRights.entries) {
        EXPECT_TRUE(entry.trustee == user || entry.trustee == SystemSid || entry.trustee == AdministratorsSid)
            << narrow(workspaceRights.sddl);
        EXPECT_EQ(entry.type, ACCESS_ALLOWED_ACE_TYPE);
        userHasFullControl = userHasFullControl || (entry.trustee == user && entry.mask == FILE_ALL_ACCESS);
    }
    EXPECT_TRUE(userHasFullControl) << narrow(workspaceRights.sddl);
    std::cout << "workspace: " << narrow(workspaceRights.sddl) << "\nsettings.ini: " << narrow(fileRights.sddl)
              << "\nresources\\: " << narrow(folderRights.sddl) << "\n";
    if (runningUnderWine())
        return;

    EXPECT_TRUE(workspaceRights.isProtected);
    const BYTE inheritable = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    const std::pair<const AccessList*, BYTE> lists[] = {
        {&workspaceRights, inheritable},
        {&folderRights, static_cast<BYTE>(inheritable | INHERITED_ACE)},
        {&fileRights, static_cast<BYTE>(INHERITED_ACE)},
    };
    for (const auto& [list, flags] : lists) {
        const std::vector<AccessEntry> expected = {
            {user, ACCESS_ALLOWED_ACE_TYPE, flags, FILE_ALL_ACCESS},
            {SystemSid, ACCESS_ALLOWED_ACE_TYPE, flags, FILE_ALL_ACCESS},
            {AdministratorsSid, ACCESS_ALLOWED_ACE_TYPE, flags, FILE_ALL_ACCESS},
        };
        EXPECT_EQ(list->entries, expected) << narrow(list->sddl);
    }
}

} // namespace
} // namespace brelox
