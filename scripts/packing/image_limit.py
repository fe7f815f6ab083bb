"""The largest executable image the product makes and the largest installer file, the tests'
settings that lower them, and the sentences of every refusal at them. Where a payload goes is
decided in one place, installer.Installer.write_within_limits, for make-installer and the
build alike; it judges the installer it wrote by these limits (written_image_fits,
written_installer_problem). make-payload and the build's check of a payload refuse early, by
these limits, a payload that could not fit even after the image.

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
# executable exists: the code and resources (under 300 KiB) and a splash archive, rounded up to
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


def written_image_fits(file_bytes, image_bytes, form, limit=None):
    """Whether an installer as written, FILE_BYTES on disk and IMAGE_BYTES in memory (its
    SizeOfImage), is an image Windows loads: in the image form the whole file is the image."""
    if limit is None:
        limit = largest_image_bytes()
    return (max(file_bytes, image_bytes) if form == IN_IMAGE else image_bytes) <= limit


def written_installer_problem(file_bytes, image_bytes, payload_bytes, parts, limit=None, made=False):
    """Why the installer as written, FILE_BYTES on disk and IMAGE_BYTES in memory (its
    SizeOfImage), could not start on Windows by its whole file's size; None when it fits. PARTS
    are what it holds beside the payload, as for installer_oversize_problem. MADE: an installer
    made before, which check-payload judges, rather than one about to be put in place."""
    if limit is None:
        limit = largest_installer_bytes()
    if file_bytes <= limit:
        return None
    return ("the installer %s %d bytes (%s) on disk and %d bytes (%s) in memory, its SizeOfImage: the payload"
            " %d bytes, %s. Windows does not start executables of 4 GiB or more; with room for a signature the most"
            " an installer may be is %d bytes (%s). %s"
            % ("is" if made else "would be", file_bytes, readable(file_bytes), image_bytes, readable(image_bytes),
               payload_bytes, ", ".join("%s %d bytes" % (what, size) for what, size in parts), limit,
               readable(limit), ADVICE))


def image_too_large_problem(image_bytes, limit=None, made=False):
    """Why an installer whose image alone, IMAGE_BYTES in memory, passes the image limit cannot
    load, even with its payload after the image; MADE as for written_installer_problem."""
    if limit is None:
        limit = largest_image_bytes()
    return ("the installer's image %s %d bytes (%s) in memory, its SizeOfImage, without the payload: Windows"
            " cannot load executables near 2 GB; the most this stub allows is %d bytes (%s)"
            % ("is" if made else "would be", image_bytes, readable(image_bytes), limit, readable(limit)))


def in_image_too_large_problem(file_bytes, image_bytes, limit=None):
    """Why an installer made before with its payload in the image, FILE_BYTES on disk and
    IMAGE_BYTES in memory, is an image Windows cannot load."""
    if limit is None:
        limit = largest_image_bytes()
    return ("the installer is %d bytes (%s) on disk and %d bytes (%s) in memory, its SizeOfImage, with its payload in"
            " the image: Windows cannot load executables near 2 GB; the most an image may be is %d bytes (%s). Make"
            " it again with make-installer, which puts a payload this large after the image"
            % (file_bytes, readable(file_bytes), image_bytes, readable(image_bytes), limit, readable(limit)))
