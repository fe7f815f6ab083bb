"""Makes an installer from two folders and a bitmap, with no compiler: the payload is packed as
make-payload packs it (the same layout, the same refusals), the splash archive is packed from
the bitmap (or a ready splash archive is taken), and both are written with the version record,
the icon and the list of front-end files into a copy of the prebuilt stub.

The front-end folder holds InstallerGUI.exe and every file it loads at start-up; each of them
must be a name on the list of front-end files. The installer carries that list and extracts
exactly its files before it starts InstallerGUI.exe: the stub's own list (front-end-files.txt
beside the commands) unless --front-end-files names one for a front-end of your own.
The splash is a Windows bitmap (.bmp, 24-bit is best; at most 1022x704 pixels, so that the
splash window with its border and bar fits a 1024x768 screen).
An installer up to 1.5 GiB, stub and splash included, carries its payload in its image, as a
resource. Windows cannot load images near 2 GB: a larger payload (or any, with
--payload-after-image) is written after the image's last section, where the loader maps
nothing, and the image keeps a small record of where it lies; the whole installer then stays
below 4 GiB less 1 MiB kept for a signature, since Windows does not start an executable of
4 GiB or more. A product that cannot fit is refused as early as it can be told: at
--product-level 0 before 7-Zip starts, when the product's own bytes with the stub and the
list pass the limit, else as soon as the growing payload passes it.

Everything is checked before anything is written; no input is ever written over, and an
existing OUTPUT.exe is replaced only once the new installer is complete. Every few seconds a
line says how far the packing is; Ctrl-C or SIGTERM stops 7-Zip and leaves nothing behind, up to
the moment the complete installer takes its name (after it, a signal is ignored and the run
says what it wrote).
Sign the installer afterwards with sign-bootstrapper (it needs osslsigncode and openssl).

Usage: make-installer --front-end DIR --product DIR --splash splash.bmp|splash.7z
                      [--splash-scaled BMP]... [options] OUTPUT.exe"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from . import (archive_checks, front_end_list, image_limit, installer, make_payload, names, sevenzip, user_paths,
               watched_packing)

PROGRAM = "make-installer"
STUB_NAME = "brelox-stub.exe"
_SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The kit keeps the stub beside its scripts; the repository's build writes it to build/.
STUB_PLACES = (os.path.join(_SCRIPTS, STUB_NAME), os.path.join(os.path.dirname(_SCRIPTS), "build", STUB_NAME))
# The splash archive as the build packs its own: one LZMA2 block, with a dictionary just above
# the size of a large bitmap, and no stored times, so the same bitmap gives the same bytes.
SPLASH_OPTIONS = ["-m0=LZMA2:d=768k", "-ms=off", "-mtm=off", "-mtc=off", "-mta=off"]
_7Z_SIGNATURE = b"7z\xbc\xaf\x27\x1c"
# Where the payload's refusals advise naming a front-end file here, where the installer carries
# its list.
LIST_PLACE = "a list of your own, given with --front-end-files (the installer carries the list it was made with)"


class Refusal(Exception):
    pass


def default_stub():
    for place in STUB_PLACES:
        if os.path.isfile(place):
            return place
    return STUB_PLACES[0]


def is_archive(path):
    with open(path, "rb") as start:
        return start.read(6) == _7Z_SIGNATURE


def alpha_warning(data):
    """A 32-bit bitmap whose fourth byte holds anything: the splash is drawn opaque, so pixels
    meant to be see-through show in their stored colour."""
    offset, header = struct.unpack_from("<II", data, 10)
    if header == 12 or struct.unpack_from("<H", data, 28)[0] != 32:
        return None
    if any(data[offset + 3::4]):
        return ("the bitmap has 32 bits per pixel with an alpha channel: the splash is drawn opaque, so its"
                " see-through parts show in their stored colour. Use a 24-bit bitmap")
    return None


def check_splash(path):
    """('archive' or 'bitmap', warnings) for a ready splash archive or a bitmap to pack; else
    a refusal."""
    if not os.path.isfile(path):
        raise Refusal("--splash: no such file: %s" % path)
    if is_archive(path):
        try:
            return "archive", archive_checks.check("splash", path)
        except archive_checks.Unusable as problem:
            raise Refusal("--splash: %s" % problem)
    with open(path, "rb") as bitmap:
        data = bitmap.read()
    problem = archive_checks.bitmap_problem(data)
    if problem:
        raise Refusal("--splash: %s is neither a 7z archive nor a Windows bitmap: %s" % (path, problem))
    warnings = archive_checks.bitmap_warnings(data) + [w for w in [alpha_warning(data)] if w]
    return "bitmap", ["%s: %s" % (path, warning) for warning in warnings]


def check_splash_scaled(bitmaps, splash, splash_kind):
    """The stored names of the variants given with --splash-scaled, each made for the DPI its
    size fits; else a refusal."""
    if not bitmaps:
        return {}
    if splash_kind != "bitmap":
        raise Refusal("--splash-scaled: --splash must then be the base bitmap, not an archive")
    with open(splash, "rb") as base:
        base_size = archive_checks.bitmap_size(base.read())
    stored = {}
    for path in bitmaps:
        if not os.path.isfile(path):
            raise Refusal("--splash-scaled: no such file: %s" % path)
        with open(path, "rb") as bitmap:
            data = bitmap.read()
        problem = archive_checks.bitmap_problem(data)
        if problem:
            raise Refusal("--splash-scaled: %s is not a Windows bitmap: %s" % (path, problem))
        size = archive_checks.bitmap_size(data)
        dpi = archive_checks.variant_dpi(size, base_size)
        if dpi is None:
            raise Refusal("--splash-scaled: %s is %dx%d, which is the %dx%d splash scaled to none of %s DPI"
                          " (give or take a pixel)" % (path, size[0], size[1], base_size[0], base_size[1],
                                                       ", ".join("%d (%s)" % (d, "x".join(
                                                           archive_checks._scaled_text(n, d) for n in base_size))
                                                           for d in archive_checks.SPLASH_VARIANTS)))
        name = archive_checks.SPLASH_VARIANTS[dpi]
        if name in stored.values():
            raise Refusal("--splash-scaled: two bitmaps for %d DPI" % dpi)
        stored[path] = name
    return stored


def pack_splash(bitmap, work, variants=None):
    """The splash archive of one bitmap, stored as splash.bmp whatever the file's name, and
    of its variants under the names of their DPIs."""
    folder = os.path.join(work, "splash")
    os.mkdir(folder)
    shutil.copyfile(bitmap, os.path.join(folder, archive_checks.SPLASH_BITMAP))
    for path, name in (variants or {}).items():
        shutil.copyfile(path, os.path.join(folder, name))
    archive = os.path.join(work, "splash.7z")
    result = subprocess.run([sevenzip.program(), "a", "-t7z", "-bd", "-bso0", "-bsp0"] + SPLASH_OPTIONS
                            + [archive, archive_checks.SPLASH_BITMAP] + sorted((variants or {}).values()),
                            cwd=folder, stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise Refusal("7-Zip failed to pack the splash bitmap %s" % bitmap)
    return archive


def read_front_end_list(path):
    """The names of the list the installer is packed with and carries, checked as the
    bootstrapper reads them."""
    try:
        listed = names.read_front_end_files(path)
    except UnicodeDecodeError:
        raise Refusal("--front-end-files: %s is not UTF-8 text" % path)
    except OSError as error:
        raise Refusal("--front-end-files: cannot read %s: %s" % (path, error.strerror))
    problems = front_end_list.problems(listed)
    if problems:
        raise Refusal("--front-end-files: %s: %s" % (path, front_end_list.summary(problems)))
    return listed


def kit_files():
    from . import kit
    return {name.lower() for name in kit.top_level_names()}


def check_output_against_inputs(output, options):
    """Refuses an output that would write over an input: the same file by path, by a link or by
    another name, a file inside an input folder, or a file of the kit beside the commands."""
    files = [("--splash", options.splash), ("--icon", options.icon), ("--stub", options.stub),
             ("--front-end-files", options.front_end_files), ("--7zip", sevenzip.program())]
    files += [("--splash-scaled", path) for path in options.splash_scaled]
    for option, path in files:
        if path is not None and user_paths.same_file(output, path):
            raise Refusal("%s is the %s file %s: writing the installer there would destroy it; name another"
                          " output" % (options.output, option, path))
    for option, folder in (("--front-end", options.front_end), ("--product", options.product)):
        if os.path.isdir(folder) and user_paths.inside(output, folder):
            raise Refusal("%s lies inside the %s folder %s: name an output outside it"
                          % (options.output, option, folder))
    if (os.path.realpath(os.path.dirname(output)) == os.path.realpath(_SCRIPTS)
            and os.path.basename(output).lower() in kit_files()):
        raise Refusal("%s is a file of the kit itself: name an output outside the kit's folder, or another name"
                      % options.output)


def pack_payload(options, work, parts, limit):
    """The payload, packed by make-payload's own code with the options given for it; PARTS are
    what the installer holds beside it, for the size limit's check and message."""
    payload_options = argparse.Namespace(**vars(options))
    payload_options.frontend = options.front_end
    payload_options.out = os.path.join(work, "payload.7z")
    payload_options.program = PROGRAM
    payload_options.is_output = False
    payload_options.list_place = LIST_PLACE
    payload_options.other_bytes = sum(size for _, size in parts)
    # While the payload grows, the parts' sum tells early that it cannot fit; the complete
    # installer is judged on the file as written (Installer.write_within_limits).
    payload_options.describe_oversize = lambda payload_bytes, complete: None if complete else (
        image_limit.installer_oversize_problem(payload_bytes, parts, limit, complete))
    try:
        make_payload.make_payload(payload_options)
    except make_payload.Refusal as refusal:
        raise Refusal(str(refusal))
    return payload_options.out


def refuse_stored_product_past_limit(options, list_bytes, limit):
    """Refuses, before 7-Zip ever runs, a product that stored (--product-level 0) takes at least
    its own bytes and passes the installer's limit with the parts known already: the stub, the
    list of front-end files and a ready splash archive. A bitmap's packed size is not known
    before 7-Zip packs it, so it is left out; the packed front-end too."""
    if not os.path.isdir(options.product):
        return  # refused by name with the payload's other checks
    errors = []
    product_bytes = sum(size for _, size in make_payload.walk(options.product, "product", errors))
    parts = [("the stub", os.path.getsize(options.stub)), ("the list of front-end files", len(list_bytes))]
    if os.path.isfile(options.splash) and is_archive(options.splash):
        parts.insert(1, ("the splash", os.path.getsize(options.splash)))
    problem = image_limit.installer_oversize_problem(product_bytes, parts, limit, complete=False)
    if problem:
        raise Refusal(problem)


def parse_arguments(arguments):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\nUsage:")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--front-end", required=True, metavar="DIR",
                        help="InstallerGUI.exe and the files it loads at start-up, all on the list of front-end files")
    parser.add_argument("--product", required=True, metavar="DIR", help="the product's files")
    parser.add_argument("--splash", required=True, metavar="FILE",
                        help="the splash bitmap (.bmp), or a ready splash archive (.7z) holding splash.bmp")
    parser.add_argument("--splash-scaled", action="append", default=[], metavar="BMP",
                        help="the splash drawn again for 120, 144 or 192 DPI (125, 150, 200 %%): the --splash"
                             " bitmap's size times the scale, give or take a pixel, which tells the scale;"
                             " once for each")
    make_payload.add_packing_options(parser)
    parser.add_argument("--payload-after-image", action="store_true",
                        help="write the payload after the image's last section even when the installer would fit"
                             " the image limit (it goes there by itself past the limit)")
    installer.add_identity_options(parser)
    parser.add_argument("--stub", default=default_stub(), metavar="PATH",
                        help="the prebuilt stub (default: %s beside the commands)" % STUB_NAME)
    parser.add_argument("--7zip", dest="seven_zip", metavar="PATH",
                        help="the 7-Zip program (default: 7zz or 7z on PATH)")
    parser.add_argument("output", metavar="OUTPUT.exe")
    return parser.parse_args(arguments)


def make_installer(options):
    for path in (options.front_end, options.product, options.splash, options.icon, options.stub,
                 options.front_end_files, options.seven_zip, options.output, *options.splash_scaled):
        problem = user_paths.windows_style_problem(path)
        if problem:
            raise Refusal(problem)
    if options.seven_zip is not None:
        sevenzip.use(options.seven_zip)
    if sevenzip.program() is None:
        raise Refusal("7-Zip not found: %s" % ("--7zip %s is no program" % options.seven_zip if options.seven_zip
                                               else "neither 7zz nor 7z is on PATH; install 7-Zip or give --7zip"))
    try:
        limit = image_limit.largest_installer_bytes()
        image_limit.largest_image_bytes()  # a bad setting is refused before any work
        target = installer.Installer(options.stub, installer.identity_of(options), options.icon, options.output)
    except image_limit.LimitSettingError as error:
        raise Refusal(str(error))
    except installer.Refusal as refusal:
        raise Refusal(str(refusal))
    check_output_against_inputs(target.output, options)
    listed = read_front_end_list(options.front_end_files)
    if options.product_level == 0:
        refuse_stored_product_past_limit(options, front_end_list.encode(listed), limit)
    splash_kind, warnings = check_splash(options.splash)
    for warning in warnings:
        print("%s: warning: --splash: %s" % (PROGRAM, warning), file=sys.stderr)
    variants = check_splash_scaled(options.splash_scaled, options.splash, splash_kind)

    try:
        work = tempfile.mkdtemp(prefix=".%s-" % PROGRAM, dir=os.path.dirname(target.output))
    except OSError as error:
        raise Refusal("cannot write in the output's folder %s: %s" % (os.path.dirname(target.output), error.strerror))
    try:
        splash = pack_splash(options.splash, work, variants) if splash_kind == "bitmap" else options.splash
        list_bytes = front_end_list.encode(listed)
        parts = [("the stub", os.path.getsize(options.stub)), ("the splash", os.path.getsize(splash)),
                 ("the list of front-end files", len(list_bytes))]
        payload = pack_payload(options, work, parts, limit)
        try:
            size = target.write_within_limits(payload, splash, list_bytes, options.payload_after_image, parts)
        except installer.Refusal as refusal:
            raise Refusal(str(refusal))
    finally:
        with watched_packing.held_signals():
            shutil.rmtree(work, ignore_errors=True)
    print("%s: wrote %s (%d bytes)" % (PROGRAM, target.output, size))
    return 0


def main(arguments=None):
    options = parse_arguments(arguments)
    return make_payload.run_reporting(PROGRAM, lambda: make_installer(options), Refusal)


if __name__ == "__main__":
    sys.exit(main())
