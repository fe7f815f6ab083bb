#pragma once

#include "extraction/ArchiveReader.h"
#include "extraction/ChunkedWrite.h"
#include "extraction/ExecutableFileSource.h"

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

// The payload archive's bytes as the job decodes and writes them: the mapped resource, or a
// view of the executable's own file proven to be the image's, whose handle the export then
// reads from.
struct PayloadBytes {
    ResourceBytes bytes;
    HANDLE provenFile = nullptr; // with fileOffset, where the bytes lie in that file
    unsigned long long fileOffset = 0;
};

// The buffer the bytes pass through on their way from the executable's file to the payload
// file, and so the size of those writes: small enough to stay in the processor's cache. Under
// Wine, 1 GiB passed through a buffer of 8 MiB took 2.5 times as long as through one of 256 KiB.
inline constexpr std::size_t FileRouteBuffer = std::size_t{256} << 10;

// Where exportArchive takes the bytes it writes from.
enum class ExportSource {
    // The executable's own file where the resource lies, read into a buffer of
    // FileRouteBuffer bytes, when the file opened is proven to be the image's; the mapped view
    // otherwise. A read that fails, comes back short or differs from the view sends the write
    // back to the archive's first byte, and the view writes it all again.
    ExecutableFile,
    // The mapped view only, handed to WriteFile as it is.
    MappedView,
};

struct ExportOptions {
    const std::atomic<bool>* cancelled = nullptr;
    ExportSource source = ExportSource::ExecutableFile;
    std::size_t maxWrite = MaxWriteChunk; // at most MaxWriteChunk
    std::size_t fileRouteBuffer = FileRouteBuffer;
    ExecutableFileLookup executableFile; // the file route's file, proof and layout check
    // A file already proven to be the image's, and the bytes' offset in it: the file route
    // reads them there, with nothing to compare them with (the bytes are a view of that file).
    HANDLE provenFile = nullptr;
    unsigned long long provenOffset = 0;
};

struct ExportOutcome {
    bool complete = false;
    std::size_t bytesFromFile = 0; // of the archive as written; the rest came from the mapped view
};

// Writes the bytes to a new file at path ("Failed to create temporary archive"; an existing
// file is replaced) in writes of at most options.maxWrite (and options.fileRouteBuffer on the
// file's route), each checked, the close included
// ("Failed to write archive data"; so is an empty resource). Stops between writes once
// *options.cancelled reads true, and is then incomplete. Complete: the file is written whole
// and closed, every byte of it from the image or from its proven file.
ExportOutcome exportArchive(const ResourceBytes& bytes, const std::wstring& path, const ExportOptions& options);

// The same with the process's default source (the executable's file unless set otherwise)
// and writes of at most MaxWriteChunk; true when complete.
bool exportArchive(const ResourceBytes& bytes, const std::wstring& path, const std::atomic<bool>* cancelled = nullptr);

// The payload's bytes, from the proven file where they lie after the image.
bool exportArchive(const PayloadBytes& payload, const std::wstring& path, const std::atomic<bool>* cancelled);

// The source of this process's exports that do not name one: tests set the mapped view to run
// the fallback through the payload's whole job or the whole executable.
void setDefaultExportSource(ExportSource source) noexcept;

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
