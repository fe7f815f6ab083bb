#pragma once

#include "common/UniqueResource.h"

#include <windows.h>

#include <string>

namespace brelox {

// The bitmap in a Windows bitmap file, right side up whichever way its rows are stored; empty
// when the file cannot be read or is no bitmap Windows knows.
UniqueGdiObject loadBitmapFile(const std::wstring& path);

} // namespace brelox
