"""The largest executable image the product makes and the largest installer file, and the one
decision that every packing tool and the build share: where the payload goes, or why it cannot.

Microsoft documents 2 GB as the most an executable image may take, and Windows loaders have
been measured failing on images from about 1.8 GB: an installer larger than that runs under
Wine and fails to start on a user's machine. The product stays well below the first failure
seen, at 1.5 GiB for the whole bootstrapper.exe; its payload must fit there beside the
bootstrapper's own code, resources and splash.

A payload that would pass the image limit goes after the image's last section instead, where
the loader maps nothing: then the file is the limit. Windows refuses to start an executable
of 4 GiB or more ("not a valid Win32 application"), and a signature goes after the payload, so
the whole installer stays SIGNATURE_ROOM below 4 GiB."""

import os

LARGEST_IMAGE_BYTES = 1536 << 20

# What the executable holds beside the payload, for the tools that meet the payload before the
# executable exists: the code and resources (245 KiB) and a splash archive, rounded up to
# leave room for a large splash.
RESERVED_BYTES = 16 << 20

# Lowers the limit, so that a test reaches it with a payload of a few kilobytes.
LIMIT_VARIABLE = "BOOTSTRAPPER_LARGEST_IMAGE_BYTES"

# Room left for the Authenticode signature that goes after everything else: a certificate
# chain with a timestamp takes some tens of kilobytes, a second signature as much again.
SIGNATURE_ROOM = 1 << 20
LARGEST_INSTALLER_BYTES = (4 << 30) - SIGNATURE_ROOM
# Lowers the installer's limit as LIMIT_VARIABLE lowers the image's.
INSTALLER_LIMIT_VARIABLE = "BOOTSTRAPPER_LARGEST_INSTALLER_BYTES"
# What the payload after the image adds beside its own bytes: the record in the image and the
# padding up to the archive's page.
AFTER_IMAGE_OVERHEAD = 4096 + 32

# Where a payload goes: in the image as raw-data resource 1, or after the image's last section.
IN_IMAGE = "in-image"
AFTER_IMAGE = "after-image"


class LimitSettingError(Exception):
    pass


def _limit(variable, product_limit, environment):
    value = (os.environ if environment is None else environment).get(variable, "")
    if not value:
        return product_limit
    if not value.isdigit() or not 0 < int(value) <= product_limit:
        raise LimitSettingError("%s=%s: give a whole number of bytes from 1 to %d, the product's limit"
                                % (variable, value, product_limit))
    return int(value)


def largest_image_bytes(environment=None):
    """The limit in force: the product's own, or a lower one from LIMIT_VARIABLE."""
    return _limit(LIMIT_VARIABLE, LARGEST_IMAGE_BYTES, environment)


def largest_installer_bytes(environment=None):
    """The whole file's limit in force: the product's own, or a lower one from
    INSTALLER_LIMIT_VARIABLE."""
    return _limit(INSTALLER_LIMIT_VARIABLE, LARGEST_INSTALLER_BYTES, environment)


def mebibytes(count):
    return "%.1f MiB" % (count / (1 << 20))


ADVICE = ("Ship the product beside the installer for the front-end to fetch, and keep only the front-end in"
          " the payload (README: \"The largest installer\")")


def oversize_problem(payload_bytes, other_bytes=RESERVED_BYTES, limit=None, complete=True):
    """Why an installer of payload_bytes of payload and other_bytes of the rest (the
    executable's code, resources and splash) could not start on Windows; None when it fits,
    in the image or after it. complete is False for a payload still being packed, which only
    grows."""
    if limit is None:
        limit = largest_installer_bytes()
    if payload_bytes + other_bytes + AFTER_IMAGE_OVERHEAD <= limit:
        return None
    return ("the payload is %s%d bytes (%s): with the %d bytes the bootstrapper needs beside it, the installer"
            " would pass the largest installer the product makes, %d bytes (%s), 4 GiB less room for a"
            " signature: Windows does not start executables of 4 GiB or more. %s"
            % ("" if complete else "at least ", payload_bytes, readable(payload_bytes), other_bytes, limit,
               readable(limit), ADVICE))


def readable(count):
    """COUNT bytes in the unit a product owner reads: GiB from 1 GiB on, MiB below."""
    if count >= 1 << 30:
        return "%.1f GiB" % (count / (1 << 30))
    return mebibytes(count)


def installer_oversize_problem(payload_bytes, parts, limit=None, complete=True):
    """Why an installer of payload_bytes of payload beside PARTS ((what, bytes) pairs: the stub,
    the splash, ...) could not start on Windows, in the installer's own sizes; None when it fits,
    in the image or after it. LIMIT is the whole file's."""
    if limit is None:
        limit = largest_installer_bytes()
    total = payload_bytes + sum(size for _, size in parts) + AFTER_IMAGE_OVERHEAD
    if total <= limit:
        return None
    at_least = "" if complete else "at least "
    return ("the installer would be %s%d bytes (%s): the payload %s%d bytes, %s. Windows does not start"
            " executables of 4 GiB or more; with room for a signature the most an installer may be is %d bytes"
            " (%s). %s"
            % (at_least, total, readable(total), at_least, payload_bytes,
               ", ".join("%s %d bytes" % (what, size) for what, size in parts), limit, readable(limit), ADVICE))


def payload_form(payload_bytes, other_bytes, after_image=False, image_limit=None, installer_limit=None):
    """(where the payload goes, why it cannot): IN_IMAGE while the whole installer of
    payload_bytes of payload beside other_bytes fits the image limit and after_image is not
    asked for, AFTER_IMAGE otherwise; (None, problem) past the installer's limit. The one place
    that decides, for make-installer and the build alike."""
    if installer_limit is None:
        installer_limit = largest_installer_bytes()
    if image_limit is None:
        image_limit = largest_image_bytes()
    problem = oversize_problem(payload_bytes, other_bytes, installer_limit)
    if problem:
        return None, problem
    if after_image or payload_bytes + other_bytes > image_limit:
        return AFTER_IMAGE, None
    return IN_IMAGE, None
