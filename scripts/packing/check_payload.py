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
it, and a line says which. It is checked against the list of front-end files the installer
carries, which its bootstrapper extracts (against the stub's own list, or --front-end-files,
when it carries none), and its size is judged on its real bytes, as make-installer judges
them: the file's size and its SizeOfImage, not the payload with a reserve.

A list given with --front-end-files, and the one an installer carries, must be one the
bootstrapper takes: it names InstallerGUI.exe, names no file twice (letter case A-Z aside), and
every name is one it writes.

Usage: check-payload [--verbose] [--front-end-files LIST] [--splash SPLASH.7z] PAYLOAD.7z|INSTALLER.exe"""

import argparse
import os
import sys
import tempfile

from . import (archive_checks, front_end_image, front_end_list, image_limit, installer, layout, make_payload, names, pe,
               sevenzip, start_imports)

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


class Failure(Exception):
    """A fault that ends the check in one line, with exit code 1."""


# Where the advice names a file to list, for an installer that carries its own list.
CARRIED_LIST_PLACE = ("the list the installer carries (make the installer again, giving make-installer that list with"
                      " --front-end-files)")


def read_list(path):
    """The names of the list of front-end files at PATH, checked as make-payload checks a list of
    one's own; else Failure."""
    try:
        listed = names.read_front_end_files(path)
    except OSError as error:
        raise Failure("cannot read the list of front-end files: %s" % error)
    except UnicodeDecodeError:
        raise Failure("--front-end-files: %s is not UTF-8 text" % path)
    problems = front_end_list.problems(listed)
    if problems:
        raise Failure("--front-end-files: %s: %s" % (path, front_end_list.summary(problems)))
    return listed


def carried_list(path, data):
    """The names of the list of front-end files an installer carries (DATA, the resource's bytes),
    checked as the bootstrapper reads it and as make-installer checks a list; else Failure."""
    what = "%s carries a list of front-end files (resource %s)" % (path, front_end_list.RESOURCE_NAME)
    try:
        listed = front_end_list.decode(data)
    except front_end_list.Damaged as damage:
        raise Failure("%s that the bootstrapper refuses: %s" % (what, damage))
    problems = front_end_list.problems(listed)
    if problems:
        raise Failure("%s: %s" % (what, front_end_list.summary(problems)))
    return listed


def installer_size_problem(path, carried):
    """Why the installer at PATH, whose payload extract_payload found (CARRIED), could not start
    on Windows by its real bytes, its file's size and its SizeOfImage, as make-installer judges
    them; None when it can."""
    file_bytes = os.path.getsize(path)
    parts = [("the rest of the installer", file_bytes - carried.size)]
    problem = image_limit.written_installer_problem(file_bytes, carried.image_bytes, carried.size, parts, made=True)
    if problem:
        return problem
    if image_limit.written_image_fits(file_bytes, carried.image_bytes, carried.form):
        return None
    if carried.form == image_limit.IN_IMAGE:
        return image_limit.in_image_too_large_problem(file_bytes, carried.image_bytes)
    return image_limit.image_too_large_problem(carried.image_bytes, made=True)


def main(arguments=None):
    try:
        return run(arguments)
    except Failure as failure:
        print("check-payload: %s" % failure, file=sys.stderr)
        return 1
    except image_limit.LimitSettingError as error:
        print("check-payload: %s" % error, file=sys.stderr)
        return 1
    except MemoryError:
        print("check-payload: %s" % make_payload.OUT_OF_MEMORY, file=sys.stderr)
        return 1


def run(arguments=None):
    parser = argparse.ArgumentParser(prog="check-payload", description=__doc__.split("\n\nUsage:")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--verbose", action="store_true", help="name every missing or unsigned file")
    parser.add_argument("--front-end-files", metavar="LIST",
                        help="the list of front-end files (default: the list an installer carries; else"
                        " front-end-files.txt beside the commands, the stub's own list)")
    parser.add_argument("--splash", metavar="SPLASH.7z", help="also check a splash archive and its bitmaps")
    parser.add_argument("payload")
    options = parser.parse_args(arguments)
    given_list = options.front_end_files
    if given_list is None:
        options.front_end_files = names.FRONT_END_FILES_PATH
    if options.splash is not None:
        try:
            warnings = archive_checks.check("splash", options.splash)
        except archive_checks.Unusable as fault:
            raise Failure(fault)
        for warning in warnings:
            print("check-payload: warning: %s" % warning, file=sys.stderr)
    if not os.path.isfile(options.payload):
        raise Failure("no such file: " + options.payload)
    if not installer.is_executable(options.payload):
        listed = read_list(options.front_end_files)
        return check(options, options.payload, listed, make_payload.list_place(options),
                     image_limit.oversize_problem(os.path.getsize(options.payload)))
    with tempfile.TemporaryDirectory(prefix="check-payload-") as folder:
        archive = os.path.join(folder, "payload.7z")
        try:
            carried = installer.extract_payload(options.payload, archive)
        except installer.Refusal as refusal:
            raise Failure(refusal)
        if carried.form == image_limit.AFTER_IMAGE:
            print("check-payload: %s carries its payload after the image: %d bytes at offset %d"
                  % (options.payload, carried.size, carried.offset))
        else:
            print("check-payload: %s carries its payload in the image, as resource 1: %d bytes"
                  % (options.payload, carried.size))
        if carried.front_end_list is not None:
            # The bootstrapper extracts the installer's own list, whatever list is given here.
            listed = carried_list(options.payload, carried.front_end_list)
            place = CARRIED_LIST_PLACE
            print("check-payload: %s carries its own list of front-end files: %s"
                  % (options.payload, count(len(listed), "name")))
            if given_list is not None:
                warn("%s carries its own list of front-end files, which its bootstrapper extracts: the payload is"
                     " checked against that list, not against --front-end-files %s" % (options.payload, given_list))
        else:
            listed = read_list(options.front_end_files)
            place = make_payload.list_place(options)
            print("check-payload: %s carries no list of front-end files: its bootstrapper extracts the stub's own"
                  " list; checked against %s" % (options.payload, options.front_end_files))
        return check(options, archive, listed, place, installer_size_problem(options.payload, carried),
                     "%s's payload" % options.payload)


def check(options, archive, front_end, place, oversize, shown=None):
    """The checks of one payload archive against the list FRONT_END (PLACE: where the advice
    names a file to list); OVERSIZE is why the installer it is, or goes into, is too large, or
    None. SHOWN names it in the summary (an installer's payload is checked from a copy)."""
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
        refusals, warnings = front_end_problems(archive, present, front_end, place)
        for warning in warnings:
            warn(warning)
        for problem in refusals:
            print("check-payload: %s" % problem, file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
