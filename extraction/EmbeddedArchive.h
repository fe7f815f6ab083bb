#pragma once

#include "extraction/ArchiveReader.h"

#include <memory>
#include <string>

namespace brelox {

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
