"""Shows how the bootstrapper will meet a payload archive: its solid blocks with their methods,
file counts and unpacked sizes, how many bytes the bootstrapper decodes before it can start
the front-end, the largest of those blocks and an estimate of their decoding time on 1, 2, 4
and 8 cores. The bootstrapper extracts the names on the list of front-end files, matched with
the letters A-Z lowercased, and decodes every block that holds one of them, whole, into memory,
several blocks at once when it has several cores.

Warns when a front-end file shares a block with other files (they are decoded for nothing),
when one block holds most of a large front-end (one core decodes it while the others wait),
when listed front-end files are missing from the payload (a count and the first few names;
all of them with --verbose), and when front-end .exe or .dll files carry no Authenticode
signature (allow-listing policies such as AppLocker refuse unsigned programs started from the
temporary folder). Fails when the archive cannot be read as a 7z archive, when a block's data
is damaged (every block is decoded and checked against its CRCs), or when InstallerGUI.exe is
missing, since the bootstrapper would then have nothing to start, or is a program Windows
would not start from the bootstrapper (it must run as the invoker), and when the payload is
too large for an installer that Windows starts (at most 4 GiB less 1 MiB kept for a signature,
with the bootstrapper's own 16 MiB; past 1.5 GiB the payload goes after the image).

With --splash, also checks a splash archive as the build does: its splash.bmp must be a Windows
bitmap, and each variant beside it (splash-120.bmp, splash-144.bmp, splash-192.bmp) the size
of splash.bmp scaled to its DPI, give or take a pixel.

An installer may be given instead of a payload: its payload is checked, in the image or after
it, and a line says which.

Usage: check-payload [--verbose] [--front-end-files LIST] [--splash SPLASH.7z] PAYLOAD.7z|INSTALLER.exe"""

import argparse
import os
import sys
import tempfile

from . import (archive_checks, front_end_image, image_limit, installer, layout, make_payload, names, pe, sevenzip,
               start_imports)

SHOWN_NAMES = 5


def count(number, noun):
    return "%d %s%s" % (number, noun, "" if number == 1 else "s")


def some(items, verbose):
    """Names for a warning: all of them with --verbose, else the first few."""
    if verbose or len(items) <= SHOWN_NAMES:
        return ", ".join(items)
    return ", ".join(items[:SHOWN_NAMES]) + ", ... (--verbose lists all %d)" % len(items)


def warn(text):
    print("warning: " + text, file=sys.stderr)


def unsigned_executables(archive, executables):
    """The front-end executables without an Authenticode signature, in archive order."""
    with tempfile.TemporaryDirectory(prefix="check-payload-") as folder:
        sevenzip.extract(archive, executables, folder)
        unsigned = []
        for name in executables:
            with open(os.path.join(folder, name), "rb") as image:
                if not pe.is_signed(image.read()):
                    unsigned.append(name)
        return unsigned


def front_end_problems(archive, present, listed, place):
    """(refusals, warnings) for the payload's front-end: why Windows would not start its
    InstallerGUI.exe from the bootstrapper, and the DLLs it imports at start that the bootstrapper
    would not extract (PRESENT: the listed files the payload holds, lowercased to stored names)."""
    manifest = present.get(names.lowercased(front_end_image.external_manifest_name(names.FRONT_END_EXECUTABLE)))
    executable = present[names.lowercased(names.FRONT_END_EXECUTABLE)]
    wanted = [stored for key, stored in present.items() if names.is_executable(key)] + ([manifest] if manifest else [])
    with tempfile.TemporaryDirectory(prefix="check-payload-") as folder:
        sevenzip.extract(archive, wanted, folder)
        problem = front_end_image.file_launch_problem(os.path.join(folder, executable), names.FRONT_END_EXECUTABLE,
                                                      manifest and os.path.join(folder, manifest))
        if problem:
            return [problem], []
        findings = start_imports.check(folder, wanted, listed, place)
        return findings.refusals, findings.warnings


def main(arguments=None):
    try:
        return run(arguments)
    except MemoryError:
        print("check-payload: %s" % make_payload.OUT_OF_MEMORY, file=sys.stderr)
        return 1


def run(arguments=None):
    parser = argparse.ArgumentParser(prog="check-payload", description=__doc__.split("\n\nUsage:")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--verbose", action="store_true", help="name every missing or unsigned file")
    parser.add_argument("--front-end-files", default=names.FRONT_END_FILES_PATH, metavar="LIST",
                        help="the list of front-end files (default: front-end-files.txt beside the commands,"
                        " the stub's own list)")
    parser.add_argument("--splash", metavar="SPLASH.7z", help="also check a splash archive and its bitmaps")
    parser.add_argument("payload")
    options = parser.parse_args(arguments)
    if options.splash is not None:
        try:
            warnings = archive_checks.check("splash", options.splash)
        except archive_checks.Unusable as fault:
            print("check-payload: %s" % fault, file=sys.stderr)
            return 1
        for warning in warnings:
            print("check-payload: warning: %s" % warning, file=sys.stderr)
    if not os.path.isfile(options.payload):
        print("check-payload: no such file: " + options.payload, file=sys.stderr)
        return 1
    if not installer.is_executable(options.payload):
        return check(options, options.payload)
    with tempfile.TemporaryDirectory(prefix="check-payload-") as folder:
        archive = os.path.join(folder, "payload.7z")
        try:
            form, offset, size = installer.extract_payload(options.payload, archive)
        except installer.Refusal as refusal:
            print("check-payload: %s" % refusal, file=sys.stderr)
            return 1
        if form == image_limit.AFTER_IMAGE:
            print("check-payload: %s carries its payload after the image: %d bytes at offset %d"
                  % (options.payload, size, offset))
        else:
            print("check-payload: %s carries its payload in the image, as resource 1: %d bytes"
                  % (options.payload, size))
        return check(options, archive, "%s's payload" % options.payload)


def check(options, archive, shown=None):
    """The checks of one payload archive; SHOWN names it in the summary (an installer's payload
    is checked from a copy)."""
    try:
        oversize = image_limit.oversize_problem(os.path.getsize(archive))
    except image_limit.LimitSettingError as error:
        print("check-payload: %s" % error, file=sys.stderr)
        return 1
    try:
        front_end = names.read_front_end_files(options.front_end_files)
    except OSError as error:
        print("check-payload: cannot read the list of front-end files: %s" % error, file=sys.stderr)
        return 1
    front_end_keys = {names.lowercased(n) for n in front_end}
    try:
        entries = sevenzip.list_files(archive)
    except sevenzip.ArchiveError as error:
        print("check-payload: 7zz cannot read %s as a 7z archive:" % archive, file=sys.stderr)
        print("\n".join("  " + line for line in str(error).splitlines()), file=sys.stderr)
        return 1

    blocks = {}  # block number -> {"method", "files", "size", "front_end", "others"}
    empty_files = 0
    present = {}  # lowercased name -> stored name
    for entry in entries:
        is_front_end = names.lowercased(entry.path) in front_end_keys
        if is_front_end:
            present[names.lowercased(entry.path)] = entry.path
        if entry.block is None:
            empty_files += 1
            continue
        block = blocks.setdefault(entry.block, {"method": entry.method, "files": 0, "size": 0, "front_end": 0,
                                                "others": []})
        block["files"] += 1
        block["size"] += entry.size
        if is_front_end:
            block["front_end"] += 1
        else:
            block["others"].append(entry.path)

    files = sum(b["files"] for b in blocks.values()) + empty_files
    print("check-payload: %s: %s, %s in %s"
          % (shown or archive, count(os.path.getsize(archive), "byte"), count(files, "file"),
             count(len(blocks), "block")))
    print("%5s %7s %15s %9s  %s" % ("block", "files", "unpacked bytes", "front-end", "method"))
    for number in sorted(blocks):
        b = blocks[number]
        print("%5d %7d %15d %9d  %s" % (number, b["files"], b["size"], b["front_end"], b["method"]))
    if empty_files:
        print("%5s %7d %15d %9s  %s" % ("-", empty_files, 0, "", "empty files, stored without a block"))

    decoded = [n for n in sorted(blocks) if blocks[n]["front_end"]]
    decoded_bytes = sum(blocks[n]["size"] for n in decoded)
    print("front-end files: %d of %d listed names present" % (len(present), len(front_end_keys)))
    print("decoded before the front-end starts: %s in %s (%s)"
          % (count(decoded_bytes, "byte"), count(len(decoded), "block"), ", ".join(map(str, decoded)) or "none"))
    print("left packed until the front-end unpacks them: %s in %s"
          % (count(sum(b["size"] for n, b in blocks.items() if n not in decoded), "byte"),
             count(len(blocks) - len(decoded), "block")))
    largest = max(decoded, key=lambda n: blocks[n]["size"], default=None)
    if largest is not None:
        print("largest front-end block: block %d, %s (%d %% of the bytes decoded at start)"
              % (largest, count(blocks[largest]["size"], "byte"),
                 round(100 * blocks[largest]["size"] / decoded_bytes) if decoded_bytes else 100))
        timed = [(blocks[n]["size"], blocks[n]["method"]) for n in decoded]
        print("estimated decoding before the front-end starts: "
              + ", ".join("%s %.3f s" % (count(cores, "core"), layout.estimate_decode_seconds(timed, cores))
                          for cores in layout.ESTIMATED_CORES))

    damage = sevenzip.first_data_error(archive)
    block_of = {entry.path: entry.block for entry in entries}

    for number in decoded:
        b = blocks[number]
        if b["others"]:
            shown = ", ".join(b["others"][:5]) + (", ..." if len(b["others"]) > 5 else "")
            warn("block %d holds %s and %s, decoded at start for nothing: %s"
                 % (number, count(b["front_end"], "front-end file"), count(len(b["others"]), "other file"), shown))
    if largest is not None and layout.holds_most_of_front_end(blocks[largest]["size"], decoded_bytes):
        warn("block %d holds %d %% of the bytes decoded at start: one core decodes it while the others wait;"
             " make-payload splits the front-end into blocks of about equal size"
             % (largest, round(100 * blocks[largest]["size"] / decoded_bytes)))
    missing = [name for name in front_end if names.lowercased(name) not in present]
    if missing:
        warn("%s missing from the payload: %s"
             % (count(len(missing), "listed front-end file"), some(missing, options.verbose)))
    executables = [stored for key, stored in present.items() if names.is_executable(key)]
    if damage is None and executables:
        unsigned = unsigned_executables(archive, executables)
        if unsigned:
            warn("%s of %d without an Authenticode signature (allow-listing policies such as AppLocker refuse"
                 " unsigned programs started from the temporary folder): %s"
                 % (count(len(unsigned), "front-end executable"), len(executables),
                    some(unsigned, options.verbose)))

    failed = False
    if damage is not None:
        path, fault = damage
        if path in block_of:
            print("check-payload: block %d is damaged: %s fails its check (%s)" % (block_of[path], path, fault),
                  file=sys.stderr)
        else:
            print("check-payload: the archive's data is damaged: %s" % fault, file=sys.stderr)
        failed = True
    if oversize:
        print("check-payload: %s" % oversize, file=sys.stderr)
        failed = True
    front_end_key = names.lowercased(names.FRONT_END_EXECUTABLE)
    if front_end_key not in present:
        print("check-payload: %s is missing from the payload: the bootstrapper would have nothing to start"
              % names.FRONT_END_EXECUTABLE, file=sys.stderr)
        failed = True
    elif damage is None:
        refusals, warnings = front_end_problems(archive, present, front_end,
                                                make_payload.list_place(options))
        for warning in warnings:
            warn(warning)
        for problem in refusals:
            print("check-payload: %s" % problem, file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
