#pragma once

#include <cstddef>
#include <optional>

namespace brelox {

// Where the payload archive lies when it is written after the image's last section rather than
// in the image: raw-data resource 1 then holds this record instead of the archive
// (scripts/packing/payload_record.py writes it):
//   0 magic "BRXPAYLD" | 8 format version, 32-bit (1) | 12 zero, 32-bit
//   16 the archive's offset in the file, 64-bit | 24 its size, 64-bit; all little-endian.
// The loader maps nothing past the last section, so such an archive is read from the file.
struct PayloadRecord {
    unsigned long long offset = 0;
    unsigned long long size = 0;
};

inline constexpr std::size_t PayloadRecordSize = 32;
// A 7z archive's signature header: the signature, the version, the start header's CRC and the
// start header (the next header's offset, size and CRC).
inline constexpr std::size_t ArchiveStartSize = 32;

// Whether a resource's bytes are meant as a record (they start with its magic) rather than as
// an archive (which starts with the 7z signature).
bool isPayloadRecord(const void* data, std::size_t size) noexcept;

// The record in bytes meant as one; none when its size, version or reserved field is not this
// format's.
std::optional<PayloadRecord> readPayloadRecord(const void* data, std::size_t size) noexcept;

// Whether the record places a non-empty archive wholly within a file of fileSize bytes and at
// or past imageEnd, where the image's sections end in the file.
bool payloadPlacementHolds(const PayloadRecord& record, unsigned long long fileSize,
                           unsigned long long imageEnd) noexcept;

// Whether start, the first ArchiveStartSize bytes of an archive of archiveSize bytes, is a 7z
// signature header whose start header checks (its CRC) and places the next header within
// the archive. The SDK's CRC table must be built (prepareArchiveDecoding).
bool archiveStartHolds(const unsigned char* start, unsigned long long archiveSize) noexcept;

} // namespace brelox
