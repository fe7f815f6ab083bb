"""The executables: x86-64 PE files shipped by Wine and the MinGW-w64 runtime, stripped the way a
release build is (their own link time kept in the header), renamed where the front-end or the
product needs a particular name."""
import os
import struct
import subprocess
from concurrent.futures import ThreadPoolExecutor

from packing import start_imports
from packing.names import is_executable

from .file_set import FRONT_END_EXE_BYTES, FRONT_END_EXES, MB, PRODUCT_EXE_BYTES, file_digest

STRIP = "x86_64-w64-mingw32-strip"

# Release builds carry no debug sections, and Wine's PE files carry large ones.
PE_ROOTS = ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/x86_64-w64-mingw32/lib"]
PE_ROOTS += sorted(os.path.join("/usr/lib/gcc/x86_64-w64-mingw32", d)
                   for d in (os.listdir("/usr/lib/gcc/x86_64-w64-mingw32")
                             if os.path.isdir("/usr/lib/gcc/x86_64-w64-mingw32") else [])
                   if d.endswith("-posix"))


def pe_timestamp(path):
    """The link time of an x86-64 PE image, or None for anything else."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if len(head) < 0x40 or head[:2] != b"MZ":
        return None
    offset = struct.unpack_from("<I", head, 0x3C)[0]
    if offset + 26 > len(head) or head[offset:offset + 4] != b"PE\0\0":
        return None
    machine, = struct.unpack_from("<H", head, offset + 4)
    timestamp, = struct.unpack_from("<I", head, offset + 8)
    magic, = struct.unpack_from("<H", head, offset + 24)
    return timestamp if machine == 0x8664 and magic == 0x20B else None


def strip_pool(stripped_dir):
    sources = []
    for root in PE_ROOTS:
        if not os.path.isdir(root):
            continue
        for name in sorted(os.listdir(root)):
            path = os.path.join(root, name)
            if is_executable(name) and os.path.isfile(path) and not os.path.islink(path):
                sources.append(path)
    os.makedirs(stripped_dir)

    def strip(indexed):
        index, src = indexed
        timestamp = pe_timestamp(src)
        if timestamp is None:
            return None
        dst = os.path.join(stripped_dir, f"{index:04d}-{os.path.basename(src)}")
        # strip stamps the header with the current time unless SOURCE_DATE_EPOCH says otherwise.
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(timestamp))
        result = subprocess.run([STRIP, "--strip-all", "-o", dst, src], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if result.returncode != 0 or pe_timestamp(dst) is None:
            return None
        return (dst, os.path.getsize(dst), os.path.basename(src), src)

    with ThreadPoolExecutor(max_workers=2) as pool:
        stripped = [s for s in pool.map(strip, enumerate(sources)) if s]
    pool_items = []
    seen = set()
    for path, size, name, src in stripped:
        digest = file_digest(path)
        if digest not in seen:
            seen.add(digest)
            pool_items.append((path, size, name, src))
    return pool_items


# Sizes the front-end's executables have in a typical release build; the available PE files are
# matched to them and the whole set is scaled to the shipped block size.
def front_end_exe_target(name):
    known = {
        "concrt140.dll": 322, "msvcp140.dll": 566, "msvcp140_1.dll": 35, "msvcp140_2.dll": 268,
        "msvcp140_atomic_wait.dll": 56, "msvcp140_codecvt_ids.dll": 32, "vccorlib140.dll": 350,
        "vcruntime140.dll": 109, "vcruntime140_1.dll": 49, "vcomp140.dll": 193, "ucrtbase.dll": 1100,
        "api-ms-win-crt-private-l1-1-0.dll": 70,
        "OrvixDyLib.dll": 48, "OrvixFilesystem.dll": 210, "OrvixPointer.dll": 36, "OrvixHash.dll": 92,
        "OrvixString.dll": 260, "OrvixAppLocations.dll": 74, "OrvixException.dll": 58, "OrvixOS.dll": 180,
        "OrvixVersion.dll": 44, "OrvixDataStore.dll": 390, "OrvixIO.dll": 150, "OrvixTime.dll": 96,
        "OrvixLogging.dll": 230,
        "boost_filesystem-mt-x64.dll": 140, "boost_system-mt-x64.dll": 22, "boost_thread-mt-x64.dll": 115,
        "boost_chrono-mt-x64.dll": 45, "boost_date_time-mt-x64.dll": 24, "glog.dll": 175,
        "KavrinUtil.dll": 1150, "KavrinUi.dll": 2300, "KavrinDownloadManager.dll": 640,
        "BreloxWidget.dll": 980, "Tavrel.dll": 540, "Quorfin.dll": 1800, "Selvack_64.dll": 760,
        "Mirdane.dll": 420,
        "Qt5Widgets.dll": 5480, "Qt5Gui.dll": 6640, "Qt5Core.dll": 6050, "Qt5WinExtras.dll": 290,
        "Qt5Network.dll": 1350, "platforms/qwindows.dll": 1420, "InstallerGUI.exe": 4200,
    }
    if name in known:
        return known[name] * 1024
    if name.startswith("api-ms-win-core-"):
        return 12 * 1024
    if name.startswith("api-ms-win-crt-"):
        return 18 * 1024
    raise KeyError(name)


def starts_within(path, own_names, windows_dlls):
    """Whether every DLL the PE file at PATH imports at start is Windows' own or one of
    OWN_NAMES (lowercased base names): make-payload refuses a front-end that imports anything
    else, as Windows would not start it."""
    try:
        with open(path, "rb") as f:
            at_start, _ = start_imports.imported_dlls(f.read())
    except Exception:
        return False
    return all(name.lower() in own_names or start_imports.is_windows_dll(name, windows_dlls) for name in at_start)


def build_front_end_exes(trees, pe_pool, used):
    targets = {n: front_end_exe_target(n) for n in FRONT_END_EXES}
    # Only files that a front-end could load: their imports at start are Windows' own or the
    # front-end's own files.
    own_names = {os.path.basename(n).lower() for n in FRONT_END_EXES}
    windows_dlls = start_imports.read_windows_dlls()
    pe_pool = [item for item in pe_pool if starts_within(item[0], own_names, windows_dlls)]
    by_name = {}
    for item in pe_pool:
        by_name.setdefault(item[2].lower(), item)
    # Where the pool has a library of the same name (the C++ runtime, ucrtbase), it is the one.
    same_name = {n: by_name[os.path.basename(n).lower()] for n in FRONT_END_EXES
                 if os.path.basename(n).lower() in by_name}
    used.update(item[0] for item in same_name.values())
    remaining_bytes, remaining_target = FRONT_END_EXE_BYTES, sum(targets.values())
    for name in sorted(FRONT_END_EXES, key=lambda n: (-targets[n], n)):
        want = targets[name] * remaining_bytes / remaining_target
        choice = same_name.get(name)
        if choice is None:
            choice = min((p for p in pe_pool if p[0] not in used), key=lambda p: (abs(p[1] - want), p[2]))
            used.add(choice[0])
        directory, _, base = name.rpartition("/")
        trees.add("frontend-exe", directory, base, src=choice[0])
        remaining_bytes -= choice[1]
        remaining_target -= targets[name]



# The product's executables: some under the names a Qt application ships, the rest under the
# names they came with.
PRODUCT_EXE_GROUPS = [
    ("app", ["Brelox.exe", "BreloxLauncher.exe", "Uninstall.exe"], 0, 6 * MB, True),
    ("app/bin/platforms", ["qwindows.dll", "qminimal.dll", "qoffscreen.dll"], 0, 2 * MB, False),
    ("app/bin/imageformats", ["qgif.dll", "qicns.dll", "qico.dll", "qjpeg.dll", "qsvg.dll", "qtga.dll",
                              "qtiff.dll", "qwbmp.dll", "qwebp.dll"], 0, 2 * MB, False),
    ("app/bin/iconengines", ["qsvgicon.dll"], 0, 60_000, False),
    ("app/bin/styles", ["qwindowsvistastyle.dll"], 0, 150_000, False),
    ("app/bin/sqldrivers", ["qsqlite.dll", "qsqlodbc.dll", "qsqlpsql.dll"], 0, 1_600_000, False),
    ("app/bin/printsupport", ["windowsprintersupport.dll"], 0, 80_000, False),
    ("app/bin/bearer", ["qgenericbearer.dll"], 0, 60_000, False),
    ("app/plugins", [], 4, 800_000, False),
    ("app/plugins/codecs", [], 14, 3 * MB, False),
    ("app/plugins/importers", [], 14, 3 * MB, False),
    ("app/plugins/exporters", [], 14, 3 * MB, False),
    ("app/tools", [], 16, 5 * MB, True),
]
PRODUCT_BIN = ("app/bin", ["Qt5Core.dll", "Qt5Gui.dll", "Qt5Widgets.dll", "Qt5Network.dll", "Qt5Svg.dll",
                           "Qt5Xml.dll", "Qt5Sql.dll", "Qt5PrintSupport.dll", "Qt5WinExtras.dll",
                           "BreloxCore.dll", "BreloxUi.dll", "BreloxEngine.dll"], 104, None, False)


def build_product_exes(trees, picker, pe_pool, used):
    placed = 0
    for directory, names, anonymous, total, exe_only in PRODUCT_EXE_GROUPS + [PRODUCT_BIN]:
        if total is None:
            total = PRODUCT_EXE_BYTES - placed
        candidates = [(p, s, n, "", src) for p, s, n, src in pe_pool
                      if p not in used and (not exe_only or n.lower().endswith(".exe"))]
        for i, item in enumerate(picker.pick(directory, candidates, len(names) + anonymous, total)):
            used.add(item[0])
            trees.add("product-exe", directory, names[i] if i < len(names) else item[2], src=item[0])
            placed += item[1]

