#pragma once

#include "common/UniqueResource.h"
#include "splash/SplashLayout.h"

#include <windows.h>

#include <array>
#include <cstdlib>
#include <string>

namespace brelox {

// A bitmap the splash archive may hold for one DPI. The 96-DPI one, "splash.bmp", is the base
// every run needs; the others are drawn for the scales they were made for.
struct SplashVariant {
    int dpi;
    const wchar_t* fileName;
};

constexpr std::array<SplashVariant, 4> SplashVariants{{
    {BaseDpi, L"splash.bmp"},
    {120, L"splash-120.bmp"},
    {144, L"splash-144.bmp"},
    {192, L"splash-192.bmp"},
}};

// Which of SplashVariants to draw at `dpi`, given which of them are present (bit i for
// SplashVariants[i]; the base is always there): the one made for the DPI; else the nearest
// larger one, scaled down, which loses less than scaling up; else the largest, scaled up.
constexpr size_t chooseSplashVariant(int dpi, unsigned present) noexcept
{
    present |= 1u;
    size_t largest = 0;
    for (size_t index = 0; index < SplashVariants.size(); ++index) {
        if ((present & (1u << index)) == 0)
            continue;
        if (SplashVariants[index].dpi >= dpi)
            return index; // the variants are in ascending order: the first is the nearest
        largest = index;
    }
    return largest;
}

// A variant fits when each of its sides lies within one pixel of the base's side scaled by
// its DPI: dpi / 96 exactly, before any rounding.
constexpr bool variantFits(int variantLength, int baseLength, int dpi) noexcept
{
    const long long difference = static_cast<long long>(variantLength) * BaseDpi
                                 - static_cast<long long>(baseLength) * dpi;
    return (difference < 0 ? -difference : difference) <= BaseDpi;
}

struct SplashImage {
    UniqueGdiObject bitmap;
    int width = 0;
    int height = 0;
};

// The bitmap to draw at `dpi`, from the base at `basePath` and the variants beside it: the
// variant made for the DPI as it is, or another scaled once, smoothly, to the base's size at
// the DPI. Throws "Failed to load splash file" when the base, or the variant chosen, cannot
// be loaded: with the Windows error and the file's path where a call failed, else with the
// bitmap's name as the splash archive's entry.
SplashImage loadSplashImage(const std::wstring& basePath, int dpi);

} // namespace brelox
