#pragma once

#include "common/UniqueResource.h"

#include <windows.h>

#include <cstddef>
#include <string>

namespace brelox {

// The bitmap in a Windows bitmap file, right side up whichever way its rows are stored; empty
// when the file cannot be read, readError (when given) then holding the Windows error of the
// call that failed, or when it is no bitmap Windows knows, readError then 0.
UniqueGdiObject loadBitmapFile(const std::wstring& path, DWORD* readError = nullptr);

// The bitmap in the bytes of a bitmap file whose rows are stored top-down, made from its own
// header, colour table and pixels; empty when they are no such bitmap or do not hold together.
// Nothing past `size` bytes is read, by this code or by GDI.
UniqueGdiObject topDownBitmap(const unsigned char* file, std::size_t size);

} // namespace brelox
