#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brelox::test {

// Folders the test run hands over through the environment, as Wine sees them.
std::wstring environmentVariable(const wchar_t* name);
std::wstring fixturesDirectory(); // BRELOX_FIXTURES, with a trailing backslash
std::wstring buildDirectory();    // BRELOX_BUILD, with a trailing backslash

std::string readFileBytes(const std::wstring& path);
// The file's lines, without their line feeds; no empty line for a final line feed.
std::vector<std::string> readLines(const std::wstring& path);
void writeFileBytes(const std::wstring& path, const std::string& bytes);
bool pathExists(const std::wstring& path);
bool isDirectory(const std::wstring& path);
// Every file and directory below root, as relative paths with '\', directories ending in '\'.
std::vector<std::wstring> listTree(const std::wstring& root);
void removeTree(const std::wstring& path);

// A fresh directory of the test's own, removed with everything in it at the end of the scope.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::wstring& parent = std::wstring());
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory();

    const std::wstring& path() const noexcept { return path_; } // ends with a backslash

private:
    std::wstring path_;
};

// Sets environment variables for the scope and restores the previous values afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

    void set(const std::wstring& name, const std::wstring& value);
    void unset(const std::wstring& name);

private:
    void remember(const std::wstring& name);
    std::vector<std::pair<std::wstring, std::pair<bool, std::wstring>>> previous_;
};

struct ProcessResult {
    bool finished = false; // false: killed after the time limit
    DWORD exitCode = 0;
    std::string standardOutput; // exact bytes
    std::string standardError;  // exact bytes
    DWORD processId = 0;
};

struct ProcessOptions {
    std::wstring workingDirectory;        // empty: the test's own
    DWORD timeoutMilliseconds = 60000;
    bool captureStandardOutput = true;    // false: the child gets no standard handles at all (nor error)
    std::wstring desktop;                 // "station\\desktop" for STARTUPINFO.lpDesktop; empty: ours
    std::function<void(HANDLE process)> whileRunning; // called once right after the start
    // Set: the process is created suspended, this is called, and then it runs.
    std::function<void(HANDLE process)> beforeResume;
};

// Starts applicationPath with the given full command line and waits for its end.
ProcessResult runProcess(const std::wstring& applicationPath, const std::wstring& commandLine,
                         const ProcessOptions& options = ProcessOptions());

// The first line of a box's text, or its second line ("" when it has none).
std::wstring boxLine(const std::wstring& text, bool second);

// Finds top-level "Installer error" message boxes of any process, records their text in
// order, runs the hook (if any) while the box is up, and presses OK. The texts are the boxes'
// first lines, unless the second lines are asked for.
class DialogWatcher {
public:
    using Hook = std::function<void(const std::wstring& text)>;
    explicit DialogWatcher(Hook hook = Hook());
    DialogWatcher(const DialogWatcher&) = delete;
    DialogWatcher& operator=(const DialogWatcher&) = delete;
    ~DialogWatcher();

    std::vector<std::wstring> texts() const;
    // Only the boxes of one process.
    std::vector<std::wstring> textsOf(DWORD processId, bool secondLines = false) const;

private:
    void watch();

    Hook hook_;
    mutable std::mutex mutex_;
    std::vector<std::wstring> texts_;
    std::vector<DWORD> processes_; // of each text
    std::vector<HWND> handled_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Makes link a Unix symbolic link to target, or points the one there at target (ln -sfn),
// run as a Unix program from under Wine, whose own CreateSymbolicLinkW makes nothing. Both
// are Windows paths. Returns whether ln succeeded.
bool pointUnixSymbolicLink(const std::wstring& link, const std::wstring& target);

// The top-level windows of the given class, visible or not.
std::vector<HWND> findTopLevelWindows(const wchar_t* className);

// A copy of an executable whose raw-data resources 1 and 2 are replaced by the given files
// (an empty path leaves that resource as it is).
void writeExecutableWithArchives(const std::wstring& sourceExecutable, const std::wstring& targetExecutable,
                                 const std::wstring& payloadArchive, const std::wstring& splashArchive);

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& text); // UTF-8

} // namespace brelox::test

namespace brelox::test {

// What the stand-in front-end wrote about its start.
struct StandInReport {
    std::wstring commandLine;
    std::vector<std::wstring> arguments; // its own CommandLineToArgvW split, the program first
    std::wstring currentDirectory;
    bool stdinNull = false;
    bool markerExisted = false;
    unsigned long long startTime = 0; // FILETIME ticks
    std::vector<std::wstring> files;  // relative to its current directory, directories end in '\'
    int splashWindowsAtEnd = -1;      // "win32app" windows, visible or not, just before it ended
};

StandInReport readStandInReport(const std::wstring& path);

// The "tmpPath=" line's path: one byte per unit for a path within U+0000..U+00FF, UTF-8 for
// any other; empty when the output does not start with the line.
std::wstring workspaceFromOutput(const std::string& output);

// The stand-in front-end as built, ready to be copied or packed.
std::wstring standInFrontEndPath();

// The message of the std::runtime_error that action raises; "(no failure)" when it raises none.
std::string failureOf(const std::function<void()>& action);
// The second line the failure that action raises would show (failureDetail: the code and the
// system's text, the path or the entry); "(no failure)" when it raises none.
std::wstring failureDetailOf(const std::function<void()>& action);

} // namespace brelox::test
