#pragma once

#include "tests/tools/TestSupport.h"

#include <string>
#include <vector>

namespace brelox::test {

struct BootstrapperRun {
    ProcessResult process;
    std::vector<std::wstring> boxes; // "Installer error" texts' first lines, in order
    std::vector<std::wstring> boxDetails; // their second lines ("" for a box without one)
    // Standard error's lines, CR LF each, with the "Installer error: " before each text taken
    // off (a line without it is kept whole, so that it shows in a comparison), and the detail
    // in parentheses after the text taken off too.
    std::vector<std::wstring> errorLines;
    std::vector<std::wstring> errorDetails; // those details ("" for a line without one)
    // Standard error's "Installer warning: " lines, without that prefix.
    std::vector<std::wstring> warningLines;
    // Standard error's "Installer log: " line, without that prefix; empty when none came.
    std::wstring logLine;
    // The log that line names, read and then deleted, so that what else the run left shows in
    // the temporary directory as before; empty when none was named or it was not there.
    std::string log;
    bool logFound = false;
    // The temporary directory's content at the moment each box was up.
    // (A failure log, named Brelox-installer-<seconds>.log, left out: it is written before
    // the sequence's last box.)
    std::vector<std::vector<std::wstring>> temporaryContentAtBox;
    std::wstring workspace; // from the "tmpPath=" line, when there was one
};

// One bootstrapper.exe with archives of the test's choosing in a "Downloads folder" of its
// own, run with TMP and TEMP pointing at a temporary directory of its own, with none of the
// stand-in front-end's options set; every box is read and dismissed. On our own desktop, each
// run checks that every box's text came on standard error first, in the same order.
class BootstrapperSetup {
public:
    BootstrapperSetup();
    BootstrapperSetup(const BootstrapperSetup&) = delete;
    BootstrapperSetup& operator=(const BootstrapperSetup&) = delete;

    // Full paths; an empty path keeps the build's own archive. The executable is the build's
    // bootstrapper.exe unless another is named.
    void prepare(const std::wstring& payload, const std::wstring& splash, const std::wstring& sourceExecutable = L"");
    // A copy of an executable as it is: an installer made by make-installer, the stub.
    void prepareCopyOf(const std::wstring& executable);
    void useTemporaryDirectory(const std::wstring& directory);
    // Called while each box is up, before it is answered.
    void onEachBox(DialogWatcher::Hook hook) { boxHook_ = std::move(hook); }
    BootstrapperRun run(const std::wstring& arguments, ProcessOptions options = ProcessOptions());

    const std::wstring& scratch() const noexcept { return scratch_.path(); }
    const std::wstring& temporary() const noexcept { return temporary_; }
    const std::wstring& downloads() const noexcept { return downloads_; }
    std::wstring executablePath() const { return downloads_ + L"Brelox Setup.exe"; }
    ScopedEnvironment& environment() noexcept { return environment_; }

private:
    ScratchDirectory scratch_;
    std::wstring temporary_;
    std::wstring downloads_;
    ScopedEnvironment environment_;
    DialogWatcher::Hook boxHook_;
};

// Standard error's bytes as lines: see BootstrapperRun::errorLines. Bytes after the last CR LF
// make a line of their own, marked "(unfinished)". The "Installer log: " and "Installer
// warning: " lines are left out.
std::vector<std::wstring> installerErrorLines(const std::string& standardError);
// The details of those lines, in the same order.
std::vector<std::wstring> installerErrorDetails(const std::string& standardError);
// The "Installer log: " line's text; empty when there is none.
std::wstring installerLogLine(const std::string& standardError);
// The "Installer warning: " lines' texts.
std::vector<std::wstring> installerWarningLines(const std::string& standardError);

// Whether a name is one a failure log is given.
bool isFailureLogName(const std::wstring& name);

// Entries below root, or the text "(nothing)" when there are none: for readable assertions.
std::wstring describeTree(const std::wstring& root);

} // namespace brelox::test
