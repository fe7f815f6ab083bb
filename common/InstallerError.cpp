#include "common/InstallerError.h"

#include <windows.h>

#include <new>
#include <stdexcept>

namespace brelox {

const char* failureText(const std::exception& failure) noexcept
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

Failure currentFailure() noexcept
{
    Failure failure;
    failure.exception = std::current_exception();
    // Rethrowing the exception being handled copies nothing.
    try {
        throw;
    } catch (const std::exception& error) {
        failure.text = failureText(error);
    } catch (...) {
        failure.text = "Unknown exception";
    }
    return failure;
}

void showInstallerError(const char* message) noexcept
{
    (void)MessageBoxA(nullptr, message, "Installer error", MB_ICONERROR);
}

} // namespace brelox
