"""Makes an installer from two folders and a bitmap, with no compiler: the payload is packed as
make-payload packs it (the same layout, the same refusals), the splash archive is packed from
the bitmap (or a ready splash .7z is taken), and both are written with the version record and
the icon into a copy of the prebuilt stub.

Everything is checked before anything is written; an existing OUTPUT.exe is replaced only once
the new installer is complete. Sign the installer afterwards, with sign-bootstrapper.

Usage: make-installer --front-end DIR --product DIR --splash splash.bmp|splash.7z
                      [--splash-scaled BMP]... [options] OUTPUT.exe"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from . import archive_checks, image_limit, installer, make_payload, sevenzip

PROGRAM = "make-installer"
STUB_NAME = "brelox-stub.exe"
_SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The kit keeps the stub beside its scripts; the repository's build writes it to build/.
STUB_PLACES = (os.path.join(_SCRIPTS, STUB_NAME), os.path.join(os.path.dirname(_SCRIPTS), "build", STUB_NAME))
# The splash archive as the build packs its own: one LZMA2 block, with a dictionary just above
# the size of a large bitmap, and no stored times, so the same bitmap gives the same bytes.
SPLASH_OPTIONS = ["-m0=LZMA2:d=768k", "-ms=off", "-mtm=off", "-mtc=off", "-mta=off"]
_7Z_SIGNATURE = b"7z\xbc\xaf\x27\x1c"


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


def check_splash(path):
    """'archive' for a ready splash archive, 'bitmap' for a bitmap to pack; else a refusal."""
    if not os.path.isfile(path):
        raise Refusal("--splash: no such file: %s" % path)
    if is_archive(path):
        try:
            archive_checks.check("splash", path)
        except archive_checks.Unusable as problem:
            raise Refusal("--splash: %s" % problem)
        return "archive"
    with open(path, "rb") as bitmap:
        problem = archive_checks.bitmap_problem(bitmap.read())
    if problem:
        raise Refusal("--splash: %s is neither a 7z archive nor a Windows bitmap: %s" % (path, problem))
    return "bitmap"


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


def pack_payload(options, work):
    """The payload, packed by make-payload's own code with the options given for it."""
    payload_options = argparse.Namespace(**vars(options))
    payload_options.frontend = options.front_end
    payload_options.out = os.path.join(work, "payload.7z")
    try:
        make_payload.make_payload(payload_options)
    except make_payload.Refusal as refusal:
        raise Refusal(str(refusal).replace("\nmake-payload: ", "\n%s: " % PROGRAM))
    return payload_options.out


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
    installer.add_identity_options(parser)
    parser.add_argument("--stub", default=default_stub(), metavar="PATH",
                        help="the prebuilt stub (default: %s beside the scripts, or build/%s)" % (STUB_NAME, STUB_NAME))
    parser.add_argument("--7zip", dest="seven_zip", metavar="PATH",
                        help="the 7-Zip program (default: 7zz or 7z on PATH)")
    parser.add_argument("output", metavar="OUTPUT.exe")
    return parser.parse_args(arguments)


def make_installer(options):
    if options.seven_zip is not None:
        sevenzip.use(options.seven_zip)
    if sevenzip.program() is None:
        raise Refusal("7-Zip not found: %s" % ("--7zip %s is no program" % options.seven_zip if options.seven_zip
                                               else "neither 7zz nor 7z is on PATH; install 7-Zip or give --7zip"))
    try:
        target = installer.Installer(options.stub, installer.identity_of(options), options.icon, options.output)
    except installer.Refusal as refusal:
        raise Refusal(str(refusal))
    splash_kind = check_splash(options.splash)
    variants = check_splash_scaled(options.splash_scaled, options.splash, splash_kind)
    for folder in (options.front_end, options.product):
        if os.path.isdir(folder) and make_payload.inside(os.path.realpath(target.output), os.path.realpath(folder)):
            raise Refusal("%s must not lie inside the front-end or product folder" % options.output)

    work = tempfile.mkdtemp(prefix=".%s-" % PROGRAM, dir=os.path.dirname(target.output))
    try:
        payload = pack_payload(options, work)
        splash = pack_splash(options.splash, work, variants) if splash_kind == "bitmap" else options.splash
        # make-payload kept a reserve for what it could not see; here the stub and the splash
        # are known, and the installer must fit with them as they are.
        problem = image_limit.oversize_problem(os.path.getsize(payload),
                                               os.path.getsize(options.stub) + os.path.getsize(splash))
        if problem:
            raise Refusal(problem)
        size = target.write(payload, splash)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%s: wrote %s (%d bytes)" % (PROGRAM, target.output, size))
    return 0


def main(arguments=None):
    options = parse_arguments(arguments)
    try:
        return make_installer(options)
    except Refusal as refusal:
        print("%s: %s" % (PROGRAM, refusal), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
