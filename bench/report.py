#!/usr/bin/env python3
"""Prints bench/run's table from the figures it collected.

Each line of the results file is "ROUND CONTENDER key=value ...", round 0 being the warm-up,
which is left out. Times are seconds from the driver's CreateProcessW (7zz: from its start in
the shell), memory is in bytes.
"""
import argparse
import os
import statistics
import struct
import sys

MiB = 1024 * 1024
LARGEST_DECODED_BLOCK = 35_697_944
RT_ICON, RT_RCDATA = 3, 10


def parse(path):
    runs = {}
    for line in open(path, newline="\n"):
        fields = line.split()
        if len(fields) < 3 or fields[0] == "0":
            continue
        values = dict(field.split("=", 1) for field in fields[2:])
        runs.setdefault(fields[1], []).append({key: float(value) for key, value in values.items()})
    return runs


class Figures:
    def __init__(self, runs):
        self.runs = runs

    def values(self, contender, key):
        return [run[key] for run in self.runs.get(contender, []) if key in run]

    def median(self, contender, key):
        values = self.values(contender, key)
        return statistics.median(values) if values else float("nan")

    def spread(self, contender, key, scale=1.0, digits=3):
        values = self.values(contender, key)
        if not values:
            return "n/a"
        return (f"{statistics.median(values) * scale:.{digits}f} "
                f"({min(values) * scale:.{digits}f}–{max(values) * scale:.{digits}f})")


def pe_layout(path):
    """The raw size of each section and the size of each resource, by (type, id)."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    rsrc_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
    sections, base = {}, None
    for index in range(count):
        name, virtual_size, address, raw_size, raw_pointer = struct.unpack_from(
            "<8sIIII", data, optional + optional_size + 40 * index)
        sections[name.rstrip(b"\0").decode()] = raw_size
        if address <= rsrc_rva < address + max(virtual_size, raw_size):
            base = raw_pointer + (rsrc_rva - address)
    resources = {}
    if base is None:
        return sections, resources

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, base + offset + 12)
        for index in range(named + ids):
            yield struct.unpack_from("<II", data, base + offset + 16 + 8 * index)

    for type_id, type_target in entries(0):
        for name_id, name_target in entries(type_target & 0x7FFFFFFF):
            for _, language_target in entries(name_target & 0x7FFFFFFF):
                size = struct.unpack_from("<I", data, base + language_target + 4)[0]
                resources[(type_id, name_id)] = resources.get((type_id, name_id), 0) + size
    return sections, resources


def verdict(met):
    return "met" if met else "MISSED"


def main():
    parser = argparse.ArgumentParser()
    for option in ("results", "date", "load", "load-after", "wine", "bootstrapper", "payload", "sfx-stub"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    f = Figures(parse(args.results))

    a = f.median("A_splash", "start")
    a_silent = f.median("A_silent", "start")
    b = f.median("B_floor", "start")
    sfx = f.median("C_sfx", "start")
    counted = len(f.values("A_splash", "start"))

    out = []
    out.append(f"Brelox bootstrapper benchmark, {args.date}")
    out.append(f"machine: 2 cores, {args.wine} on Debian 12, Xvfb; "
               f"load average {args.load} before, {args.load_after} after")
    out.append(f"payload: the reference payload with the stand-in front-end, "
               f"{os.path.getsize(args.payload):,} bytes, 1,425 files; the front-end's 135 files in two "
               f"blocks of their own, 37,685,279 bytes to decode")
    out.append(f"median (min–max) of {counted} runs per contender after one warm-up round, the contenders "
               f"alternating; seconds from the driver's CreateProcessW")
    out.append("")

    width = 66

    def row(label, contender, key, ratios=True):
        text = f"{label:{width}} {f.spread(contender, key):>22}"
        if ratios:
            value = f.median(contender, key)
            text += f"   {a / value:6.2f}   {a_silent / value:6.2f}"
        return text

    out.append(f"{'to the front-end (stand-in InstallerGUI.exe / setup.exe started)':{width}} "
               f"{'s':>22}   {'A/x':>6}   {'A/S/x':>6}")
    out.append(row("A   bootstrapper.exe, splash shown", "A_splash", "start", False))
    out.append(row("A/S bootstrapper.exe /S", "A_silent", "start", False))
    out.append(row("B   floor: one write, LZMA SDK, 135 files, CreateProcessW", "B_floor", "start"))
    out.append(row("C   7-Zip SFX module (LZMA SDK SfxSetup), all 1,425 files", "C_sfx", "start"))
    out.append(row("C   7zz x of the 135 files, natively on Linux (until it ends)", "C_7zz", "end"))
    out.append(row("C   LZMA SDK 7zdec x, all 1,425 files, Wine (until it ends)", "C_7zdec", "end"))
    out.append("")
    out.append("A and B have their resource section moved to a page boundary after the link, which Wine "
               "maps instead of copying; as the linker leaves it:")
    out.append(row("B-  floor, resources at a 512-byte file offset", "B_floor_unaligned", "start", False))
    out.append("")
    phases = (("entered", "entered"), ("payload written", "exported"), ("opened", "opened"),
              ("135 files written", "extracted"), ("front-end started", "start"))
    for contender, label in (("B_floor", "B "), ("B_floor_unaligned", "B-")):
        out.append(f"{label} phases (medians): " + ", ".join(
            f"{name} {f.median(contender, key):.3f}" for name, key in phases))
    out.append(f"SFX module: setup.exe started {sfx:.3f}, all done and its folder deleted "
               f"{f.median('C_sfx', 'end'):.3f}; A is {sfx / a:.1f}× faster to the front-end "
               f"({sfx / a_silent:.1f}× with /S)")
    out.append("")

    sections, resources = pe_layout(args.bootstrapper)
    archives = resources.get((RT_RCDATA, 1), 0) + resources.get((RT_RCDATA, 2), 0)
    budget = LARGEST_DECODED_BLOCK / MiB + 24
    out.append("peak memory, MiB: the largest PeakWorkingSetSize that GetProcessMemoryInfo gave while the "
               "contender ran (under Wine, the VmHWM of its Unix process)")
    for contender, label in (("A_splash", "A, splash"), ("A_silent", "A /S"), ("B_floor", "B floor"),
                             ("B_floor_unaligned", "B-"), ("C_sfx", "C SFX module"),
                             ("C_7zdec", "C 7zdec"), ("P_window", "window only")):
        out.append(f"  {label:14} {f.spread(contender, 'peakWorkingSet', 1 / MiB, 1):>22}   "
                   f"PeakPagefileUsage {f.median(contender, 'peakPagefile') / MiB:6.1f}")
    peak_less = (f.median("A_splash", "peakWorkingSet") - archives) / MiB
    peak_less_silent = (f.median("A_silent", "peakWorkingSet") - archives) / MiB
    out.append(f"  A less its two archives ({archives / MiB:.1f} MiB): {peak_less:.1f} MiB with the splash, "
               f"{peak_less_silent:.1f} MiB with /S; budget: largest decoded block "
               f"{LARGEST_DECODED_BLOCK / MiB:.1f} MiB + 24 MiB = {budget:.1f} MiB")
    out.append("")

    exe_size = os.path.getsize(args.bootstrapper)
    stub = exe_size - archives
    icons = sum(size for (kind, _), size in resources.items() if kind == RT_ICON)
    image = sum(size for name, size in sections.items() if name != ".rsrc")
    out.append(f"size: bootstrapper.exe {exe_size:,} bytes, of which its two archives {archives:,}; without them "
               f"{stub:,} bytes = {stub / 1024:.1f} KiB")
    out.append(f"  code and data sections {image:,} bytes (.text {sections.get('.text', 0):,}), icon images "
               f"{icons:,}, other resources and headers {stub - image - icons:,}")
    out.append(f"  7-Zip's SFX module stub (SfxSetup, MinGW, same LZMA SDK build): "
               f"{os.path.getsize(args.sfx_stub):,} bytes")
    out.append("")

    paint = f.median("P_splash", "paint")
    window = f.median("P_window", "paint")
    out.append("first paint, s from CreateProcessW until the window's corners show on the screen:")
    out.append(f"  splash            {f.spread('P_splash', 'paint')}")
    out.append(f"  window only       {f.spread('P_window', 'paint')}")
    out.append(f"  splash − window only: {paint - window:+.3f} s")
    out.append("")

    out.append("targets:")
    out.append(f"  A/B ≤ 1.10 outside the silent mode           {a / b:6.2f}   {verdict(a / b <= 1.10)}"
               f"   (/S: {a_silent / b:.2f})")
    out.append(f"  A ≥ 6× faster than the SFX module            {sfx / a:5.1f}×   {verdict(sfx / a >= 6)}"
               f"   (/S: {sfx / a_silent:.1f}×; B: {sfx / b:.1f}×)")
    out.append(f"  peak memory less the archives ≤ {budget:.1f} MiB   {peak_less:6.1f}   {verdict(peak_less <= budget)}"
               f"   (/S: {peak_less_silent:.1f})")
    out.append(f"  stub ≤ 256 KiB                               {stub / 1024:6.1f}   {verdict(stub <= 256 * 1024)}")
    out.append(f"  first paint ≤ window only + 0.100 s         {paint - window:+6.3f}   "
               f"{verdict(paint - window <= 0.100)}")
    print("\n".join(out))


if __name__ == "__main__":
    sys.exit(main())
