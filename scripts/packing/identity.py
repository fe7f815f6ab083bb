"""The product's identity in an installer: the version record (VS_VERSIONINFO) and the icon
group IDI_ICON1 (GRPICONDIR with its RT_ICON images), each built from its documented
structure, and the checks of the values that go into them."""

import struct
import sys

from . import resource_section

DEFAULT_VERSION = "1.3.0.0"
DEFAULT_COMPANY_NAME = "Brelox"
DEFAULT_PRODUCT_NAME = "Brelox Installer"
DEFAULT_FILE_DESCRIPTION = "Brelox Installer"
DEFAULT_COPYRIGHT = ""
DEFAULT_ORIGINAL_FILENAME = "bootstrapper.exe"
ICON_GROUP_NAME = "IDI_ICON1"
# "040904B0": the string table of US English in UTF-16, the one Translation names.
_STRING_TABLE = "%04X%04X" % (resource_section.ENGLISH_UNITED_STATES, 1200)

_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class BadValue(Exception):
    """A value that cannot go into the installer; the text says why."""


def version_numbers(version):
    """The four numbers of "a.b.c.d", each at most 65535; leading zeros are dropped."""
    parts = version.split(".")
    if len(parts) != 4 or not all(part and part.isascii() and part.isdigit() for part in parts):
        raise BadValue("\"%s\": it must be four numbers separated by dots, like 1.3.0.0" % version)
    numbers = [int(part) for part in parts]
    if any(number > 65535 for number in numbers):
        raise BadValue("\"%s\": each of its numbers must be at most 65535" % version)
    return numbers


# The UTF-16 units one text of the version record may hold. Every length in the record is a
# 16-bit count of bytes, the record's own included: seven texts of this length (the file name
# counts twice, as OriginalFilename and InternalName) still fit with room to spare.
MAX_TEXT_UNITS = 4096


def check_text(text):
    """A text of the version record: one line of valid Unicode, without control characters, at
    most MAX_TEXT_UNITS UTF-16 units long."""
    # Bytes that are not UTF-8 reach Python's arguments as lone surrogates ("surrogateescape"):
    # no UTF-16 text can hold them.
    if any(0xD800 <= ord(character) <= 0xDFFF for character in text):
        raise BadValue("is not valid UTF-8 text")
    if any(ord(character) < 32 or ord(character) == 127 for character in text):
        raise BadValue("holds a control character (a line break, a tab): it must be one line of text")
    units = len(text.encode("utf-16-le")) // 2
    if units > MAX_TEXT_UNITS:
        raise BadValue("is too long: %d UTF-16 units, a text of the version record holds at most %d"
                       % (units, MAX_TEXT_UNITS))
    return text


class Identity:
    """The version record's values; InternalName is OriginalFilename without its extension."""

    def __init__(self, version=DEFAULT_VERSION, company_name=DEFAULT_COMPANY_NAME,
                 product_name=DEFAULT_PRODUCT_NAME, file_description=DEFAULT_FILE_DESCRIPTION,
                 copyright=DEFAULT_COPYRIGHT, original_filename=DEFAULT_ORIGINAL_FILENAME):
        self.version = version
        self.company_name = company_name
        self.product_name = product_name
        self.file_description = file_description
        self.copyright = copyright
        self.original_filename = original_filename

    def strings(self):
        """The StringFileInfo values in the order the record holds them; an empty copyright is
        left out."""
        stem, dot, _ = self.original_filename.rpartition(".")
        values = [("CompanyName", self.company_name),
                  ("FileDescription", self.file_description),
                  ("FileVersion", self.version),
                  ("InternalName", stem if dot else self.original_filename),
                  ("LegalCopyright", self.copyright),
                  ("OriginalFilename", self.original_filename),
                  ("ProductName", self.product_name),
                  ("ProductVersion", self.version)]
        return [(key, value) for key, value in values if not (key == "LegalCopyright" and value == "")]


def _utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def _pad4(data):
    return data + bytes(-len(data) % 4)


def _version_node(key, value=b"", value_length=0, text=False, children=()):
    """One node of the version record: wLength, wValueLength, wType, the key, padding to 32
    bits, the value, then each child on a 32-bit boundary. wLength counts everything but the
    padding after the last child; wValueLength counts UTF-16 units for a text, else bytes."""
    node = _pad4(struct.pack("<HHH", 0, value_length, 1 if text else 0) + _utf16z(key)) + value
    for child in children:
        node = _pad4(node) + child
    return struct.pack("<H", len(node)) + node[2:]


def _fixed_file_info(numbers):
    high = numbers[0] << 16 | numbers[1]
    low = numbers[2] << 16 | numbers[3]
    # VS_FFI_FILEFLAGSMASK, no flags, VOS_NT_WINDOWS32, VFT_APP, no subtype, no date.
    return struct.pack("<13I", 0xFEEF04BD, 0x00010000, high, low, high, low,
                       0x3F, 0, 0x00040004, 1, 0, 0, 0)


def version_record(identity):
    """The bytes of RT_VERSION 1: VS_VERSIONINFO with VS_FIXEDFILEINFO, one US English string
    table and the Translation that names it."""
    fixed = _fixed_file_info(version_numbers(identity.version))
    strings = [_version_node(key, _utf16z(value), len(value.encode("utf-16-le")) // 2 + 1,
                             text=True)
               for key, value in identity.strings()]
    string_file_info = _version_node("StringFileInfo", text=True,
                                     children=[_version_node(_STRING_TABLE, text=True, children=strings)])
    translation = struct.pack("<HH", resource_section.ENGLISH_UNITED_STATES, 1200)
    var_file_info = _version_node("VarFileInfo", text=True,
                                  children=[_version_node("Translation", translation, len(translation))])
    return _version_node("VS_VERSION_INFO", fixed, len(fixed), children=[string_file_info, var_file_info])


def _image_bits(image):
    """Bits per pixel of one image of an icon file, or None when it is neither a PNG nor a
    bitmap. A PNG tells by its IHDR, a bitmap by its header; the directory's own bit count is
    not trusted, since many tools leave it 0."""
    if image.startswith(_PNG_SIGNATURE):
        if len(image) < 33 or image[12:16] != b"IHDR":
            return None
        depth, colour_type = image[24], image[25]
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour_type)
        return depth * channels if channels else None
    if len(image) >= 40 and struct.unpack_from("<I", image, 0)[0] == 40:
        return struct.unpack_from("<H", image, 14)[0]
    return None


def icon_images(data):
    """An .ico file's images as (its 16-byte ICONDIRENTRY, the image's bytes), in file order.
    Raises BadValue when the file is not an icon or has no 32-bit image, the kind the shell
    draws with soft edges at every size."""
    if len(data) < 6:
        raise BadValue("not an icon file: shorter than an icon header")
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise BadValue("not an icon file (.ico): its header is not an icon's")
    if count == 0:
        raise BadValue("the icon holds no images")
    if len(data) < 6 + 16 * count:
        raise BadValue("not an icon file: its directory of %d images is cut short" % count)
    images = []
    for index in range(count):
        entry = data[6 + 16 * index:6 + 16 * (index + 1)]
        size, offset = struct.unpack_from("<II", entry, 8)
        if size == 0 or offset + size > len(data):
            raise BadValue("not an icon file: image %d lies outside the file" % (index + 1))
        images.append((entry, data[offset:offset + size]))
    bits = []
    for index, (_, image) in enumerate(images):
        found = _image_bits(image)
        if found is None:
            raise BadValue("not an icon file: image %d is neither a PNG nor a bitmap" % (index + 1))
        bits.append(found)
    if 32 not in bits:
        raise BadValue("the icon has no 32-bit image (its images have %s bits per pixel)"
                       % ", ".join(str(b) for b in sorted(set(bits))))
    return images


def icon_resources(data, language):
    """The icon group IDI_ICON1 and its RT_ICON images 1..N from an .ico file's bytes. The group
    is GRPICONDIR: three words, then per image the ICONDIRENTRY's first 12 bytes (size, colours,
    planes, bit count, byte count) and the image's resource id in place of its file offset."""
    images = icon_images(data)
    group = struct.pack("<HHH", 0, 1, len(images))
    resources = []
    for number, (entry, image) in enumerate(images, 1):
        group += entry[:12] + struct.pack("<H", number)
        resources.append(resource_section.Resource(resource_section.RT_ICON, number, language, image))
    resources.append(resource_section.Resource(resource_section.RT_GROUP_ICON, ICON_GROUP_NAME, language, group))
    return resources


def main(arguments):
    """python3 -m packing.identity icon FILE.ico: checks an icon for the build; prints what is
    wrong on standard error and exits 1."""
    if len(arguments) != 2 or arguments[0] != "icon":
        sys.exit("usage: python3 -m packing.identity icon FILE.ico")
    try:
        with open(arguments[1], "rb") as icon:
            data = icon.read()
    except OSError as error:
        sys.exit("cannot read %s: %s" % (arguments[1], error.strerror))
    try:
        icon_images(data)
    except BadValue as problem:
        sys.exit("%s: %s" % (arguments[1], problem))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
