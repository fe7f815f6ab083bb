"""How a payload's front-end is laid out in solid blocks, and what that layout costs the
bootstrapper at start.

The bootstrapper decodes every block that holds a front-end file, whole, before it starts the
front-end, and decodes several such blocks at once on as many threads as the machine has
logical processors. A front-end in one large block therefore keeps one core busy while the
others wait; make-payload splits it into several blocks balanced by unpacked size."""

from . import names

# The number of front-end blocks make-payload makes unless told otherwise: one for the data
# and two for the executables, on the benchmark's reference front-end (37.7 MB; 51.3 MB the
# whole payload). Measured there with make-payload: the split costs 0.83 % of the whole
# payload's packed size against one executables block, where three executables blocks cost
# 1.26 % and four 1.77 % (every cut loses what the DLLs on either side have in common), above
# the 1 % we allow. Three blocks also decode sooner on two cores than four (estimated 0.37 s
# against 0.41 s; one block 0.62 s), four sooner on four cores (0.21 s against 0.33 s).
# Provisional until the parallel decoder's benchmark has measured the starts themselves.
DEFAULT_FRONT_END_BLOCKS = 3

# By default no block is split below this many unpacked bytes: a smaller block decodes in a
# few milliseconds on one core, and every split loses what the two halves had in common.
MINIMUM_SPLIT_BLOCK_BYTES = 4 << 20

# Single-thread decoding speed in unpacked bytes per second: the LZMA SDK's own 7zdec (the
# decoder the bootstrapper runs, built natively with gcc -O2) testing the benchmark's
# reference front-end packed by make-payload, in user CPU seconds, on this 2-core x86-64
# machine: 35.7 MB of executables in a BCJ2 block in 0.61 s, 2.0 MB of translation catalogues
# and settings in an LZMA2 block in 0.037 s (7zz t -mmt1 took as long). Decoding alone: the
# estimate leaves out writing the files, and serves to compare layouts.
DECODE_BYTES_PER_SECOND = {"BCJ2": 58e6, "LZMA2": 54e6}

ESTIMATED_CORES = (1, 2, 4, 8)


def _pieces_within(sizes, bound):
    """The number of contiguous pieces, none above bound, that cover sizes greedily."""
    pieces, current = 1, 0
    for size in sizes:
        if current + size > bound and current > 0:
            pieces, current = pieces + 1, 0
        current += size
    return pieces


def _contiguous_split(files, pieces):
    """files ((name, size) pairs, in packing order) cut into at most `pieces` runs of
    neighbours whose largest unpacked total is as small as it can be: neighbours in name order
    are alike (a locale's catalogues, a library's plug-ins) and pack better together."""
    sizes = [size for _, size in files]
    low, high = max(sizes), sum(sizes)
    while low < high:
        middle = (low + high) // 2
        if _pieces_within(sizes, middle) <= pieces:
            high = middle
        else:
            low = middle + 1
    runs, current, current_size = [], [], 0
    for name, size in files:
        if current and current_size + size > low:
            runs.append(current)
            current, current_size = [], 0
        current.append((name, size))
        current_size += size
    runs.append(current)
    # The greedy cut may leave fewer runs than asked: halve the largest run of several files
    # until there are enough; halving never raises the largest total.
    while len(runs) < pieces:
        splittable = [run for run in runs if len(run) > 1]
        if not splittable:
            break
        run = max(splittable, key=lambda r: sum(s for _, s in r))
        half, total, cut = sum(s for _, s in run) / 2, 0, 1
        for cut in range(1, len(run)):
            total += run[cut - 1][1]
            if total >= half:
                break
        index = runs.index(run)
        runs[index:index + 1] = [run[:cut], run[cut:]]
    return [[name for name, _ in run] for run in runs]


def split_front_end(files, count, minimum_block_bytes=0):
    """The front-end's solid blocks: a list of (executables, names), executables True for a
    BCJ2 block of .exe and .dll files, False for an LZMA2 block of the others. files are
    (name, unpacked size) pairs. About `count` blocks, at least one for each kind present and
    none empty; no block is split below minimum_block_bytes. Of the ways to share the count
    between the two kinds, the one whose largest block is smallest."""
    kinds = {}
    for name, size in sorted(files):
        kinds.setdefault(names.is_executable(name), []).append((name, size))
    if not kinds:
        return []
    limits = {}
    for kind, members in kinds.items():
        total = sum(size for _, size in members)
        limit = len(members)
        if minimum_block_bytes:
            limit = min(limit, max(1, total // minimum_block_bytes))
        limits[kind] = limit
    count = min(max(count, len(kinds)), sum(limits.values()))

    sizes = dict(files)
    best = None
    ordered = sorted(kinds)
    shares = ([(count,)] if len(ordered) == 1 else
              [(first, count - first) for first in range(1, count)])
    for share in shares:
        if any(pieces > limits[kind] for kind, pieces in zip(ordered, share)):
            continue
        layout = [(kind, run) for kind, pieces in zip(ordered, share)
                  for run in _contiguous_split(kinds[kind], pieces)]
        largest = max(sum(sizes[name] for name in run) for _, run in layout)
        if best is None or largest < best[0]:
            best = (largest, layout)
    # Data blocks first, as make-payload packs them.
    return best[1]


def decode_kind(method):
    """The rate class of a block's methods as 7zz lists them ("BCJ2 LZMA2:24 LZMA:20 ...")."""
    return "BCJ2" if method.split(" ", 1)[0] == "BCJ2" else "LZMA2"


def estimate_decode_seconds(blocks, cores):
    """The time to decode blocks ((unpacked bytes, method) pairs, in archive order) when each
    of `cores` threads takes the next block in archive order as soon as it is free."""
    free_at = [0.0] * cores
    for size, method in blocks:
        earliest = min(range(cores), key=lambda core: free_at[core])
        free_at[earliest] += size / DECODE_BYTES_PER_SECOND[decode_kind(method)]
    return max(free_at)


def holds_most_of_front_end(largest_block_bytes, front_end_bytes):
    """One block holds more than two thirds of the front-end's bytes, so that no number of
    cores decodes the front-end even 1.5 times as fast as one, and the front-end is large enough
    for make-payload to split it by default."""
    return front_end_bytes >= 2 * MINIMUM_SPLIT_BLOCK_BYTES and 3 * largest_block_bytes > 2 * front_end_bytes
