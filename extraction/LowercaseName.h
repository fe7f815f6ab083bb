#pragma once

#include <string>

namespace brelox {

// Only A to Z are folded. C runtimes disagree on what towlower does beyond ASCII, and the
// front-end's names must match the same way on every one of them.
inline wchar_t lowercasedUnit(wchar_t unit) noexcept
{
    return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit - L'A' + L'a') : unit;
}

inline std::wstring lowercased(std::wstring name)
{
    for (wchar_t& unit : name)
        unit = lowercasedUnit(unit);
    return name;
}

} // namespace brelox
