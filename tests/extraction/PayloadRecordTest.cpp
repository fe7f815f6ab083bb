// The record of a payload after the image, and the checks of where it places the archive, at
// their edges: the bootstrapper maps and decodes exactly what these let through.
#include "extraction/ArchiveReader.h"
#include "extraction/PayloadRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace brelox {
namespace {

std::string recordBytes(std::uint32_t version, std::uint32_t reserved, std::uint64_t offset, std::uint64_t size)
{
    std::string bytes("BRXPAYLD", 8);
    for (int index = 0; index < 4; ++index)
        bytes += static_cast<char>(version >> (8 * index) & 0xFF);
    for (int index = 0; index < 4; ++index)
        bytes += static_cast<char>(reserved >> (8 * index) & 0xFF);
    for (int index = 0; index < 8; ++index)
        bytes += static_cast<char>(offset >> (8 * index) & 0xFF);
    for (int index = 0; index < 8; ++index)
        bytes += static_cast<char>(size >> (8 * index) & 0xFF);
    return bytes;
}

TEST(PayloadRecord, OnlyThisFormatsRecordIsRead)
{
    const std::string good = recordBytes(1, 0, 0x123456789A, 0x10);
    const std::optional<PayloadRecord> record = readPayloadRecord(good.data(), good.size());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->offset, 0x123456789Au);
    EXPECT_EQ(record->size, 0x10u);
    struct Row {
        const char* what;
        std::string bytes;
    };
    const Row refused[] = {
        {"another version", recordBytes(2, 0, 4096, 16)},
        {"the reserved field set", recordBytes(1, 1, 4096, 16)},
        {"a byte short", good.substr(0, 31)},
        {"a byte more", good + '\0'},
        {"another magic", "BRXPAYLE" + good.substr(8)},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(readPayloadRecord(row.bytes.data(), row.bytes.size()));
    }
    EXPECT_TRUE(isPayloadRecord(good.data(), good.size()));
    EXPECT_FALSE(isPayloadRecord("7z\xBC\xAF\x27\x1C", 6)) << "an archive is no record";
}

TEST(PayloadRecord, ThePlacementMustLieWhollyInTheFileAndPastTheSections)
{
    constexpr unsigned long long File = 100000;
    constexpr unsigned long long ImageEnd = 8192;
    struct Row {
        const char* what;
        unsigned long long offset;
        unsigned long long size;
        bool holds;
    };
    const Row rows[] = {
        {"right after the sections, to the file's end", ImageEnd, File - ImageEnd, true},
        {"inside the file", 12288, 100, true},
        {"a byte into the sections", ImageEnd - 1, 100, false},
        {"a byte past the file's end", ImageEnd, File - ImageEnd + 1, false},
        {"starting past the file's end", File + 1, 1, false},
        {"empty", ImageEnd, 0, false},
        {"offset and size wrapping around", File - 1, ~0ull, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(payloadPlacementHolds(PayloadRecord{row.offset, row.size}, File, ImageEnd), row.holds);
    }
}

// A 7z signature header: the signature, version 0.4, the start header's CRC, then the start
// header itself, the next header's offset, size and CRC.
TEST(PayloadRecord, TheArchivesStartHeaderMustCheckAndPlaceTheNextHeaderInside)
{
    prepareArchiveDecoding();
    // The next header: 0x40 bytes from the start header's end, 0x20 bytes long.
    const unsigned char start[32] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4, 0xAE, 0xA2, 0xAA, 0x74,
                                     0x40, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    EXPECT_TRUE(archiveStartHolds(start, 32 + 0x40 + 0x20));
    EXPECT_FALSE(archiveStartHolds(start, 32 + 0x40 + 0x1F)) << "the next header passes the archive's end";
    unsigned char changed[32];
    std::memcpy(changed, start, sizeof changed);
    changed[20] ^= 1;
    EXPECT_FALSE(archiveStartHolds(changed, 1 << 20)) << "a start header changed after its CRC";
    std::memcpy(changed, start, sizeof changed);
    changed[0] = '8';
    EXPECT_FALSE(archiveStartHolds(changed, 1 << 20)) << "no signature";
}

} // namespace
} // namespace brelox
