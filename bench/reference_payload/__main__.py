"""Makes the reference payload: gathers the four folders in a work directory, packs them, checks
the archive and moves it to OUT.7z; with --folders DIR it also leaves the files in DIR/frontend
and DIR/product, ready for scripts/make-payload."""
import argparse
import os
import shutil
import sys
import tempfile
import time

from . import archive, catalogues, file_set, pe_files, product_data

FOLDERS = {"frontend": ("frontend-data", "frontend-exe"), "product": ("product-data", "product-exe")}


def gather(work):
    trees = file_set.Trees(os.path.join(work, "trees"))
    catalogues.build_front_end_data(trees)
    pe_pool = pe_files.strip_pool(os.path.join(work, "stripped"))
    used_pe = set()
    pe_files.build_front_end_exes(trees, pe_pool, used_pe)
    picker = file_set.Picker()
    pe_files.build_product_exes(trees, picker, pe_pool, used_pe)
    product_data.build_product_data(trees, picker)
    file_set.check_totals(trees)
    return trees.root


def leave_folders(trees_root, destination):
    """Moves each side's two groups into one folder of its own, replacing what was there."""
    for folder, groups in FOLDERS.items():
        target = os.path.join(destination, folder)
        shutil.rmtree(target, ignore_errors=True)
        for group in groups:
            source = os.path.join(trees_root, group)
            for dirpath, _, filenames in os.walk(source):
                relative = os.path.relpath(dirpath, source)
                os.makedirs(os.path.join(target, relative), exist_ok=True)
                for name in filenames:
                    shutil.move(os.path.join(dirpath, name), os.path.join(target, relative, name))
        archive.make_uniform(target)


def main():
    parser = argparse.ArgumentParser(prog="make-reference-payload")
    parser.add_argument("out", metavar="OUT.7z")
    parser.add_argument("--folders", metavar="DIR",
                        help="also leave the files in DIR/frontend and DIR/product")
    args = parser.parse_args()
    for tool in ("7zz", pe_files.STRIP):
        if shutil.which(tool) is None:
            sys.exit(f"make-reference-payload: {tool} not found (run scripts/setup)")

    out = os.path.abspath(args.out)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="reference-payload.", dir=os.environ.get("TMPDIR", "/tmp")) as work:
        print(f"make-reference-payload: gathering content in {work}", flush=True)
        trees_root = gather(work)
        archive.make_uniform(trees_root)
        packed = os.path.join(work, "payload.7z")
        archive.pack(trees_root, packed)
        archive.check(packed)
        if args.folders:
            leave_folders(trees_root, os.path.abspath(args.folders))
        shutil.move(packed, out)
    print(f"make-reference-payload: wrote {out} in {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main()
