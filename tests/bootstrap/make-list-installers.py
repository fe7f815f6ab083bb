"""Installers whose list of front-end files is the test's own, written with the product's
installer writer from one stub, payload and splash: one list that names other files than the
compiled list, and a table of damaged lists.

Usage: make-list-installers.py SCRIPTS_DIR STUB PAYLOAD SPLASH OUTDIR"""

import os
import sys

sys.path.insert(0, sys.argv[1])
from packing import front_end_list, identity, installer  # noqa: E402


def listed(*names, count=None):
    header = "FRONTENDFILES 1 %d\n" % (len(names) if count is None else count)
    return (header + "".join(name + "\n" for name in names)).encode("utf-16-le")


whole = listed("InstallerGUI.exe", "settings.ini", "unlisted.dll")
assert whole == front_end_list.encode(["InstallerGUI.exe", "settings.ini", "unlisted.dll"])
CASES = {
    # A product file of the payload that the compiled list leaves packed, and no platforms/.
    "own": whole,
    "empty": b"",
    "no-names": listed(count=0),
    "cut-short": whole[:-6],
    "parent-folder": listed("InstallerGUI.exe", "../outside.dll"),
    "drive": listed("InstallerGUI.exe", "C:\\Windows\\outside.dll"),
    "device": listed("InstallerGUI.exe", "platforms/aux.dll"),
    "too-long": listed("InstallerGUI.exe", "d/" * 129 + "x.dll"),
}


def main():
    _, _, stub, payload, splash, out = sys.argv
    for case, data in CASES.items():
        installer.Installer(stub, identity.Identity(), None, os.path.join(out, "list-%s.exe" % case)).write(
            payload, splash, data)


main()
