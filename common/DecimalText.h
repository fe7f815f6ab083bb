#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brelox {

// Numbers written out by hand: the C library's formatting (swprintf, snprintf, std::to_wstring)
// brings the whole of printf with it, floating point included, some 30 KB of an executable
// that is meant to stay small.

// Room for any 64-bit value: 20 digits and a minus sign.
inline constexpr std::size_t DecimalDigitsCapacity = 21;

// Writes value's decimal digits, at least minimumDigits of them (zeros in front), at the end of
// buffer, and returns where they start; they are not terminated. Allocates nothing.
inline const wchar_t* decimalDigits(std::int64_t value, wchar_t (&buffer)[DecimalDigitsCapacity], int minimumDigits = 1) noexcept
{
    // The magnitude as unsigned, so that the most negative value renders too.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    wchar_t* begin = buffer + DecimalDigitsCapacity;
    int written = 0;
    do {
        *--begin = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
        ++written;
    } while ((magnitude != 0 || written < minimumDigits) && begin > buffer + 1);
    if (value < 0)
        *--begin = L'-';
    return begin;
}

inline void appendDecimal(std::wstring& text, std::int64_t value, int minimumDigits = 1)
{
    wchar_t buffer[DecimalDigitsCapacity];
    const wchar_t* begin = decimalDigits(value, buffer, minimumDigits);
    text.append(begin, static_cast<std::size_t>(buffer + DecimalDigitsCapacity - begin));
}

inline std::wstring decimalText(std::int64_t value)
{
    std::wstring text;
    appendDecimal(text, value);
    return text;
}

} // namespace brelox
