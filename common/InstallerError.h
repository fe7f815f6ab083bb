#pragma once

#include <exception>
#include <string>

namespace brelox {

// The text a failure shows. The runtime's own wording of its allocation and length errors
// differs between C++ libraries; the box shows the same words whichever built us.
std::string failureMessage(const std::exception& failure);

// The "Installer error" box, with no owner window; returns when the user has closed it.
void showInstallerError(const std::string& message) noexcept;

} // namespace brelox
