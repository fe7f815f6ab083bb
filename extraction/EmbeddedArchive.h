#pragma once

#include "extraction/ArchiveReader.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace brelox {

// A raw-data resource of the executable, where the image maps it: valid, unchanged, for the
// life of the process. A missing resource is null with size 0.
struct ResourceBytes {
    const void* data = nullptr;
    std::size_t size = 0;
};

ResourceBytes findEmbeddedArchive(unsigned resourceId) noexcept;

// Writes the bytes to a new file at path ("Failed to create temporary archive"; an existing
// file is replaced) in writes of at most MaxWriteChunk, each checked, the close included
// ("Failed to write archive data"; so is an empty resource). Stops between writes once
// *cancelled reads true, and then returns false: the file is incomplete. True: the file is
// complete and closed.
bool exportArchive(const ResourceBytes& bytes, const std::wstring& path, const std::atomic<bool>* cancelled = nullptr);

// One raw-data resource of the executable written out to a file and opened there.
class EmbeddedArchive {
public:
    EmbeddedArchive(unsigned resourceId, std::wstring path);
    EmbeddedArchive(const EmbeddedArchive&) = delete;
    EmbeddedArchive& operator=(const EmbeddedArchive&) = delete;

    const std::wstring& path() const noexcept { return path_; }
    const ArchiveReader& reader() const noexcept { return *reader_; }

    void extract(const std::wstring& destination, const NameSet& include) const;

private:
    std::wstring path_;
    std::unique_ptr<ArchiveReader> reader_;
};

} // namespace brelox
