#!/usr/bin/env python3
"""Describes damaged variants of 7z archives, deterministically from fixed seeds.

    mutate-archive.py NAME ARCHIVE PLAIN_HEADER_ARCHIVE SEED >> variants.tsv

ARCHIVE is packed as usual (encoded header); PLAIN_HEADER_ARCHIVE holds the same files with
an uncompressed header (7zz -mhc=off), so that damage inside the header can be given fresh
CRCs and reach the parser instead of stopping at the header CRC. One line per variant:

    NAME <tab> BASE <tab> CLASS <tab> LENGTH <tab> PATCHES

BASE is "packed" or "plain" (which of the two archives the variant starts from); the variant
is the base cut or zero-extended to LENGTH bytes with each PATCH written over it in order.
PATCHES is a comma-separated list of OFFSET:HEXBYTES, or "-" for none.
"""

import binascii
import random
import struct
import sys

FLIPS = 150
ZEROED_RUNS = 80
NOISE_RUNS = 70
TRUNCATIONS = 100
START_HEADER = 60
HEADER_WITH_CRCS = 150


def start_header_fields(data):
    offset, size, crc = struct.unpack_from("<QQI", data, 12)
    return offset, size, crc


def with_fresh_crcs(data, header_start):
    """The 7z start header rewritten for the (changed) header from header_start to the end."""
    header = bytes(data[header_start:])
    offset = header_start - 32
    start = struct.pack("<QQI", offset, len(header), binascii.crc32(header))
    fixed = bytearray(data)
    fixed[12:32] = start
    struct.pack_into("<I", fixed, 8, binascii.crc32(start))
    return fixed


def describe(base, variant):
    """The patches that turn base into variant: runs of differing bytes within the shorter
    length, plus the tail of the variant beyond the base."""
    patches = []
    common = min(len(base), len(variant))
    chunk = 4096
    position = 0
    while position < common:
        # Whole equal chunks are skipped at C speed; only a differing one is walked bytewise.
        end_of_chunk = min(position + chunk, common)
        if base[position:end_of_chunk] == variant[position:end_of_chunk]:
            position = end_of_chunk
            continue
        if base[position] == variant[position]:
            position += 1
            continue
        end = position
        while end < common and base[end] != variant[end]:
            end += 1
        patches.append((position, bytes(variant[position:end])))
        position = end
    if len(variant) > len(base):
        patches.append((len(base), bytes(variant[len(base):])))
    return ",".join("%d:%s" % (offset, data.hex()) for offset, data in patches) or "-"


def main():
    name, packed_path, plain_path, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    packed = open(packed_path, "rb").read()
    plain = open(plain_path, "rb").read()
    rows = []

    def emit(kind, base_name, base, variant):
        rows.append((kind, base_name, len(variant), describe(base, variant)))

    r = random.Random(seed)
    for _ in range(FLIPS):
        variant = bytearray(packed)
        for _ in range(r.randint(1, 4)):
            variant[r.randrange(len(variant))] ^= 1 << r.randrange(8)
        emit("bit flips", "packed", packed, variant)

    for _ in range(ZEROED_RUNS):
        variant = bytearray(packed)
        length = r.choice([1, 2, 4, 8, 16, 32, 64, 128, 256, 512])
        at = r.randrange(len(variant))
        variant[at:at + length] = bytes(len(variant[at:at + length]))
        emit("zeroed runs", "packed", packed, variant)

    for _ in range(NOISE_RUNS):
        variant = bytearray(packed)
        length = r.randint(1, 300)
        at = r.randrange(len(variant))
        run = len(variant[at:at + length])
        variant[at:at + run] = bytes([0xFF]) * run if r.random() < 0.3 else r.randbytes(run)
        emit("random runs", "packed", packed, variant)

    # Every part of the file: the start header, the packed streams, the (encoded) header at the
    # end, and the last bytes one by one.
    cuts = {0, 1, 6, 12, 31, 32, 33}
    cuts.update(len(packed) - k for k in range(1, 13))
    step = len(packed) / TRUNCATIONS
    cut = 0.0
    while len(cuts) < TRUNCATIONS and int(cut) < len(packed):
        cuts.add(int(cut))
        cut += step
    for length in sorted(cuts):
        emit("truncated", "packed", packed, packed[:length])

    offset, size, _ = start_header_fields(packed)
    file_size = len(packed)
    for index in range(START_HEADER):
        variant = bytearray(packed)
        field = index % 6
        if field == 0:
            variant[r.randrange(6)] ^= 1 << r.randrange(8)  # signature
        elif field == 1:
            variant[6 + r.randrange(2)] = r.choice([1, 0xFF, r.randrange(256)])  # version
        elif field == 2:
            struct.pack_into("<Q", variant, 12, r.choice([0, 1, offset - 1, offset + 1, file_size, 1 << 62, (1 << 64) - 1]))
        elif field == 3:
            struct.pack_into("<Q", variant, 20, r.choice([0, 1, size - 1, size + 1, file_size, 1 << 40, (1 << 64) - 1]))
        elif field == 4:
            variant[28 + r.randrange(4)] ^= 1 << r.randrange(8)  # CRC of the header
        else:
            variant[8 + r.randrange(4)] ^= 1 << r.randrange(8)  # CRC of the start header
        if field in (1, 2, 3) and index % 2 == 0:
            # A start header that checks out: the damage reaches the reading of the header.
            struct.pack_into("<I", variant, 8, binascii.crc32(bytes(variant[12:32])))
        emit("start header", "packed", packed, variant)

    offset, size, _ = start_header_fields(plain)
    header_start = 32 + offset
    if plain[header_start] != 0x01:
        sys.exit("%s: the header is encoded; pack it with -mhc=off" % plain_path)
    for _ in range(HEADER_WITH_CRCS):
        variant = bytearray(plain)
        for _ in range(r.randint(1, 3)):
            at = r.randrange(header_start + 1, len(variant))
            how = r.randrange(6)
            if how == 0:
                variant[at] ^= 1 << r.randrange(8)
            elif how == 1:
                variant[at] = r.choice([0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF])
            elif how == 2:
                variant[at] = (variant[at] + r.choice([1, -1])) & 0xFF
            elif how == 3:
                variant[at] = r.randrange(256)
            elif how == 4:
                variant.insert(at, r.randrange(256))
            else:
                del variant[at]
        emit("header with fresh CRCs", "plain", plain, with_fresh_crcs(variant, header_start))

    counters = {}
    for kind, base_name, length, patches in rows:
        counters[kind] = counters.get(kind, 0) + 1
        label = "%s-%s-%03d" % (name, kind.replace(" ", "-"), counters[kind])
        print("\t".join([label, base_name, kind, str(length), patches]))


if __name__ == "__main__":
    main()
