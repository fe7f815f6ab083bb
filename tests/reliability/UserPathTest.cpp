// Temporary directories of real users that the end-to-end tests of the bootstrap do not
// already cover (spaces, Cyrillic, CJK with a surrogate pair, Latin-1 are there): an 8.3 short
// form, a workspace whose files lie beyond MAX_PATH, a workspace beyond it reached through a
// symbolic link, and a TMP too long for GetTempPathW.
#include "common/FrontEndContract.h"
#include "tests/reliability/RunSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace brelox {
namespace {

using namespace brelox::test;

// Creates every missing folder of an absolute path, however long.
void createFolders(const std::wstring& path)
{
    for (std::size_t separator = path.find(L'\\', 3); separator != std::wstring::npos;
         separator = path.find(L'\\', separator + 1))
        (void)CreateDirectoryW((L"\\\\?\\" + path.substr(0, separator)).c_str(), nullptr);
}

std::wstring shortForm(const std::wstring& path)
{
    std::wstring result(32768, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), result.data(), static_cast<DWORD>(result.size()));
    result.resize(length);
    return result;
}

std::string oneBytePerUnit(const std::wstring& text)
{
    std::string bytes;
    for (const wchar_t unit : text)
        bytes += static_cast<char>(unit & 0xFF);
    return bytes;
}

// Removes a tree through "\\\\?\\" paths, which reach below MAX_PATH's limit; the scratch
// directory's own removal cannot.
void removeLongTree(const std::wstring& directory)
{
    const std::wstring prefixed = L"\\\\?\\" + directory;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((prefixed + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeLongTree(directory + name + L"\\");
            else
                (void)DeleteFileW((prefixed + name).c_str());
        } while (FindNextFileW(search, &found));
        (void)FindClose(search);
    }
    (void)RemoveDirectoryW(prefixed.c_str());
}

struct PathCase {
    const char* name;
    std::wstring temporary;        // what TMP and TEMP say
    std::wstring workspaceParent;  // where the workspace is made, as its final path names it
    std::vector<std::wstring> boxes;
    const wchar_t* arguments = L"";
};

class UserPaths : public ::testing::Test {
protected:
    UserPaths()
    {
        setup_.prepare(reliabilityFixture(L"faults\\standin.7z"), reliabilityFixture(L"faults\\splash.7z"));
        setup_.environment().set(L"STANDIN_REPORT", reportPath());
        EXPECT_TRUE(CreateDirectoryW(current_.c_str(), nullptr));
    }
    ~UserPaths() override
    {
        for (const wchar_t* folder : {L"deep\\", L"deeper\\", L"too-long\\", L"link-target\\"})
            removeLongTree(setup_.scratch() + folder);
    }

    std::wstring reportPath() const { return setup_.scratch() + L"report.txt"; }

    // A folder below the scratch directory whose path has exactly length characters, the
    // final backslash included.
    std::wstring folderOfLength(const wchar_t* name, std::size_t length)
    {
        std::wstring path = setup_.scratch() + name;
        while (path.size() + 15 < length)
            path += L"\\a-folder-name";
        path += L"\\" + std::wstring(length - path.size() - 2, L'x') + L"\\";
        createFolders(path);
        return path;
    }

    BootstrapperRun runAndCheck(const PathCase& item)
    {
        SCOPED_TRACE(item.name);
        EXPECT_FALSE(item.temporary.empty());
        setup_.useTemporaryDirectory(item.temporary);
        ProcessOptions options;
        options.workingDirectory = current_;
        // The watchdog: a run that hangs is killed, and fails.
        options.timeoutMilliseconds = 60000;
        const BootstrapperRun run = setup_.run(item.arguments, options);
        EXPECT_TRUE(run.process.finished) << "the run hung";
        EXPECT_EQ(run.boxes, item.boxes);
        EXPECT_EQ(run.process.exitCode, item.boxes.empty() ? 0u : 1u);

        // The line is whole, one byte per unit.
        const std::wstring expectedStart = item.workspaceParent + WorkspacePrefix;
        EXPECT_EQ(run.workspace.rfind(expectedStart, 0), 0u) << run.process.standardOutput;
        EXPECT_EQ(run.process.standardOutput, "tmpPath=" + oneBytePerUnit(run.workspace) + "\r\n");
        std::cout << item.name << ": tmpPath=" << narrow(run.workspace) << " (" << run.workspace.size()
                  << " characters)\n";

        if (item.boxes.empty()) {
            const StandInReport report = readStandInReport(reportPath());
            EXPECT_EQ(report.currentDirectory + L"\\", run.workspace);
            EXPECT_TRUE(std::find(report.files.begin(), report.files.end(),
                                  L"resources\\locales\\de_DE\\Installer_de_DE.qm") != report.files.end());
            (void)DeleteFileW(reportPath().c_str());
        }
        EXPECT_EQ(describeTree(L"\\\\?\\" + item.workspaceParent), L"(nothing)") << "log line: " << narrow(run.logLine);
        EXPECT_EQ(describeTree(current_), L"(nothing)");
        return run;
    }

    BootstrapperSetup setup_;
    const std::wstring current_ = setup_.scratch() + L"current\\";
};

TEST_F(UserPaths, ShortFormsAndOverlongTmpInstallAndLeaveNothing)
{
    const std::wstring longName = setup_.scratch() + L"Temporary Files of Anna-Maria M\x00FCller\\";
    createFolders(longName);
    const std::wstring shortName = shortForm(longName);
    std::cout << "GetShortPathNameW(" << narrow(longName) << ") = " << narrow(shortName) << "\n";
    EXPECT_NE(shortName, longName);
    std::wstring tooLong = folderOfLength(L"too-long", MAX_PATH + 20);

    const PathCase cases[] = {
        // The workspace's path is the final one that its handle gives: the long form.
        {"8.3 short form", shortName, longName, {}},
        // GetTempPathW answers 0 for a TMP that does not fit in MAX_PATH: the workspace is then
        // made in the current directory, and named by its full path.
        {"TMP longer than MAX_PATH", tooLong, current_, {}},
    };
    for (const PathCase& item : cases)
        runAndCheck(item);
}

TEST_F(UserPaths, WorkspaceWithPathsBeyondMaxPathIsRemoved)
{
    const PathCase cases[] = {
        // The workspace (243 characters), the front-end's executable and the bitmap within
        // MAX_PATH; the front-end's deepest file beyond it.
        {"files beyond MAX_PATH", folderOfLength(L"deep", 215), {}, {}},
        // The workspace itself beyond MAX_PATH: the bitmap cannot be loaded from there.
        {"workspace beyond MAX_PATH", folderOfLength(L"deeper", 250), {}, {L"Failed to load splash file"}},
    };
    for (PathCase item : cases) {
        item.workspaceParent = item.temporary;
        runAndCheck(item);
    }
}

// TEMP of 249 characters through a symbolic link: the working directory's final path, with the
// link resolved, is beyond MAX_PATH, and so are the front-end's image and its current directory,
// which no process can be started with. Under Wine a CreateProcessW given such an image path
// reads a name it never wrote, and then fails or corrupts its heap, so that the run hung for good
// with its ready marker on disk: the front-end is now never started from there, and the run ends
// with exit 1 and its box, its folder removed. With the splash, the bitmap cannot be loaded from
// there first.
TEST_F(UserPaths, WorkspaceBeyondMaxPathThroughALinkEndsWithoutStartingTheFrontEnd)
{
    const std::wstring target = setup_.scratch() + L"link-target\\";
    const std::wstring link = setup_.scratch() + L"linked";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    if (!pointUnixSymbolicLink(link, target))
        GTEST_SKIP() << "no Unix symbolic links here (only Wine makes them for the tests)";
    std::wstring rest;
    while (link.size() + 1 + rest.size() + 15 < 249)
        rest += L"a-folder-name\\";
    rest += std::wstring(249 - link.size() - 1 - rest.size() - 1, L'x') + L"\\";
    const std::wstring temporary = link + L"\\" + rest;
    ASSERT_EQ(temporary.size(), 249u);
    createFolders(target + rest);

    const PathCase cases[] = {
        {"silent", temporary, target + rest, {L"Failed to start installer front-end application."}, L"/S"},
        {"with the splash", temporary, target + rest, {L"Failed to load splash file"}, L""},
    };
    for (const PathCase& item : cases) {
        const BootstrapperRun run = runAndCheck(item);
        EXPECT_FALSE(pathExists(reportPath())) << item.name << ": the front-end started";
        if (item.arguments[0] != L'\0') {
            ASSERT_EQ(run.boxDetails.size(), 1u);
            EXPECT_EQ(run.boxDetails[0].rfind(L"Windows error 206: ", 0), 0u) << narrow(run.boxDetails[0]);
            EXPECT_NE(run.boxDetails[0].find(L"set TMP and TEMP to a shorter path"), std::wstring::npos)
                << narrow(run.boxDetails[0]);
        }
    }
}

} // namespace
} // namespace brelox
