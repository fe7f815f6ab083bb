"""Writes an installer with its payload in the image, through the writer's in-image route and
no decision of where the payload goes: the form an installer under the image limit must have.
The list of front-end files is the stub's own, as make-installer carries it by default.

Usage: write-in-image.py STUB PAYLOAD.7z SPLASH.7z IDENTITY_FILE OUTPUT.exe"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

from packing import front_end_list, image_limit, installer, names  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("stub", "payload", "splash", "identity_file", "output"):
        parser.add_argument(name)
    options = parser.parse_args()
    # make-installer's defaults, then the file's values, as make-installer takes them.
    defaults = argparse.ArgumentParser()
    installer.add_identity_options(defaults)
    identity = defaults.parse_args([])
    installer.read_identity_file(options.identity_file, identity)
    target = installer.Installer(options.stub, installer.identity_of(identity), identity.icon, options.output)
    listed = front_end_list.encode(names.read_front_end_files(names.FRONT_END_FILES_PATH))
    target.write(options.payload, options.splash, listed, image_limit.IN_IMAGE)


if __name__ == "__main__":
    main()
