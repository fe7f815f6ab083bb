#include "extraction/EmbeddedArchive.h"

#include "common/UniqueResource.h"

#include <windows.h>
#include <share.h>

#include <cstdio>
#include <stdexcept>

namespace brelox {

EmbeddedArchive::EmbeddedArchive(unsigned resourceId, std::wstring path) : path_(std::move(path))
{
    // A missing resource is not told apart: its null handle gives a null pointer and length 0,
    // and the write of length 0 below fails.
    const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(static_cast<WORD>(resourceId & 0xFFFF)), RT_RCDATA);
    const void* data = LockResource(LoadResource(nullptr, resource));
    const DWORD size = SizeofResource(nullptr, resource);
    {
        const UniqueStdioFile file(_wfsopen(path_.c_str(), L"wb", _SH_DENYNO));
        if (!file)
            throw std::runtime_error("Failed to create temporary archive");
        // Straight from the mapped image, in one call: no copy of the archive of our own.
        if (std::fwrite(data, size, 1, file.get()) != 1)
            throw std::runtime_error("Failed to write archive data");
    }
    reader_ = std::make_unique<ArchiveReader>(path_);
}

void EmbeddedArchive::extract(const std::wstring& destination, const NameSet& include) const
{
    ExtractOptions options;
    options.include = include;
    reader_->extract(options, destination, ExtractProgress{});
}

} // namespace brelox
