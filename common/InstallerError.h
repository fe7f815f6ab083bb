#pragma once

#include <windows.h>

#include <cstddef>
#include <exception>

namespace brelox {

// The text a failure shows, without allocating: the box must still come when memory has run
// out. The runtime's own wording of its allocation and length errors differs between C++
// libraries; the box shows the same words whichever built us.
const char* failureText(const std::exception& failure) noexcept;

// A failure carried beyond its catch block: the exception stays alive, and with it its text.
struct Failure {
    std::exception_ptr exception;
    const char* text = nullptr; // null: no failure

    explicit operator bool() const noexcept { return text != nullptr; }
};

// Only inside a catch block: the exception being handled, with its text. Allocates nothing.
Failure currentFailure() noexcept;

// Reports a failure where it can be read: first its line on standard error, then the
// "Installer error" box with no owner window, which returns when the user has closed it. On a
// window station that is not interactive nobody could see the box, let alone close it: there
// the line is all.
void showInstallerError(const char* message) noexcept;

// The longest line written, its CR LF included; a longer text is cut to fit.
inline constexpr std::size_t ErrorLineCapacity = 1024;

// "Installer error: " and the text, in UTF-8 (the text read in the ANSI code page, as the box
// reads it), then CR LF, as the C runtime ends a line in text mode. Returns the line's length.
std::size_t errorLineBytes(const char* message, char (&line)[ErrorLineCapacity]) noexcept;

// Writes the error line to the given handle on a thread of its own and waits for it at most
// waitLimit: an output that never takes it (a pipe that nobody reads, a console held by a
// selection) delays the run by that much, and the line goes out if the output ever takes it.
// A missing or closed output is skipped. Allocates nothing; fails nothing.
void writeErrorLine(HANDLE output, const char* message, DWORD waitLimitMilliseconds) noexcept;
inline constexpr DWORD ErrorLineWaitMilliseconds = 2000;

// Whether a window station with these UOI_FLAGS (null: they could not be read) shows its
// windows to a user. A station whose flags cannot be read counts as interactive, as every
// station did before the question was asked. Nothing in session 0 does, WinSta0 included (a
// service allowed to interact with the desktop): no user sees session 0's desktop.
bool isInteractiveStation(const USEROBJECTFLAGS* flags, bool inSessionZero) noexcept;

// The same for this process's own window station.
bool processStationIsInteractive() noexcept;

} // namespace brelox
