#include "extraction/EmbeddedArchive.h"

#include "common/UniqueResource.h"
#include "extraction/ChunkedWrite.h"

#include <windows.h>

#include <stdexcept>

namespace brelox {

ResourceBytes findEmbeddedArchive(unsigned resourceId) noexcept
{
    // A missing resource is not told apart: its null handle gives a null pointer and length 0,
    // and the export of length 0 fails.
    const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(static_cast<WORD>(resourceId & 0xFFFF)), RT_RCDATA);
    ResourceBytes bytes;
    bytes.data = LockResource(LoadResource(nullptr, resource));
    bytes.size = SizeofResource(nullptr, resource);
    return bytes;
}

bool exportArchive(const ResourceBytes& bytes, const std::wstring& path, const std::atomic<bool>* cancelled)
{
    // Shared with everyone, as the C runtime's "wb" without a sharing restriction opens it.
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw std::runtime_error("Failed to create temporary archive");
    bool keptGoing = true;
    // Straight from the mapped image: no copy of the archive of our own.
    const bool written = writeInChunks(
        static_cast<const unsigned char*>(bytes.data), bytes.size,
        [&file](const unsigned char* chunk, std::size_t length) {
            DWORD done = 0;
            return WriteFile(file.get(), chunk, static_cast<DWORD>(length), &done, nullptr) && done == length;
        },
        [&] { return keptGoing = cancelled == nullptr || !cancelled->load(std::memory_order_relaxed); });
    if (!written || bytes.size == 0)
        throw std::runtime_error("Failed to write archive data");
    // A full disk or a network drive can report its failure only here.
    if (!CloseHandle(file.release()))
        throw std::runtime_error("Failed to write archive data");
    return keptGoing;
}

EmbeddedArchive::EmbeddedArchive(unsigned resourceId, std::wstring path) : path_(std::move(path))
{
    (void)exportArchive(findEmbeddedArchive(resourceId), path_);
    reader_ = std::make_unique<ArchiveReader>(path_);
}

void EmbeddedArchive::extract(const std::wstring& destination, const NameSet& include) const
{
    ExtractOptions options;
    options.include = include;
    reader_->extract(options, destination, ExtractProgress{});
}

} // namespace brelox
