#pragma once

#include "common/UniqueResource.h"

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>

namespace brelox {

// Where bytes that lie in a loaded image sit in the image's file: the offset of the first of
// size bytes at address, found through the section that holds them (their RVA less the
// section's VirtualAddress plus its PointerToRawData). None when the headers at imageBase are
// not a PE image's, or when the bytes are not all within one section's raw data (bytes the
// loader fills with zeros have no place in the file).
std::optional<unsigned long long> fileOffsetInImage(const unsigned char* imageBase, std::size_t imageSize,
                                                    const void* address, std::size_t size) noexcept;

// Where the sections of the image at imageBase end in its file: the end of the raw data that
// lies furthest; none when the headers are not a PE image's.
std::optional<unsigned long long> imageFileEnd(const unsigned char* imageBase, std::size_t imageSize) noexcept;

// Whether file is the very file that the image at imageBase was mapped from.
using ImageFileProof = bool (*)(const void* imageBase, HANDLE file) noexcept;

// The proof the system itself gives: a small view of a mapping of file, and
// NtAreMappedFilesTheSame(imageBase, view) answering STATUS_SUCCESS. A path is only a name:
// a running program's file can be renamed and another put in its place, and nothing but the
// mapping's own file object ties a handle to the image. False whenever anything of this
// fails, ntdll without the function included.
bool isFileOfImage(const void* imageBase, HANDLE file) noexcept;

// Which file ExecutableFileSource opens and how it decides that the file is the image's.
struct ExecutableFileLookup {
    static constexpr std::size_t DefaultSampleSpacing = std::size_t{8} << 20;

    std::wstring path; // empty: the module's own, as GetModuleFileNameW names it
    ImageFileProof proof = isFileOfImage;
    std::size_t sampleSpacing = DefaultSampleSpacing;
};

// The executable's own file opened where a resource's bytes lie, to read them from the file
// rather than through the mapped view: under Wine, WriteFile from a file-backed view can cost
// up to three times a copy of the same bytes through a small buffer. The file is used only
// once the proof says it is the image's; reads are then still compared with the view (the
// first and last whole, the others at one place every sampleSpacing bytes) as a check that the
// file is laid out as the image's headers say.
class ExecutableFileSource {
public:
    // Opens the file of the module that holds the bytes; !usable() when it cannot, or when it
    // is not proven to be the image's file: bytes outside any image (a copy in memory), a path
    // longer than the longest Windows allows, a file that will not open or is shorter than the
    // image says, another file at the module's path.
    ExecutableFileSource(const void* data, std::size_t size,
                         const ExecutableFileLookup& lookup = ExecutableFileLookup()) noexcept;

    // The bytes' copy in the file at path, from offset on, taken when proof(imageBase, file)
    // holds; !usable() as above.
    ExecutableFileSource(const void* data, std::size_t size, const std::wstring& path, unsigned long long offset,
                         const void* imageBase, ImageFileProof proof,
                         std::size_t sampleSpacing = ExecutableFileLookup::DefaultSampleSpacing) noexcept;
    // size bytes from offset on in a file already proven to be the image's (its handle is
    // duplicated): read as they are, with nothing to compare them with.
    ExecutableFileSource(HANDLE provenFile, unsigned long long offset, std::size_t size) noexcept;
    ExecutableFileSource(const ExecutableFileSource&) = delete;
    ExecutableFileSource& operator=(const ExecutableFileSource&) = delete;

    bool usable() const noexcept { return static_cast<bool>(file_); }

    // Reads length bytes from at (counted from the bytes' start) into buffer. False when the
    // read fails, comes back short, or differs from the view where it is compared: the file
    // cannot be trusted from then on.
    bool read(std::size_t at, unsigned char* buffer, std::size_t length) noexcept;

private:
    void open(const wchar_t* path, unsigned long long offset, const void* imageBase, ImageFileProof proof) noexcept;

    const unsigned char* data_; // null: nothing to compare with
    std::size_t size_;
    std::size_t sampleSpacing_;
    unsigned long long offset_ = 0; // of data_ in the file
    UniqueFileHandle file_;
};

} // namespace brelox
