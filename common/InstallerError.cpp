#include "common/InstallerError.h"

#include <windows.h>

#include <new>
#include <stdexcept>

namespace brelox {

std::string failureMessage(const std::exception& failure)
{
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return "bad allocation";
    if (dynamic_cast<const std::length_error*>(&failure))
        return "vector too long";
    const char* text = failure.what();
    if (text == nullptr || *text == '\0')
        return "Unknown exception";
    return text;
}

void showInstallerError(const std::string& message) noexcept
{
    (void)MessageBoxA(nullptr, message.c_str(), "Installer error", MB_ICONERROR);
}

} // namespace brelox
