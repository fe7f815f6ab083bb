"""Packs an installer's payload archive from two folders:
  FRONTEND_DIR  the front-end installer: InstallerGUI.exe and the files it loads at start-up,
                all of them names on the list of front-end files, which the bootstrapper
                extracts before it starts InstallerGUI.exe;
  PRODUCT_DIR   the product's own files, which the front-end unpacks later.
Every file of both folders goes to the archive's root with its path relative to its folder,
'/' between directories. So a name may come from only one of the two folders: a name in both
(compared without regard to case, as Windows compares file names) is refused, and so is a
file whose name is a directory of the other folder. A product file whose name is on the
front-end's list is warned about: the bootstrapper would extract it at start. A front-end
folder without InstallerGUI.exe, or with a file that is not on the list (the bootstrapper
would never extract it), is refused, and so is every name the bootstrapper refuses to write,
and an InstallerGUI.exe that Windows would not start from the bootstrapper: one that is no
Windows executable, asks for elevation in its manifest (requireAdministrator,
highestAvailable), or is 32-bit with no requestedExecutionLevel. It must run as the invoker.
A DLL that InstallerGUI.exe (or a DLL of the front-end) imports at start must be on the list,
or one of Windows' own (windows-dlls.txt beside the packing code): else Windows would not
start the front-end; so must a DLL loaded at start be a valid image. A delay-loaded one is only
warned about.

The bootstrapper decodes every solid block that holds a front-end file, whole, before the
front-end can start, several blocks at once on a machine with several cores. The front-end's
files therefore get blocks of their own, which no product file shares, split into about
--front-end-blocks blocks (default 3; by default no block is split below 4 MiB) balanced
by unpacked size; the product's blocks are never decoded at start:
  front-end, other files       LZMA2
  front-end, .exe and .dll     BCJ2: LZMA2 main stream, LZMA (lc0 lp2) call and jump streams
  product, other files         LZMA2, one block
  product, .exe and .dll       BCJ2, as above, one block

--product-level sets the product blocks' compression level, 0 to 9 (default 9, as the
front-end's); 0 stores the product's files as they are (method Copy), for products of
files compressed already. A group without files gets no block. Directories are not stored
(the bootstrapper creates a file's directories when it writes the file); empty files are
stored without a block.
Nothing is written before every check has passed; an existing OUT.7z is replaced only once
the new archive is complete. A payload too large for an installer Windows starts (at most
4 GiB less 1 MiB kept for a signature, with the bootstrapper's own 16 MiB; past 1.5 GiB the
installer carries it after its image) is refused: at --product-level 0 before packing
when the product's files alone pass it, else as soon as the growing archive does, with 7-Zip
stopped. Every few seconds a line says how far the packing is. Ctrl-C or SIGTERM stops 7-Zip
and leaves nothing behind, up to the moment the complete archive takes its name (after it, a
signal is ignored and the run says what it wrote).

The archive stores names, sizes, contents, attributes and modification times. With
SOURCE_DATE_EPOCH set (the reproducible-builds convention) it stores no times at all, so that
no stored time is later than it and the same files give the same bytes however recently they
were touched.

Usage: make-payload [--front-end-blocks N] [--front-end-files LIST] [--product-level 0-9]
                    FRONTEND_DIR PRODUCT_DIR OUT.7z
Then: check-payload OUT.7z"""

import argparse
import os
import shutil
import stat
import sys
import tempfile

from . import front_end_image, front_end_list, image_limit, layout, methods, names, sevenzip, start_imports, user_paths, watched_packing

DEFAULT_LEVEL = 9
PROGRAM = "make-payload"
# Longer paths than this are opened only by programs that declare long-path support.
LONGEST_PLAIN_PATH = 260
# 7-Zip's switches that leave out the modification, creation and access times.
NO_STORED_TIMES = ["-mtm=off", "-mtc=off", "-mta=off"]


class Refusal(Exception):
    pass


def fold(name):
    # Windows compares names by upper-casing each unit on its own.
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in name)


def walk(folder, side, errors):
    """The folder's files as (stored name, size); links and devices go to errors."""
    files = []
    for directory, subdirectories, file_names in os.walk(folder):
        for name in sorted(subdirectories + file_names):
            path = os.path.join(directory, name)
            mode = os.lstat(path).st_mode
            if stat.S_ISDIR(mode):
                continue
            if not stat.S_ISREG(mode):
                # A link or a device has no place in a Windows payload.
                errors.append("not a regular file: " + path)
                continue
            stored = os.path.relpath(path, folder).replace(os.sep, "/")
            try:
                stored.encode("utf-8")
            except UnicodeEncodeError:
                errors.append("%s: name is not UTF-8: %r" % (side, os.fsencode(stored)))
                continue
            files.append((stored, os.lstat(path).st_size))
    return files


def check_output(out):
    """The absolute path to write, or a refusal: an empty path or a folder would have the
    archive written somewhere the user did not name."""
    if not out:
        raise Refusal("the output path is empty: name the archive to write, e.g. payload.7z")
    if os.path.isdir(out) or out.endswith(("/", "/.", "/..")) or out in (".", ".."):
        raise Refusal("the output path %s is a folder: name the archive to write in it, e.g. %s"
                      % (out, os.path.join(out, "payload.7z")))
    folder = os.path.dirname(os.path.abspath(out))
    if not os.path.isdir(folder):
        raise Refusal("no such folder: " + folder)
    return os.path.join(os.path.realpath(folder), os.path.basename(out))


# Where a front-end file missing from the list is to be named, when no list was given: a list of
# one's own, since the stub's own list (the kit's front-end-files.txt) names the files of the
# project's front-ends, and a kit user never builds a stub; make-installer's words say the
# installer carries the list, and a list given with --front-end-files is named itself.
LIST_PLACE = ("a list of your own, given with --front-end-files (without one, the stub's own list applies:"
              " front-end-files.txt beside the commands)")


def own_list(options):
    """True when --front-end-files gives a list other than the stub's own."""
    return os.path.abspath(options.front_end_files) != os.path.abspath(names.FRONT_END_FILES_PATH)


def list_place(options, default_place=LIST_PLACE):
    """Where the advice tells the user to name a file, in the words of the command they ran."""
    if own_list(options):
        return "%s, the list given with --front-end-files" % options.front_end_files
    return default_place


def check_own_list(path, listed, front_end, errors):
    """Refuses a list of one's own that the bootstrapper would refuse, names a file twice, or names
    files the front-end folder does not hold. (The stub's own list names the files of every
    front-end the project ships, and is checked when the stub is built.)"""
    problems = front_end_list.problems(listed)
    if problems:
        errors.append("--front-end-files: %s: %s" % (path, front_end_list.summary(problems)))
    held = {names.lowercased(name) for name, _ in front_end}
    missing = [name for name in listed if names.lowercased(name) not in held]
    if missing:
        errors.append("--front-end-files: %s names %d file%s that the front-end folder does not hold: %s. Put %s"
                      " there, or take %s off the list%s"
                      % (path, len(missing), "" if len(missing) == 1 else "s",
                         ", ".join(missing[:10]) + (", ..." if len(missing) > 10 else ""),
                         "it" if len(missing) == 1 else "them", "it" if len(missing) == 1 else "them",
                         " (a line starting with '#' is a name, not a comment: the list has no comments)"
                         if any(name.startswith("#") for name in missing) else ""))


def _unlisted_advice(unlisted, loaded_at_start, place):
    """What to do with front-end files not on the list: those the front-end imports must be
    listed; the others may go to the product, unless the front-end needs them before it starts."""
    def them(items):
        return "it" if len(items) == 1 else "them"

    at_start = [name for name in unlisted if names.lowercased(name) in loaded_at_start]
    later = [name for name in unlisted if names.lowercased(name) not in loaded_at_start]
    advice = []
    if at_start:
        advice.append("Loaded at start (the front-end imports %s): name %s in %s"
                      % (them(at_start), ", ".join(at_start), place))
    if later:
        advice.append("%s: move %s to the product folder, or name %s in %s if the front-end needs %s before it"
                      " starts" % ("Loaded later" if not at_start else "The others, if loaded later", them(later),
                                   them(later), place, them(later)))
    return ". ".join(advice)


def check_names(sides, front_end_names, errors, place=LIST_PLACE, program=PROGRAM, loaded_at_start=frozenset()):
    """Sorts the files into front-end and product; every refusal goes to errors."""
    seen = {}  # folded name -> (side, name)
    for side, files in sides.items():
        for name, _ in files:
            why = names.storage_problem(name)
            if why:
                errors.append("%s: %s: %s" % (side, name, why))
                continue
            key = fold(name)
            if key in seen:
                errors.append("name clash: %s (%s) and %s (%s)" % (seen[key][1], seen[key][0], name, side))
                continue
            seen[key] = (side, name)
    for key, (side, name) in seen.items():
        parts = key.split("/")
        for depth in range(1, len(parts)):
            directory = "/".join(parts[:depth])
            if directory in seen:
                other_side, other = seen[directory]
                errors.append("name clash: file %s (%s) and directory of %s (%s)" % (other, other_side, name, side))

    listed = {names.lowercased(n) for n in front_end_names}
    front_end = [name for name, _ in sides["frontend"]]
    if names.lowercased(names.FRONT_END_EXECUTABLE) not in {names.lowercased(n) for n in front_end}:
        errors.append("the front-end folder has no %s: the bootstrapper would have nothing to start"
                      % names.FRONT_END_EXECUTABLE)
    unlisted = sorted(name for name in front_end if names.lowercased(name) not in listed)
    if unlisted:
        shown = ", ".join(unlisted[:10]) + (", ..." if len(unlisted) > 10 else "")
        errors.append("%d file%s in the front-end folder %s not on the list of front-end files, so the"
                      " bootstrapper would never extract %s: %s. %s"
                      % (len(unlisted), "" if len(unlisted) == 1 else "s", "is" if len(unlisted) == 1 else "are",
                         "it" if len(unlisted) == 1 else "them", shown,
                         _unlisted_advice(unlisted, loaded_at_start, place)))
    for name, _ in sides["product"]:
        if names.lowercased(name) in listed:
            print("%s: warning: %s is a front-end file: put it in the front-end folder, or the"
                  " bootstrapper decodes a product block at start" % (program, name), file=sys.stderr)
        if len(name) > LONGEST_PLAIN_PATH:
            print("%s: warning: product: %s is %d characters long: installed below a folder, it passes the"
                  " %d characters Windows programs open without long-path support"
                  % (program, name, len(name), LONGEST_PLAIN_PATH), file=sys.stderr)


def check_front_end_start(folder, front_end, front_end_names, place, errors, program=PROGRAM):
    """Refuses a front-end that Windows would not start from the bootstrapper: an InstallerGUI.exe
    it would not run, or a DLL imported at start that is neither listed nor Windows' own. Returns
    the front-end folder's files loaded at start (lowercased), for the advice on unlisted files."""
    stored = {names.lowercased(name): name for name, _ in front_end}
    executable = stored.get(names.lowercased(names.FRONT_END_EXECUTABLE))
    if executable is None:
        return frozenset()
    manifest = stored.get(names.lowercased(front_end_image.external_manifest_name(names.FRONT_END_EXECUTABLE)))
    problem = front_end_image.file_launch_problem(os.path.join(folder, executable), names.FRONT_END_EXECUTABLE,
                                                  manifest and os.path.join(folder, manifest))
    if problem:
        errors.append(problem)
        return frozenset()
    findings = start_imports.check(folder, list(stored.values()), front_end_names, place)
    errors.extend(findings.refusals)
    for warning in findings.warnings:
        print("%s: warning: %s" % (program, warning), file=sys.stderr)
    return findings.loaded_at_start


def stored_times_options(environment):
    """7zz's switches for the times to store: the files' modification times, or none when
    SOURCE_DATE_EPOCH asks for an archive that does not depend on when the files were touched."""
    epoch = environment.get("SOURCE_DATE_EPOCH")
    if epoch is None:
        return []
    if not epoch.isdigit():
        raise Refusal("SOURCE_DATE_EPOCH=%s is not a whole number of seconds since 1970" % epoch)
    return NO_STORED_TIMES


def coder_options(group_methods, level):
    """The coder switches of one block: the group's methods at a level, or Copy at level 0."""
    if level == 0:
        return ["-m0=Copy"]
    return ["-mx=%d" % level] + group_methods


def pack(folder, files, options, archive, label, watch):
    """Packs FILES ((name, size) pairs) from FOLDER as one solid block of ARCHIVE."""
    watched_packing.say("%s: %s: %d file%s" % (watch.program, label, len(files), "" if len(files) == 1 else "s"))
    work = os.path.dirname(archive)
    with sevenzip.list_file([name for name, _ in files], work) as listing:
        # One call per block, so that no solid block mixes two groups.
        try:
            code = watched_packing.run([sevenzip.program(), "a", "-t7z", "-ms=on", "-scsUTF-8"] + options
                                       + [archive, "@" + listing], folder, work, sum(size for _, size in files),
                                       label, watch)
        except watched_packing.Oversize as problem:
            raise Refusal("7-Zip stopped while it packed the %s block: %s" % (label, problem))
    if code != 0:
        raise Refusal("7-Zip failed on " + label)


def describe(executables):
    return " executables, BCJ2" if executables else ", LZMA2"


def add_packing_options(parser):
    """The options of how the payload is packed, which make-installer passes on as they are."""
    parser.add_argument("--front-end-blocks", type=int, metavar="N",
                        help="split the front-end into about N solid blocks (default %d)"
                        % layout.DEFAULT_FRONT_END_BLOCKS)
    parser.add_argument("--front-end-files", default=names.FRONT_END_FILES_PATH, metavar="LIST",
                        help="the list of front-end files, one name a line: the files the bootstrapper extracts"
                        " before it starts InstallerGUI.exe (default: front-end-files.txt beside the commands,"
                        " the stub's own list)")
    parser.add_argument("--product-level", type=int, default=DEFAULT_LEVEL, choices=range(10), metavar="0-9",
                        help="the product's compression level (default %d; 0 stores the files as they are)"
                        % DEFAULT_LEVEL)


def main(arguments=None):
    parser = argparse.ArgumentParser(prog="make-payload", description=__doc__.split("\n\nUsage:")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    add_packing_options(parser)
    parser.add_argument("frontend")
    parser.add_argument("product")
    parser.add_argument("out")
    options = parser.parse_args(arguments)
    return run_reporting(PROGRAM, lambda: make_payload(options), Refusal)


# The packer's reading of its inputs is bounded; this is the one line should a bound be missed.
OUT_OF_MEMORY = ("ran out of memory while reading the inputs: nothing was written; check that the front-end, the"
                 " stub and the splash are the files meant")


def run_reporting(program, work, *refusals):
    """WORK's exit code; a refusal, an error on the user's paths or a signal is one line on
    standard error: exit code 1, or 128 plus the signal's number after Ctrl-C or SIGTERM."""
    try:
        with watched_packing.interruptible():
            return work()
    except refusals as refusal:
        print("%s: %s" % (program, refusal), file=sys.stderr)
        return 1
    except watched_packing.Interrupted as interruption:
        # What standard output still holds goes first, so the last line is this one.
        try:
            sys.stdout.flush()
        except OSError:
            pass
        print("%s: stopped by %s; nothing was written" % (program, interruption), file=sys.stderr)
        return 128 + interruption.number
    except OSError as error:
        print("%s: %s" % (program, user_paths.describe_error(error)), file=sys.stderr)
        return 1
    except MemoryError:
        print("%s: %s" % (program, OUT_OF_MEMORY), file=sys.stderr)
        return 1


def make_payload(options):
    program = getattr(options, "program", PROGRAM)
    # Inside make-installer the payload is only a step: the installer is the run's output.
    is_output = getattr(options, "is_output", True)
    for path in (options.frontend, options.product, options.out, options.front_end_files):
        problem = user_paths.windows_style_problem(path)
        if problem:
            raise Refusal(problem)
    for folder in (options.frontend, options.product):
        if not os.path.isdir(folder):
            raise Refusal("no such folder: " + folder)
    if options.front_end_blocks is not None and options.front_end_blocks < 1:
        raise Refusal("--front-end-blocks must be 1 or more")
    frontend = os.path.realpath(options.frontend)
    product = os.path.realpath(options.product)
    out = check_output(options.out)
    if user_paths.within(frontend, product) or user_paths.within(product, frontend):
        raise Refusal("the front-end and product folders must not contain one another")
    if user_paths.inside(out, frontend) or user_paths.inside(out, product):
        raise Refusal("%s must not lie inside the front-end or product folder" % options.out)
    try:
        # A payload past the image's limit goes after the image: the installer's file is the limit.
        limit = image_limit.largest_installer_bytes()
        image_limit.largest_image_bytes()  # a bad setting of either is refused alike
    except image_limit.LimitSettingError as error:
        raise Refusal(str(error))
    # make-installer knows what lies beside the payload; make-payload keeps a reserve for it.
    other_bytes = getattr(options, "other_bytes", None)
    describe_oversize = getattr(options, "describe_oversize", None)
    if other_bytes is None:
        other_bytes = image_limit.RESERVED_BYTES
    times = stored_times_options(os.environ)
    if sevenzip.program() is None:
        raise Refusal("7-Zip not found: neither 7zz nor 7z is on PATH; install 7-Zip")
    try:
        front_end_names = names.read_front_end_files(options.front_end_files)
    except OSError as error:
        raise Refusal("cannot read the list of front-end files: %s" % error)
    except UnicodeDecodeError:
        raise Refusal("--front-end-files: %s is not UTF-8 text" % options.front_end_files)

    errors = []
    sides = {"frontend": walk(frontend, "frontend", errors), "product": walk(product, "product", errors)}
    place = list_place(options, getattr(options, "list_place", LIST_PLACE))
    if own_list(options):
        check_own_list(options.front_end_files, front_end_names, sides["frontend"], errors)
    loaded_at_start = check_front_end_start(frontend, sides["frontend"], front_end_names, place, errors, program)
    check_names(sides, front_end_names, errors, place, program, loaded_at_start)
    if errors:
        raise Refusal(("\n%s: " % program).join(errors))

    if options.front_end_blocks is None:
        blocks = layout.split_front_end(sides["frontend"], layout.DEFAULT_FRONT_END_BLOCKS,
                                        layout.MINIMUM_SPLIT_BLOCK_BYTES)
    else:
        blocks = layout.split_front_end(sides["frontend"], options.front_end_blocks)
    front_end_sizes = dict(sides["frontend"])
    product_groups = {}
    for name, size in sides["product"]:
        # Stored files gain nothing from the branch converter: one block holds them all.
        executables = names.is_executable(name) and options.product_level != 0
        product_groups.setdefault(executables, []).append((name, size))
    def oversize(payload_bytes, complete):
        if describe_oversize is not None:
            return describe_oversize(payload_bytes, complete)
        return image_limit.oversize_problem(payload_bytes, other_bytes, limit, complete)

    if options.product_level == 0:
        # Stored, the product takes at least its own bytes: a payload that cannot fit is known
        # before anything is packed.
        problem = oversize(sum(size for _, size in sides["product"]), False)
        if problem:
            raise Refusal(problem)
    watch = watched_packing.Watch(program, lambda written: oversize(written, False))

    try:
        work = tempfile.mkdtemp(prefix=".make-payload-", dir=os.path.dirname(out))
    except OSError as error:
        raise Refusal("cannot write in the output's folder %s: %s" % (os.path.dirname(out), error.strerror))
    try:
        archive = os.path.join(work, "payload.7z")
        jobs = []  # (folder, names, 7zz options, label), one per solid block
        for executables in (False, True):
            own = [run for kind, run in blocks if kind == executables]
            for number, run in enumerate(own, 1):
                label = "front-end" + describe(executables)
                if len(own) > 1:
                    label += ", block %d of %d" % (number, len(own))
                group = methods.EXECUTABLES if executables else methods.DATA
                jobs.append((frontend, [(name, front_end_sizes[name]) for name in run],
                             coder_options(group, DEFAULT_LEVEL) + times, label))
        for executables in (False, True):
            if product_groups.get(executables):
                group = methods.EXECUTABLES if executables else methods.DATA
                label = "product" + (", stored" if options.product_level == 0 else describe(executables))
                jobs.append((product, sorted(product_groups[executables]),
                             coder_options(group, options.product_level) + times, label))
        for number, (folder, files, switches, label) in enumerate(jobs, 1):
            pack(folder, files, switches, archive, label, watch)
            # Refused as soon as the archive has grown past the limit: the rest need not be packed.
            problem = oversize(os.path.getsize(archive), number == len(jobs))
            if problem:
                raise Refusal(problem)
        if not os.path.exists(archive):
            raise Refusal("both folders are empty: nothing to pack")
        watched_packing.put_in_place(archive, out, final=is_output)
    finally:
        with watched_packing.held_signals():
            shutil.rmtree(work, ignore_errors=True)
    if is_output:
        print("%s: wrote %s (%d bytes)" % (program, out, os.path.getsize(out)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
