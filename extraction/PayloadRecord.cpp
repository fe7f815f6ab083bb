#include "extraction/PayloadRecord.h"

#include <7zCrc.h>

#include <cstdint>
#include <cstring>

namespace brelox {

namespace {

constexpr unsigned char RecordMagic[8] = {'B', 'R', 'X', 'P', 'A', 'Y', 'L', 'D'};
constexpr std::uint32_t RecordVersion = 1;
constexpr unsigned char ArchiveSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

std::uint64_t littleEndian(const unsigned char* bytes, std::size_t count) noexcept
{
    std::uint64_t value = 0;
    for (std::size_t index = count; index-- > 0;)
        value = value << 8 | bytes[index];
    return value;
}

} // namespace

bool isPayloadRecord(const void* data, std::size_t size) noexcept
{
    return data != nullptr && size >= sizeof RecordMagic && std::memcmp(data, RecordMagic, sizeof RecordMagic) == 0;
}

std::optional<PayloadRecord> readPayloadRecord(const void* data, std::size_t size) noexcept
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size != PayloadRecordSize || !isPayloadRecord(data, size) || littleEndian(bytes + 8, 4) != RecordVersion
        || littleEndian(bytes + 12, 4) != 0)
        return std::nullopt;
    PayloadRecord record;
    record.offset = littleEndian(bytes + 16, 8);
    record.size = littleEndian(bytes + 24, 8);
    return record;
}

bool payloadPlacementHolds(const PayloadRecord& record, unsigned long long fileSize,
                           unsigned long long imageEnd) noexcept
{
    return record.size > 0 && record.offset >= imageEnd && record.offset <= fileSize
           && record.size <= fileSize - record.offset;
}

bool archiveStartHolds(const unsigned char* start, unsigned long long archiveSize) noexcept
{
    if (archiveSize < ArchiveStartSize || std::memcmp(start, ArchiveSignature, sizeof ArchiveSignature) != 0)
        return false;
    // The start header's CRC covers its 20 bytes after the CRC itself.
    if (CrcCalc(start + 12, 20) != static_cast<UInt32>(littleEndian(start + 8, 4)))
        return false;
    const std::uint64_t nextOffset = littleEndian(start + 12, 8);
    const std::uint64_t nextSize = littleEndian(start + 20, 8);
    const std::uint64_t room = archiveSize - ArchiveStartSize;
    return nextSize > 0 && nextOffset <= room && nextSize <= room - nextOffset;
}

} // namespace brelox
