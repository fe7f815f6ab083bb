#pragma once

#include <windows.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace brelox {

// A failure with its reason. what() stays the fixed text of the failure, so that every catch
// site and every test of the text keeps working; beside it, the Windows error code of the call
// that failed (0: no call failed, as for a damaged archive) and the path or the archive entry
// concerned, for the report's second line. Copying it allocates nothing.
class ExplainedError : public std::runtime_error {
public:
    // advice: a static text saying what to do about this code, or null.
    ExplainedError(const char* message, DWORD code, const std::wstring& path = std::wstring(),
                   const wchar_t* advice = nullptr);
    // A failure that no call caused, about the named archive entry.
    static ExplainedError aboutEntry(const char* message, const std::wstring& entryName);

    DWORD code() const noexcept { return code_; }
    const wchar_t* subject() const noexcept { return subject_ ? subject_->c_str() : L""; }
    bool subjectIsEntry() const noexcept { return subjectIsEntry_; }
    const wchar_t* advice() const noexcept { return advice_; }

private:
    DWORD code_;
    std::shared_ptr<const std::wstring> subject_;
    bool subjectIsEntry_ = false;
    const wchar_t* advice_;
};

// The report's second line, in UTF-16 and cut to the capacity: "Windows error <code>: <the
// system's message>" (FormatMessageW, in the user's language; "Windows error <code>" alone
// where the system has no text), then the advice, then "Path: <path>"; or "Entry: <name>" for
// a failure about an archive entry. Empty for a failure with nothing more to say. Allocates
// nothing.
inline constexpr std::size_t FailureDetailCapacity = 2048;
std::size_t failureDetail(const std::exception& failure, wchar_t (&detail)[FailureDetailCapacity]) noexcept;

// The system's text for an error code, in the user's language, on one line: its line breaks
// become spaces and its line end goes. Empty when there is none. Allocates nothing.
std::size_t systemMessage(DWORD code, wchar_t* text, std::size_t capacity) noexcept;

// The text a failure shows, without allocating: the box must still come when memory has run
// out. The runtime's own wording of its allocation and length errors differs between C++
// libraries; the box shows the same words whichever built us.
const char* failureText(const std::exception& failure) noexcept;

// A failure carried beyond its catch block: the exception stays alive, and with it its text.
struct Failure {
    std::exception_ptr exception;
    const char* text = nullptr; // null: no failure
    const std::exception* error = nullptr; // the object exception holds; null for a non-standard one

    explicit operator bool() const noexcept { return text != nullptr; }
};

// Only inside a catch block: the exception being handled, with its text. Allocates nothing.
Failure currentFailure() noexcept;

// Reports a failure where it can be read: first its line on standard error, then the
// "Installer error" box with no owner window, which returns when the user has closed it. On a
// window station that is not interactive nobody could see the box, let alone close it: there
// the line is all. The box shows the failure's text, and its second line (failureDetail)
// below it; the line has the second line in parentheses after the text. Each failure reported
// is also kept in the run's journal, for the failure log.
void showInstallerError(const Failure& failure) noexcept;
// The two halves of it, for a caller that has something to do between them.
void reportInstallerErrorLine(const Failure& failure) noexcept;
void showInstallerErrorBox(const Failure& failure) noexcept;

// The longest line written, its CR LF included; a longer text is cut to fit.
inline constexpr std::size_t ErrorLineCapacity = 8192;

// "Installer error: " and the text, in UTF-8 (the text read in the ANSI code page, as the box
// reads it), then " (<detail>)" when there is a detail, then CR LF, as the C runtime ends a
// line in text mode. Returns the line's length.
std::size_t errorLineBytes(const char* message, char (&line)[ErrorLineCapacity], const wchar_t* detail = nullptr) noexcept;

// Writes the error line to the given handle on a thread of its own and waits for it at most
// waitLimit: an output that never takes it (a pipe that nobody reads, a console held by a
// selection) delays the run by that much, and the line goes out if the output ever takes it.
// A missing or closed output is skipped. Allocates nothing; fails nothing.
void writeErrorLine(HANDLE output, const char* message, DWORD waitLimitMilliseconds,
                    const wchar_t* detail = nullptr) noexcept;
inline constexpr DWORD ErrorLineWaitMilliseconds = 2000;

// The same for a line of the caller's own, given in UTF-16 and written in UTF-8 with CR LF.
void writeOutputLine(HANDLE output, const wchar_t* text, DWORD waitLimitMilliseconds) noexcept;

// Whether a window station with these UOI_FLAGS (null: they could not be read) shows its
// windows to a user. A station whose flags cannot be read counts as interactive, as every
// station did before the question was asked. Nothing in session 0 does, WinSta0 included (a
// service allowed to interact with the desktop): no user sees session 0's desktop.
bool isInteractiveStation(const USEROBJECTFLAGS* flags, bool inSessionZero) noexcept;

// The same for this process's own window station.
bool processStationIsInteractive() noexcept;

} // namespace brelox
