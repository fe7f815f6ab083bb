"""Writes an installer: a copy of the stub carrying the payload and splash archives as raw-data
resources 1 and 2 (or the payload after the image's last section, resource 1 then the record
of payload_record.py), the version record and the icon group IDI_ICON1, all in US English beside
the stub's own manifest. make-installer and the build both write through write_installer, so
every bootstrapper the build makes is what make-installer writes.

Run as a program it is the build's step, with archives the build has already checked:
    python3 -m packing.installer --stub STUB --payload-archive PAYLOAD.7z --splash-archive SPLASH.7z
        [--payload-after-image] [--version V] [--company-name T] [--product-name T] [--file-description T]
        [--copyright T] [--original-filename T] [--icon ICO] [--identity-file FILE] OUTPUT.exe"""

import argparse
import os
import sys
import tempfile

from . import front_end_list as front_end_list_module
from . import identity as identity_module
from . import image_limit, pe_image, payload_record, resource_section, watched_packing

LANGUAGE = resource_section.ENGLISH_UNITED_STATES
PAYLOAD_RESOURCE = 1
SPLASH_RESOURCE = 2


class Refusal(Exception):
    """An input the installer cannot be written from; the text names the option."""


def _read(path, option):
    try:
        with open(path, "rb") as source:
            return source.read()
    except OSError as error:
        raise Refusal("%s: cannot read %s: %s" % (option, path, error.strerror))


def _archive(path, option, resource_id):
    try:
        size = os.path.getsize(path)
    except OSError as error:
        raise Refusal("%s: cannot read %s: %s" % (option, path, error.strerror))
    return resource_section.Resource(resource_section.RT_RCDATA, resource_id, LANGUAGE, path=path, size=size)


def check_identity(identity):
    """Refuses a version or a text that cannot go into the version record, naming its option."""
    try:
        identity_module.version_numbers(identity.version)
    except identity_module.BadValue as problem:
        raise Refusal("--version is %s" % problem)
    for option, value in (("--company-name", identity.company_name), ("--product-name", identity.product_name),
                          ("--file-description", identity.file_description), ("--copyright", identity.copyright),
                          ("--original-filename", identity.original_filename)):
        try:
            identity_module.check_text(value)
        except identity_module.BadValue as problem:
            raise Refusal("%s %s" % (option, problem))


def icon_resources(icon_path):
    """The icon group and images of an .ico file; None keeps the stub's own icon."""
    if icon_path is None:
        return None
    try:
        return identity_module.icon_resources(_read(icon_path, "--icon"), LANGUAGE)
    except identity_module.BadValue as problem:
        raise Refusal("--icon: %s: %s" % (icon_path, problem))


def read_stub(stub_path):
    """The stub's bytes, headers and resources, or a refusal naming --stub."""
    data = _read(stub_path, "--stub")
    try:
        image = pe_image.Image(data)
        resources = resource_section.read_resources(image.resource_bytes(data), image.resources.virtual_address)
    except (pe_image.BadStub, resource_section.MalformedSection) as problem:
        raise Refusal("--stub: %s is not a bootstrapper stub: %s" % (stub_path, problem))
    return data, image, resources


def is_executable(path):
    with open(path, "rb") as start:
        return start.read(2) == b"MZ"


class CarriedPayload:
    """What extract_payload found: where the payload is (FORM: image_limit.IN_IMAGE or
    AFTER_IMAGE; OFFSET in the file after the image, or None), its SIZE, the installer's
    SizeOfImage (IMAGE_BYTES), and the bytes of the list of front-end files it carries
    (FRONT_END_LIST; None when it carries none, and the bootstrapper uses the stub's)."""

    def __init__(self, form, offset, size, image_bytes, front_end_list):
        self.form = form
        self.offset = offset
        self.size = size
        self.image_bytes = image_bytes
        self.front_end_list = front_end_list


def extract_payload(installer_path, output):
    """Writes the payload archive an installer carries to OUTPUT, from either form; returns a
    CarriedPayload. Only the image is read into memory. Raises Refusal when it carries none."""
    with open(installer_path, "rb") as installer:
        end = pe_image.sections_end(installer.read(64 << 10))
        if end is None:
            raise Refusal("%s is not a Windows executable" % installer_path)
        installer.seek(0)
        data = installer.read(end)
        try:
            image = pe_image.Image(data)
            resources = resource_section.read_resources(image.resource_bytes(data), image.resources.virtual_address)
        except (pe_image.BadStub, resource_section.MalformedSection) as problem:
            raise Refusal("%s is not an installer: %s" % (installer_path, problem))
        payload = [r for r in resources if r.kind == resource_section.RT_RCDATA and r.name == PAYLOAD_RESOURCE]
        if not payload or not payload[0].size:
            raise Refusal("%s carries no payload: it is a stub" % installer_path)
        listed = [r.data for r in resources
                  if r.kind == resource_section.RT_RCDATA and r.name == front_end_list_module.RESOURCE_NAME]
        front_end_list = listed[0] if listed else None
        if not payload_record.is_record(payload[0].data):
            with open(output, "wb") as archive:
                archive.write(payload[0].data)
            return CarriedPayload(image_limit.IN_IMAGE, None, payload[0].size, image.size_of_image, front_end_list)
        placed = payload_record.unpack(payload[0].data)
        installer.seek(0, os.SEEK_END)
        if placed is None or placed[0] < end or placed[0] + placed[1] > installer.tell():
            raise Refusal("%s: its payload's record does not place an archive after the image" % installer_path)
        offset, size = placed
        installer.seek(offset)
        with open(output, "wb") as archive:
            left = size
            while left:
                chunk = installer.read(min(left, pe_image.COPY_CHUNK))
                if not chunk:
                    raise Refusal("%s ends inside its payload" % installer_path)
                archive.write(chunk)
                left -= len(chunk)
        return CarriedPayload(image_limit.AFTER_IMAGE, offset, size, image.size_of_image, front_end_list)


def check_output(output):
    """The output's absolute path; refused when it is empty, a folder or in no folder."""
    if not output or output.endswith(("/", os.sep)) or os.path.isdir(output):
        raise Refusal("the output path %r is not a file name: name the installer to write, e.g. setup.exe"
                      % output)
    folder = os.path.dirname(os.path.abspath(output))
    if not os.path.isdir(folder):
        raise Refusal("no such folder: %s" % folder)
    return os.path.abspath(output)


def ordinary_mode(path, created):
    """The mode a new file at PATH gets: that of the file there now, or CREATED as the user's
    umask lets it be."""
    try:
        return os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        return umask_mode(created)


def umask_mode(created):
    """CREATED as the user's umask lets it be."""
    umask = os.umask(0)
    os.umask(umask)
    return created & ~umask


class Installer:
    """Everything an installer is written from, checked: refusals come from the constructor,
    before anything is written."""

    def __init__(self, stub_path, identity, icon_path, output):
        self.output = check_output(output)
        self.stub, self.image, stub_resources = read_stub(stub_path)
        check_identity(identity)
        self.version_record = identity_module.version_record(identity)
        icon = icon_resources(icon_path)
        replaced = {resource_section.RT_VERSION}
        if icon is not None:
            replaced |= {resource_section.RT_ICON, resource_section.RT_GROUP_ICON}
        # The stub keeps what is its own (the manifest, its default icon); the archives and the
        # version record are always the installer's.
        self.kept = [r for r in stub_resources
                     if r.kind not in replaced
                     and not (r.kind == resource_section.RT_RCDATA
                              and r.name in (PAYLOAD_RESOURCE, SPLASH_RESOURCE, front_end_list_module.RESOURCE_NAME))]
        self.icon = icon or []

    def other_bytes(self, splash_archive, front_end_list=None):
        """What the installer holds beside the payload, for the size limits."""
        return (len(self.stub) + os.path.getsize(splash_archive)
                + (len(front_end_list) if front_end_list is not None else 0))

    def write(self, payload_archive, splash_archive, front_end_list=None, form=image_limit.IN_IMAGE, judge=None):
        """Writes the installer beside its final name and renames it over that name once it is
        complete, so an existing file is never left half written. FRONT_END_LIST, the list
        resource's bytes, goes in when given; without it the bootstrapper uses its own list.
        FORM is where the payload goes: in the image as raw-data resource 1, or after the image's
        last section with resource 1 the record that says where. JUDGE, when given, is called
        with the complete file's path before the rename, and may refuse it by raising."""
        after_image = None
        if form == image_limit.AFTER_IMAGE:
            payload = _archive(payload_archive, "payload", PAYLOAD_RESOURCE)
            record = resource_section.Resource(resource_section.RT_RCDATA, PAYLOAD_RESOURCE, LANGUAGE,
                                               payload_record.pack(0, payload.size))
            after_image = pe_image.AfterImage(payload.path, payload.size, record,
                                              lambda offset: payload_record.pack(offset, payload.size),
                                              payload_record.ALIGNMENT)
        else:
            record = _archive(payload_archive, "payload", PAYLOAD_RESOURCE)
        resources = self.kept + self.icon + [
            resource_section.Resource(resource_section.RT_VERSION, 1, LANGUAGE, self.version_record),
            record,
            _archive(splash_archive, "--splash", SPLASH_RESOURCE),
        ]
        if front_end_list is not None:
            resources.append(resource_section.Resource(resource_section.RT_RCDATA, front_end_list_module.RESOURCE_NAME,
                                                       LANGUAGE, front_end_list))
        folder = os.path.dirname(self.output)
        handle, partial = tempfile.mkstemp(prefix=".%s." % os.path.basename(self.output), dir=folder)
        os.close(handle)
        try:
            size = pe_image.write_with_resources(self.stub, self.image, resources, partial, after_image)
            # Made by mkstemp, the file allows its owner only; an installer is for everyone to run,
            # as the umask allows, and an existing one keeps the mode its owner gave it.
            os.chmod(partial, ordinary_mode(self.output, 0o777))
            if judge is not None:
                judge(partial)
            watched_packing.put_in_place(partial, self.output)
        except BaseException:
            os.unlink(partial)
            raise
        return size


    def write_within_limits(self, payload_archive, splash_archive, front_end_list=None, after_image=False,
                            parts=None):
        """Writes the installer in the form its real bytes allow, judged on the file as written
        and its SizeOfImage, never on a sum of its parts: the payload in the image while the
        whole file fits the image limit and AFTER_IMAGE is not asked for, after the image
        otherwise. Refuses an installer whose file passes the installer's limit. PARTS name what
        it holds beside the payload, for the refusal. Returns the size written."""
        image_bytes_limit = image_limit.largest_image_bytes()
        installer_bytes_limit = image_limit.largest_installer_bytes()
        payload_bytes = os.path.getsize(payload_archive)
        if parts is None:
            parts = [("the stub, the splash and the list", self.other_bytes(splash_archive, front_end_list))]
        # The sum tells the form where it is far from the limit; the file as written has the last word.
        fits_image = payload_bytes + self.other_bytes(splash_archive, front_end_list) <= image_bytes_limit
        form = image_limit.IN_IMAGE if fits_image and not after_image else image_limit.AFTER_IMAGE

        def judge(form):
            def check(path):
                file_bytes, image_bytes = os.path.getsize(path), pe_image.size_of_image(path)
                problem = image_limit.written_installer_problem(file_bytes, image_bytes, payload_bytes, parts,
                                                                installer_bytes_limit)
                if problem:
                    raise Refusal(problem)
                if not image_limit.written_image_fits(file_bytes, image_bytes, form, image_bytes_limit):
                    if form == image_limit.IN_IMAGE:
                        raise _PastTheImageLimit()
                    raise Refusal(image_limit.image_too_large_problem(image_bytes, image_bytes_limit))
            return check

        try:
            return self.write(payload_archive, splash_archive, front_end_list, form, judge(form))
        except _PastTheImageLimit:
            return self.write(payload_archive, splash_archive, front_end_list, image_limit.AFTER_IMAGE,
                              judge(image_limit.AFTER_IMAGE))


class _PastTheImageLimit(Exception):
    """The installer written with its payload in the image came out past the image limit."""


def add_identity_options(parser):
    """The version record's values and the icon, with the build's defaults."""
    parser.add_argument("--version", default=identity_module.DEFAULT_VERSION, metavar="A.B.C.D",
                        help="FileVersion and ProductVersion: four numbers, each at most 65535 (default %(default)s)")
    parser.add_argument("--company-name", default=identity_module.DEFAULT_COMPANY_NAME, metavar="TEXT",
                        help="CompanyName (default %(default)s)")
    parser.add_argument("--product-name", default=identity_module.DEFAULT_PRODUCT_NAME, metavar="TEXT",
                        help="ProductName (default %(default)s)")
    parser.add_argument("--file-description", default=identity_module.DEFAULT_FILE_DESCRIPTION, metavar="TEXT",
                        help="FileDescription, the name the shell shows (default %(default)s)")
    parser.add_argument("--copyright", default=identity_module.DEFAULT_COPYRIGHT, metavar="TEXT",
                        help="LegalCopyright (default: none)")
    parser.add_argument("--original-filename", default=identity_module.DEFAULT_ORIGINAL_FILENAME, metavar="NAME",
                        help="OriginalFilename, and InternalName without its extension (default %(default)s)")
    parser.add_argument("--icon", metavar="ICO",
                        help="the icon IDI_ICON1: an .ico with at least one 32-bit image (default: the stub's)")


def identity_of(options):
    return identity_module.Identity(options.version, options.company_name, options.product_name,
                                    options.file_description, options.copyright, options.original_filename)


# The keys of an identity file, one "Key=Value" line each in UTF-8, and the options they stand for.
IDENTITY_KEYS = {"FileVersion": "version", "CompanyName": "company_name", "ProductName": "product_name",
                 "FileDescription": "file_description", "LegalCopyright": "copyright",
                 "OriginalFilename": "original_filename", "Icon": "icon"}


def read_identity_file(path, options):
    """Sets the options an identity file gives: the build writes its BOOTSTRAPPER_* values into
    one, since a command line built by CMake would split a text at each semicolon."""
    # Bytes that are not UTF-8 become lone surrogates, as on the command line, for check_identity.
    # A byte-order mark and CR LF line ends, as Windows editors save the file, are taken off.
    with open(path, encoding="utf-8-sig", errors="surrogateescape") as lines:
        for line in lines:
            key, equals, value = line.rstrip("\r\n").partition("=")
            if equals and key in IDENTITY_KEYS:
                setattr(options, IDENTITY_KEYS[key], value if key != "Icon" or value else None)


def main(arguments=None):
    parser = argparse.ArgumentParser(prog="packing.installer", description=__doc__.split("\n\n")[0])
    parser.add_argument("--stub", required=True)
    parser.add_argument("--payload-archive", required=True)
    parser.add_argument("--splash-archive", required=True)
    parser.add_argument("--payload-after-image", action="store_true")
    add_identity_options(parser)
    parser.add_argument("--identity-file", metavar="FILE", help="the identity as Key=Value lines")
    parser.add_argument("output")
    options = parser.parse_args(arguments)
    if options.identity_file:
        read_identity_file(options.identity_file, options)
    try:
        target = Installer(options.stub, identity_of(options), options.icon, options.output)
        # The build's payload takes the route make-installer's would, decided in the same place.
        target.write_within_limits(options.payload_archive, options.splash_archive,
                                   after_image=options.payload_after_image)
    except image_limit.LimitSettingError as error:
        print("%s: %s" % (parser.prog, error), file=sys.stderr)
        return 1
    except Refusal as refusal:
        print("%s: %s" % (parser.prog, refusal), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
