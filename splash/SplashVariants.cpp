#include "splash/SplashVariants.h"

#include "common/InstallerError.h"
#include "splash/BitmapFile.h"

#include <utility>

namespace brelox {

namespace {

constexpr char LoadFailed[] = "Failed to load splash file";

SplashImage loadImage(const std::wstring& path)
{
    SplashImage image;
    DWORD readError = 0;
    image.bitmap = loadBitmapFile(path, &readError);
    // A file that could not be read: the call's reason and the file's path. One that was read
    // but holds no bitmap: no call failed, and the bitmap's name is the splash archive's entry.
    if (!image.bitmap && readError != 0)
        throw ExplainedError(LoadFailed, readError, path);
    if (!image.bitmap)
        throw ExplainedError::aboutEntry(LoadFailed, path.substr(path.find_last_of(L'\\') + 1));
    BITMAP info{};
    (void)GetObjectW(image.bitmap.get(), sizeof info, &info);
    image.width = info.bmWidth;
    image.height = info.bmHeight;
    return image;
}

bool fileExists(const std::wstring& path) noexcept
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// HALFTONE averages the source pixels that fall on each target pixel (and interpolates when
// enlarging), where the default mode drops or repeats whole rows and columns. It is slow, so
// it runs once here and every paint copies the result unscaled.
SplashImage stretchSmoothly(const SplashImage& source, const std::wstring& sourcePath, int width, int height)
{
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    SplashImage target;
    target.bitmap.reset(CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &pixels, nullptr, 0));
    if (!target.bitmap)
        throw ExplainedError(LoadFailed, GetLastError(), sourcePath);
    target.width = width;
    target.height = height;

    const UniqueMemoryDc sourceDc(CreateCompatibleDC(nullptr));
    const UniqueMemoryDc targetDc(CreateCompatibleDC(nullptr));
    const ScopedSelection sourceSelection(sourceDc.get(), source.bitmap.get());
    const ScopedSelection targetSelection(targetDc.get(), target.bitmap.get());
    (void)SetStretchBltMode(targetDc.get(), HALFTONE);
    // HALFTONE needs the brush origin set again after the mode is chosen.
    (void)SetBrushOrgEx(targetDc.get(), 0, 0, nullptr);
    if (!StretchBlt(targetDc.get(), 0, 0, width, height, sourceDc.get(), 0, 0, source.width, source.height,
                    SRCCOPY))
        throw ExplainedError(LoadFailed, GetLastError(), sourcePath);
    return target;
}

} // namespace

SplashImage loadSplashImage(const std::wstring& basePath, int dpi)
{
    SplashImage base = loadImage(basePath);
    if (dpi == BaseDpi)
        return base;

    const std::wstring folder = basePath.substr(0, basePath.find_last_of(L'\\') + 1);
    unsigned present = 1u;
    for (size_t index = 1; index < SplashVariants.size(); ++index)
        if (fileExists(folder + SplashVariants[index].fileName))
            present |= 1u << index;
    const size_t chosen = chooseSplashVariant(dpi, present);

    const std::wstring sourcePath = chosen == 0 ? basePath : folder + SplashVariants[chosen].fileName;
    SplashImage source = chosen == 0 ? std::move(base) : loadImage(sourcePath);
    const int baseWidth = chosen == 0 ? source.width : base.width;
    const int baseHeight = chosen == 0 ? source.height : base.height;
    base = SplashImage();
    // The variant made for this DPI is drawn pixel for pixel: that is what it is for.
    if (SplashVariants[chosen].dpi == dpi && variantFits(source.width, baseWidth, dpi)
        && variantFits(source.height, baseHeight, dpi))
        return source;
    const int width = scaleToDpi(baseWidth, dpi);
    const int height = scaleToDpi(baseHeight, dpi);
    if (source.width == width && source.height == height)
        return source;
    return stretchSmoothly(source, sourcePath, width, height);
}

} // namespace brelox
