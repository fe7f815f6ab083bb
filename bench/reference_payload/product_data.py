"""The product's data: fonts, icons, message catalogues, documentation, SDK headers, locale and
code-page tables found under /usr/share."""
import os

from .catalogues import LOCALES
from .file_set import MB, PRODUCT_DATA_BYTES

def files_under(roots, accept=lambda rel, name: True, recursive=True, skip_dirs=()):
    """Regular files below the roots, in sorted order, as (path, size, name, parent, key)."""
    found = []
    for root in roots:
        if not os.path.isdir(root):
            continue
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = sorted(d for d in dirnames if recursive and d not in skip_dirs)
            for name in sorted(filenames):
                path = os.path.join(dirpath, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                rel = os.path.relpath(path, root)
                size = os.path.getsize(path)
                if size > 0 and name.isascii() and accept(rel, name):
                    found.append((path, size, name, os.path.basename(dirpath), path))
    return found


def ext_in(*exts):
    return lambda rel, name: name.lower().endswith(exts)


def icons(size):
    return files_under(["/usr/share/icons"],
                       lambda rel, name: f"/{size}/" in f"/{rel}" and name.endswith(".png"))


LOCALE_SOURCES = {
    "de_DE": ["de", "de_CH"], "fr_FR": ["fr"], "nl_NL": ["nl"], "it_IT": ["it"],
    "es_ES": ["es", "es_ES", "es_AR"], "pt_BR": ["pt_BR", "pt"], "ja_JP": ["ja"], "tr_TR": ["tr"],
    "en_US": ["en_GB", "en", "en_US", "en_AU", "en_CA", "en@quot", "en@boldquot"], "ru_RU": ["ru"],
    "ko_KR": ["ko"], "zh_TW": ["zh_TW", "zh_Hant", "zh_HK"],
}


def product_data_groups():
    doc = "/usr/share/doc"
    groups = [
        ("app", 3, None, files_under(["/usr/share/common-licenses"], recursive=False)),
        ("app/resources", 12, 12 * MB,
         files_under(["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"], ext_in(".tlb", ".msstyles"))
         + files_under(["/usr/share/xml/iso-codes", "/usr/share/mime/packages", "/usr/share/misc"])),
        ("app/resources/fonts", 50, 25 * MB,
         files_under(["/usr/share/fonts", "/usr/share/wine/fonts", "/usr/share/fonts-droid-fallback"],
                     ext_in(".ttf", ".otf", ".ttc", ".pfb", ".afm"))),
        ("app/resources/icons", 3, None, files_under(["/usr/share/icons"], ext_in(".theme"))),
    ]
    for size in ("16x16", "24x24", "32x32", "48x48", "64x64"):
        groups.append((f"app/resources/icons/{size}", 28, None, icons(size)))
    groups += [
        ("app/resources/icons/scalable", 30, None, files_under(["/usr/share/icons"], ext_in(".svg"))),
        ("app/translations", 4, None,
         files_under(["/usr/share/i18n"], lambda rel, name: name == "SUPPORTED", recursive=False)
         + files_under(["/usr/share/locale"], lambda rel, name: name == "locale.alias", recursive=False)
         + files_under(["/usr/share/iso-codes/json"], lambda rel, name: name.startswith("iso_639"))),
    ]
    for locale in LOCALES:
        roots = [f"/usr/share/locale/{lang}/LC_MESSAGES" for lang in LOCALE_SOURCES[locale]]
        groups.append((f"app/translations/{locale}", 20, 3_500_000, files_under(roots, ext_in(".mo"))))
    groups += [
        ("app/doc", 40, 18 * MB, files_under([doc], ext_in(".gz"))),
        ("app/doc/licenses", 80, None, files_under([doc], lambda rel, name: name == "copyright")),
        ("app/doc/man", 40, None,
         files_under([f"/usr/share/man/man{s}" for s in "1358"], ext_in(".gz"))),
        ("app/sdk", 3, None, files_under(["/usr/share/mingw-w64/include/psdk_inc"], ext_in(".h"))),
        ("app/sdk/include", 200, 50 * MB, files_under(["/usr/share/mingw-w64/include"], ext_in(".h", ".idl", ".hpp"))),
        ("app/sdk/cmake", 40, None,
         files_under(sorted(os.path.join("/usr/share", d, "Modules") for d in os.listdir("/usr/share")
                            if d.startswith("cmake")), ext_in(".cmake"), recursive=False)),
        ("app/data", 45, 13 * MB, files_under(["/usr/share/i18n/locales", "/usr/share/i18n/charmaps"])),
        ("app/data/nls", 60, 9_500_000, files_under(["/usr/share/wine/nls"], ext_in(".nls"))),
        ("app/data/zoneinfo", 20, None,
         files_under(["/usr/share/zoneinfo"], lambda rel, name: "/" in rel and name[0].isupper(),
                     skip_dirs=("posix", "right"))),
    ]
    # Last, to bring the block to its size: manuals in HTML and plain text.
    balance = ("app/doc/manual", 80, None,
               files_under([doc], ext_in(".html", ".htm", ".txt", ".md", ".rst", ".pdf")))
    return groups, balance


def file_name_for(directory, item):
    path, size, name, parent, _ = item
    if directory == "app/doc/licenses":
        return f"{parent}.txt", None
    if directory == "app":
        return f"{name}.txt", None
    if directory == "app/data/zoneinfo":
        return f"{parent}-{name}", None
    return name, parent


def report_group(directory, got, total, candidates):
    if os.environ.get("MAKE_REFERENCE_PAYLOAD_VERBOSE") == "1":
        aim = f"{total:,d}" if total is not None else "any"
        print(f"    {directory:30} {len(got):4d} files {sum(i[1] for i in got):12,d} bytes, aim {aim}; "
              f"{len(candidates)} candidates")


# Fonts come from whichever font packages the machine has: Wine's own and the fallback fonts
# are recommendations that a minimal installation leaves out, and then only the DejaVu set is
# there. Such a machine gives the fonts it has, and the manuals make up the count of files.
FEWER_ALLOWED = {"app/resources/fonts": 20}


def build_product_data(trees, picker):
    groups, balance = product_data_groups()
    placed = 0
    missing = 0
    for directory, count, total, candidates in groups:
        got = picker.pick(directory, candidates, count, total, at_least=FEWER_ALLOWED.get(directory))
        missing += count - len(got)
        report_group(directory, got, total, candidates)
        for item in got:
            name, alt = file_name_for(directory, item)
            trees.add("product-data", directory, name, src=item[0], alt=alt)
            placed += item[1]
    directory, count, _, candidates = balance
    got = picker.pick(directory, candidates, count + missing, PRODUCT_DATA_BYTES - placed)
    report_group(directory, got, PRODUCT_DATA_BYTES - placed, candidates)
    for item in got:
        trees.add("product-data", directory, item[2], src=item[0], alt=item[3])

