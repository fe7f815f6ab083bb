#pragma once

#include "common/UniqueResource.h"
#include "extraction/EmbeddedArchive.h"
#include "extraction/ExecutableFileSource.h"

#include <windows.h>

namespace brelox {

// The payload archive that lies after the executable's image, as its record says, read only
// through a handle to the executable's file that is proven to be the image's own: the path is
// only a name, and a file put there after the start must give nothing. There is no second
// source: the image does not hold these bytes.
class PayloadAfterImage {
public:
    // Opens the executable's file (lookup.path, or the module's own), proves it with
    // lookup.proof and maps the archive's range read-only. Raises "The installer cannot read
    // its own file." when the file will not open or is not proven to be the image's, with the
    // file's path and the Windows error where a call failed (ExplainedError); "Failed
    // read archive data, maybe file is corrupted" when the record is not this format's, does
    // not place the archive within the file past the image's sections, or the bytes there do
    // not start a 7z archive whose start header checks.
    explicit PayloadAfterImage(const ResourceBytes& record, const ExecutableFileLookup& lookup = ExecutableFileLookup());
    PayloadAfterImage(const PayloadAfterImage&) = delete;
    PayloadAfterImage& operator=(const PayloadAfterImage&) = delete;

    // The archive in the view, valid for the object's life, with the proven file's handle and
    // the archive's offset in it for the export.
    PayloadBytes payload() const noexcept;

private:
    UniqueFileHandle file_;
    UniqueHandle mapping_;
    UniqueMappedView view_;
    const unsigned char* archive_ = nullptr;
    unsigned long long offset_ = 0;
    std::size_t size_ = 0;
};

} // namespace brelox
