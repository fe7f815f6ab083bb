"""The largest executable image the product makes, and the one check of a payload against it
that every packing tool and the build share.

Microsoft documents 2 GB as the most an executable image may take, and Windows loaders have
been measured failing on images from about 1.8 GB: an installer larger than that runs under
Wine and fails to start on a user's machine. The product stays well below the first failure
seen, at 1.5 GiB for the whole bootstrapper.exe; its payload must fit there beside the
bootstrapper's own code, resources and splash."""

import os

LARGEST_IMAGE_BYTES = 1536 << 20

# What the executable holds beside the payload, for the tools that meet the payload before the
# executable exists: the code and resources (245 KiB) and a splash archive, rounded up to
# leave room for a large splash.
RESERVED_BYTES = 16 << 20

# Lowers the limit, so that a test reaches it with a payload of a few kilobytes.
LIMIT_VARIABLE = "BOOTSTRAPPER_LARGEST_IMAGE_BYTES"


class LimitSettingError(Exception):
    pass


def largest_image_bytes(environment=None):
    """The limit in force: the product's own, or a lower one from LIMIT_VARIABLE."""
    value = (os.environ if environment is None else environment).get(LIMIT_VARIABLE, "")
    if not value:
        return LARGEST_IMAGE_BYTES
    if not value.isdigit() or not 0 < int(value) <= LARGEST_IMAGE_BYTES:
        raise LimitSettingError("%s=%s: give a whole number of bytes from 1 to %d, the product's limit"
                                % (LIMIT_VARIABLE, value, LARGEST_IMAGE_BYTES))
    return int(value)


def mebibytes(count):
    return "%.1f MiB" % (count / (1 << 20))


def oversize_problem(payload_bytes, other_bytes=RESERVED_BYTES, limit=None, complete=True):
    """Why an installer of payload_bytes of payload and other_bytes of the rest (the
    executable's code, resources and splash) would not load on Windows; None when it fits.
    complete is False for a payload still being packed, which only grows."""
    if limit is None:
        limit = largest_image_bytes()
    if payload_bytes + other_bytes <= limit:
        return None
    return ("the payload is %s%d bytes (%s): with the %d bytes the bootstrapper needs beside it, the installer"
            " would pass the largest image the product makes, %d bytes (%s), and Windows refuses to load"
            " executables near 2 GB. Ship the product beside the installer for the front-end to fetch, and"
            " keep only the front-end in the payload"
            % ("" if complete else "at least ", payload_bytes, mebibytes(payload_bytes), other_bytes, limit,
               mebibytes(limit)))


def readable(count):
    """COUNT bytes in the unit a product owner reads: GiB from 1 GiB on, MiB below."""
    if count >= 1 << 30:
        return "%.1f GiB" % (count / (1 << 30))
    return mebibytes(count)


def installer_oversize_problem(payload_bytes, parts, limit=None, complete=True):
    """Why an installer of payload_bytes of payload beside PARTS ((what, bytes) pairs: the stub,
    the splash, ...) would not load on Windows, in the installer's own sizes; None when it fits."""
    if limit is None:
        limit = largest_image_bytes()
    total = payload_bytes + sum(size for _, size in parts)
    if total <= limit:
        return None
    at_least = "" if complete else "at least "
    return ("the installer would be %s%d bytes (%s): the payload %s%d bytes, %s. Windows cannot load executables"
            " near 2 GB; the most this stub allows is %d bytes (%s). Ship the product beside the installer for"
            " the front-end to fetch, and keep only the front-end in the payload"
            % (at_least, total, readable(total), at_least, payload_bytes,
               ", ".join("%s %d bytes" % (what, size) for what, size in parts), limit, readable(limit)))


def written_installer_problem(file_bytes, image_bytes, payload_bytes, parts, limit=None):
    """Why the installer as written, FILE_BYTES on disk and IMAGE_BYTES in memory (its
    SizeOfImage), would not load on Windows; None when both fit. PARTS are what it holds beside
    the payload, as for installer_oversize_problem."""
    if limit is None:
        limit = largest_image_bytes()
    if max(file_bytes, image_bytes) <= limit:
        return None
    return ("the installer would be %d bytes (%s) on disk and %d bytes (%s) in memory, its SizeOfImage: the payload"
            " %d bytes, %s. Windows cannot load executables near 2 GB; the most this stub allows is %d bytes (%s)."
            " Ship the product beside the installer for the front-end to fetch, and keep only the front-end in the"
            " payload"
            % (file_bytes, readable(file_bytes), image_bytes, readable(image_bytes), payload_bytes,
               ", ".join("%s %d bytes" % (what, size) for what, size in parts), limit, readable(limit)))
