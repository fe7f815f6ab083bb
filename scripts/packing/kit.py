"""Writes the kit for people who make installers but never build: a zip holding the prebuilt
stub, the installer and payload scripts with the Python package they use, the signing script,
the stub's own list of front-end files, and a README. Unzipped anywhere, it needs
only Python 3.9+ and 7-Zip (and osslsigncode with openssl to sign).

In the kit each command is a small Python file rather than a shell script, so that it runs as
`./make-installer` on Linux and as `py make-installer` on Windows alike. The zip's bytes depend
only on its contents: entries in a fixed order with a fixed time.

Usage: python3 -m packing.kit --stub STUB --front-end-files LIST --readme README OUTPUT.zip"""

import argparse
import os
import sys
import tempfile
import zipfile

from . import installer, make_installer

_SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKING = os.path.join(_SCRIPTS, "packing")
# The commands: what each runs, from the folder it lies in.
COMMANDS = {
    "make-installer": "from packing.make_installer import main",
    "make-payload": "from packing.make_payload import main",
    "check-payload": "from packing.check_payload import main",
    "sign-bootstrapper": "from signing import main",
}
_ENTRY = '''#!/usr/bin/env python3
"""{name}: see README.txt, or run it with --help."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
{import_main}

sys.exit(main())
'''
# 1980-01-01, the earliest time a zip entry can hold.
_TIME = (1980, 1, 1, 0, 0, 0)


def top_level_names():
    """The names the kit holds beside its commands, which make-installer never writes over."""
    return [make_installer.STUB_NAME, "front-end-files.txt", "README.txt", "signing.py", "packing"] + list(COMMANDS)


def contents(stub, front_end_files, readme):
    """(name in the kit, bytes, executable) for every file, in the kit's order."""
    def read(path):
        with open(path, "rb") as source:
            return source.read()

    files = [(make_installer.STUB_NAME, read(stub), True),
             ("front-end-files.txt", read(front_end_files), False),
             ("README.txt", read(readme), False),
             ("signing.py", read(os.path.join(_SCRIPTS, "signing.py")), False)]
    for name, import_main in COMMANDS.items():
        files.append((name, _ENTRY.format(name=name, import_main=import_main).encode("utf-8"), True))
    for name in sorted(os.listdir(_PACKING)):
        # The modules, and the data they read (the list of Windows' own DLLs).
        if name.endswith((".py", ".txt")):
            files.append(("packing/" + name, read(os.path.join(_PACKING, name)), False))
    return sorted(files)


def write_kit(output, folder, files):
    """Writes the zip beside its final name and renames it over that name once complete."""
    handle, partial = tempfile.mkstemp(prefix=".kit-", suffix=".zip", dir=os.path.dirname(os.path.abspath(output)))
    os.close(handle)
    # mkstemp allows the owner only; the kit is for everyone the umask lets read it, whatever
    # mode an earlier build's kit had.
    mode = installer.umask_mode(0o666)
    try:
        with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as kit:
            for name, data, executable in files:
                entry = zipfile.ZipInfo("%s/%s" % (folder, name), _TIME)
                entry.create_system = 3  # Unix, so that the modes below are kept
                entry.external_attr = (0o100755 if executable else 0o100644) << 16
                entry.compress_type = zipfile.ZIP_DEFLATED
                kit.writestr(entry, data)
        os.chmod(partial, mode)
        os.replace(partial, output)
    except BaseException:
        os.unlink(partial)
        raise


def main(arguments=None):
    parser = argparse.ArgumentParser(prog="packing.kit", description=__doc__.split("\n\n")[0])
    parser.add_argument("--stub", required=True)
    parser.add_argument("--front-end-files", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("output", metavar="OUTPUT.zip")
    options = parser.parse_args(arguments)
    folder = os.path.basename(options.output)
    folder = folder[:-len(".zip")] if folder.endswith(".zip") else folder
    write_kit(options.output, folder, contents(options.stub, options.front_end_files, options.readme))
    return 0


if __name__ == "__main__":
    sys.exit(main())
