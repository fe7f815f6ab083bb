#pragma once

#include "common/RunJournal.h"
#include "common/UniqueResource.h"
#include "workspace/WorkspaceSecurity.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brelox {

// What a failure log says about its run. Argument values are never part of it (one may carry
// a licence key): only their count and whether "/S" was among them.
struct FailureLogFacts {
    SYSTEMTIME utcTime{};
    std::wstring bootstrapperPath;
    std::wstring version;          // "1.3.0.0"; empty: unknown
    std::wstring token;            // "ordinary", "elevated", "SYSTEM"; empty: unknown
    std::wstring windowsVersion;   // "10.0.19045"; empty: unknown
    std::wstring temporaryFolder;  // empty: none was found
    std::size_t argumentCount = 0;
    bool silentSwitch = false;
    std::vector<JournalPhase> phases;
    std::vector<std::wstring> failures; // each as its standard error line has it
    std::vector<std::wstring> leftBehind; // what the clean-up could not delete
    std::vector<std::wstring> warnings;   // each as its standard error line has it, without its prefix
    DWORD exitCode = 1;
};

// The log's text, one CR LF ended line per fact; written in UTF-8.
std::wstring failureLogText(const FailureLogFacts& facts);

// "Brelox-installer-<seconds>.log"
std::wstring failureLogName(std::int64_t seconds);

// "ordinary", "elevated" or "SYSTEM".
const wchar_t* tokenKind(const TokenFacts& token) noexcept;

// Creates name in the folder the handle holds as a new file only, with the descriptor, open
// for writing and for deletion. A name where anything exists (a file, a hard link, a symbolic
// link) is never opened, nor a link followed. On failure the handle is empty and
// GetLastError() tells why, as a Win32 error (ERROR_ALREADY_EXISTS for a name taken).
using LogFileCreation = UniqueFileHandle (*)(HANDLE folder, const std::wstring& name, PSECURITY_DESCRIPTOR descriptor);
UniqueFileHandle createLogFile(HANDLE folder, const std::wstring& name, PSECURITY_DESCRIPTOR descriptor) noexcept;

// Where the log goes and how it is made.
struct FailureLogPlan {
    static constexpr int DefaultNameAttempts = 60;

    HANDLE folder = nullptr;       // the temporary folder, held since the working directory was made
    std::int64_t firstTime = 0;    // the seconds of the first name tried
    int nameAttempts = DefaultNameAttempts; // names of the seconds after it tried while one is taken
    TokenFacts token;
    LogFileCreation createFile = createLogFile;
};

struct FailureLogOutcome {
    DWORD error = 0;    // 0: written
    std::wstring path;  // the log's final path, when written and the system gives one
    std::wstring name;  // the log's name in its folder, when written
};

// Creates the log, the text in UTF-8, as a new file in the folder the handle holds, whatever
// the folder's path now leads to, with the working directory's rights for the token. A name
// where anything exists is never opened: the next second's name is tried. A log that cannot
// be written whole (a full disk) is deleted again through its handle: there is a whole log,
// or none.
FailureLogOutcome writeFailureLog(const FailureLogPlan& plan, const std::wstring& text);

// The run's log: the temporary folder taken before anything of the payload is read, and at
// the end, when the run failed, the log written with what the journal holds and the line on
// standard error that says where it is, or that none was written, and why.
class FailureLog {
public:
    FailureLog() noexcept = default;

    // Call once the program is known to be an installer: from then on a failed run has its log
    // or the line that says why it has none. Before, nothing is written and nothing said (the
    // stub started on its own says so in its box, and leaves nothing).
    void beginRun() noexcept { begun_ = true; }
    // The folder the working directory will be made in: folder is the handle it is made through
    // (the log keeps a duplicate of its own), null when the folder could not be opened, for the
    // reason error. An empty path (Windows gave no temporary folder) takes none.
    void holdTemporaryFolder(const std::wstring& path, HANDLE folder, DWORD error);
    // A warning the run gave on standard error, for the log should the run fail.
    void addWarning(std::wstring text) noexcept
    {
        try {
            warnings_.push_back(std::move(text));
        } catch (...) {
        }
    }
    // What the clean-up could not delete; a run that leaves anything behind has its log.
    void setLeftBehind(std::vector<std::wstring> names) noexcept { leftBehind_ = std::move(names); }
    bool wanted(bool failed) const noexcept { return failed || !leftBehind_.empty(); }

    void write(DWORD exitCode) noexcept;

private:
    bool begun_ = false;
    std::wstring temporaryFolder_;
    UniqueFileHandle folder_;
    DWORD folderError_ = 0; // why the folder could not be opened
    std::vector<std::wstring> leftBehind_;
    std::vector<std::wstring> warnings_;
};

} // namespace brelox
