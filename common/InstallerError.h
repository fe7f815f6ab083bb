#pragma once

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

// The "Installer error" box, with no owner window; returns when the user has closed it.
void showInstallerError(const char* message) noexcept;

} // namespace brelox
