"""Runs make-installer or make-payload as its command does, and sends the run a SIGTERM of its
own at one moment of its writing, so that the stop test reaches moments too short to hit from
outside:
    stop-at-moment.py COMMAND MOMENT ARGUMENTS...
COMMAND is make-installer or make-payload; MOMENT one of
    payload-renamed   make-installer's payload has just been renamed into its work folder
    installer-written the installer's bytes are written, not yet renamed to the output's name
    output-renamed    the run's output has just been renamed into place
The last argument is the output. Before the signal a line on standard error says it is sent,
so a run that never reached the moment is told from one that ignored the signal."""

import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "scripts"))

from packing import make_installer, make_payload, pe_image, watched_packing  # noqa: E402

MOMENTS = ("payload-renamed", "installer-written", "output-renamed")


def stop(moment):
    print("stop-at-moment: SIGTERM at %s" % moment, file=sys.stderr, flush=True)
    os.kill(os.getpid(), signal.SIGTERM)


def main():
    command, moment, arguments = sys.argv[1], sys.argv[2], sys.argv[3:]
    if command not in ("make-installer", "make-payload") or moment not in MOMENTS or not arguments:
        sys.exit(__doc__)
    output = os.path.realpath(arguments[-1])
    put_in_place = watched_packing.put_in_place
    write_with_resources = pe_image.write_with_resources

    def renamed(partial, destination, *more, **named):
        result = put_in_place(partial, destination, *more, **named)
        is_output = os.path.realpath(destination) == output
        if moment == ("output-renamed" if is_output else "payload-renamed"):
            stop(moment)
        return result

    def written(*given, **named):
        result = write_with_resources(*given, **named)
        if moment == "installer-written":
            stop(moment)
        return result

    watched_packing.put_in_place = renamed
    pe_image.write_with_resources = written
    sys.exit((make_installer.main if command == "make-installer" else make_payload.main)(arguments))


main()
