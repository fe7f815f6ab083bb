#!/usr/bin/env python3
"""Prints bench/run's table from the figures it collected.

Each line of the results file is "ROUND CONTENDER key=value ...", round 0 being the warm-up,
which is left out. Times are seconds from the driver's CreateProcessW (7zz: from its start in
the shell), memory is in bytes. Every target is a ratio of two medians of the same session.
"""
import argparse
import math
import os
import statistics
import struct
import sys

from payload_layout import Layout

MiB = 1024 * 1024
GiB = 1024 * MiB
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


def verdict(value, met):
    if math.isnan(value):
        return "n/a"
    return "met" if met else "MISSED"


def embedded_archives(bootstrapper):
    _, resources = pe_layout(bootstrapper)
    return resources.get((RT_RCDATA, 1), 0) + resources.get((RT_RCDATA, 2), 0)


def main():
    parser = argparse.ArgumentParser()
    for option in ("results", "date", "load", "load-after", "wine", "bootstrapper", "bootstrapper-split",
                   "payload", "split-payload", "sfx-stub"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--bootstrapper-large")
    parser.add_argument("--large-payload")
    args = parser.parse_args()
    f = Figures(parse(args.results))
    one, split = Layout(args.payload), Layout(args.split_payload)

    a, a_silent = f.median("A_splash", "start"), f.median("A_silent", "start")
    a_split, a_silent_split = f.median("A_splash_split", "start"), f.median("A_silent_split", "start")
    b, b_parallel = f.median("B_floor", "start"), f.median("B_parallel", "start")
    b_parallel_window = f.median("B_parallel_window", "start")
    sfx = f.median("C_sfx", "start")
    counted = max((len(runs) for runs in f.runs.values()), default=0)

    out = []
    out.append(f"Brelox bootstrapper benchmark, {args.date}")
    out.append(f"machine: {os.cpu_count()} logical processors, {args.wine} on Debian 12, Xvfb; "
               f"load average {args.load} before, {args.load_after} after")
    for label, layout in (("one-block", one), ("split", split)):
        out.append(f"{label + ' payload:':19}{layout.size:13,} bytes packed, {len(layout.paths):,} files; the "
                   f"front-end's {len(layout.front_end_files)} files in {len(layout.front_end_blocks)} blocks, "
                   f"{layout.front_end_unpacked():,} bytes to decode, the largest block "
                   f"{layout.largest_front_end_block():,}")
    split_cost = (split.front_end_packed() - one.front_end_packed()) / one.size
    out.append(f"the split costs {split.front_end_packed() - one.front_end_packed():+,} bytes in the front-end's "
               f"blocks = {split_cost * 100:+.2f} % of the one-block payload; the whole payload "
               f"{(split.size - one.size) / one.size * 100:+.2f} % (the product's blocks are packed by "
               f"scripts/make-payload's methods too)")
    out.append(f"median (min–max) of {counted} runs per contender after one warm-up round, the contenders "
               f"alternating; seconds from the driver's CreateProcessW")
    out.append("")

    width = 66

    def row(label, contender, key="start"):
        value = f.median(contender, key)
        return (f"{label:{width}} {f.spread(contender, key):>22}   {value / b:6.2f}   {value / b_parallel:6.2f}")

    out.append(f"{'to the front-end (stand-in InstallerGUI.exe / setup.exe started)':{width}} "
               f"{'s':>22}   {'x/B':>6}   {'x/B‖':>6}")
    out.append(row("A    bootstrapper.exe, one-block payload, splash", "A_splash"))
    out.append(row("A/S  bootstrapper.exe /S, one-block payload", "A_silent"))
    out.append(row("A    bootstrapper.exe, split payload, splash", "A_splash_split"))
    out.append(row("A/S  bootstrapper.exe /S, split payload", "A_silent_split"))
    out.append(row("B    floor: one write, LZMA SDK on one thread (one-block)", "B_floor"))
    out.append(row("B‖   parallel floor: blocks from memory on all cores (split)", "B_parallel"))
    out.append(row("B‖′  parallel floor beside a blank window of the splash's size", "B_parallel_window"))
    out.append(row("A    split payload after the image, splash", "A_splash_split_after"))
    out.append(row("A/S  split payload after the image, /S", "A_silent_split_after"))
    out.append(row("A    split payload after the image, splash, no desktop up", "A_splash_split_after_cold"))
    out.append(row("B‖′  parallel floor beside a blank window, no desktop up", "B_parallel_window_cold"))
    out.append(row("A    bootstrapper.exe, large payload, splash", "A_splash_large"))
    out.append(row("A/S  bootstrapper.exe /S, large payload", "A_silent_large"))
    out.append(row("A/S  large payload after the image, /S", "A_silent_large_after"))
    out.append(row("C    7-Zip SFX module (LZMA SDK SfxSetup), all 1,425 files", "C_sfx"))
    out.append(row("C    7zz x of the 135 files, natively (one-block, until it ends)", "C_7zz", "end"))
    out.append(row("C    7zz x of the 135 files, natively (split, until it ends)", "C_7zz_split", "end"))
    out.append("")
    phases = (("entered", "entered"), ("payload written", "exported"), ("opened", "opened"),
              ("135 files written", "extracted"), ("front-end started", "start"))
    for contender, label in (("B_floor", "B "), ("B_parallel", "B‖"), ("B_parallel_window", "B‖′")):
        out.append(f"{label} phases (medians): " + ", ".join(
            f"{name} {f.median(contender, key):.3f}" for name, key in phases))
    out.append(f"SFX module: setup.exe started {sfx:.3f}, all done and its folder deleted "
               f"{f.median('C_sfx', 'end'):.3f}")
    after = f.median("A_splash_split_after", "start")
    out.append(f"payload after the image against the resource (split payload): A {after / a_split:.3f} ×, "
               f"A/S {f.median('A_silent_split_after', 'start') / a_silent_split:.3f} ×, large A/S "
               f"{f.median('A_silent_large_after', 'start') / f.median('A_silent_large', 'start'):.3f} ×; "
               f"after the image with the splash: {after / b_parallel_window:.2f} × B‖′ with the desktop up, "
               f"{f.median('A_splash_split_after_cold', 'start') / f.median('B_parallel_window_cold', 'start'):.2f}"
               f" × B‖′ with none")
    out.append(f"splash runs against B‖′ (split payload): A {a_split / b_parallel_window:.2f} × B‖′, "
               f"A/S {a_silent_split / b_parallel_window:.2f} × B‖′; B‖′ − B‖ {b_parallel_window - b_parallel:+.3f} s")
    out.append("")

    large_bytes = float("nan")
    if args.large_payload and os.path.exists(args.large_payload):
        large_bytes = os.path.getsize(args.large_payload)
        extra = large_bytes - split.size
        out.append(f"large payload: {large_bytes:,} bytes packed, the split payload and a stored product block "
                   f"({extra:,} bytes more)")
    else:
        extra = float("nan")
    write_routes = (("W_copy", "CopyFileW of its own file"),
                    ("W_read", "ReadFile from its own file into 256 KiB + WriteFile"),
                    ("W_read_8m", "ReadFile from its own file into 8 MiB + WriteFile"),
                    ("W_view", "WriteFile from the mapped resource, 8 MiB a call"))
    for contender, _ in write_routes:
        for run in f.runs.get(contender, []):
            if "written" in run and "writing" in run:
                run["write"] = run["written"] - run["writing"]
    floors = {contender: f.median(contender, "write") for contender, _ in write_routes}
    known = {key: value for key, value in floors.items() if not math.isnan(value)}
    floor_name = min(known, key=known.get) if known else None
    floor = known[floor_name] if floor_name else float("nan")
    out.append(f"writing the large payload's {large_bytes:,.0f} bytes into a file, s from the call to the "
               f"file's close (median, min–max), and per GiB:")
    for contender, label in write_routes:
        chosen = "   <- the floor" if contender == floor_name else ""
        out.append(f"  {label:52} {f.spread(contender, 'write'):>22}   "
                   f"{floors[contender] * GiB / large_bytes:6.3f} s/GiB{chosen}")
    large_cost = f.median("A_silent_large", "start") - a_silent_split
    out.append(f"  bootstrapper /S, large less split payload: {large_cost:.3f} s for {extra:,.0f} bytes more = "
               f"{large_cost * GiB / extra if extra == extra and extra else float('nan'):.3f} s/GiB")
    after_cost = f.median("A_silent_large_after", "start") - f.median("A_silent_split_after", "start")
    # The floor's time for the bytes the large payload adds.
    floor_extra = floor * extra / large_bytes if large_bytes == large_bytes and large_bytes else float("nan")
    out.append(f"  the same after the image: {after_cost:.3f} s = "
               f"{after_cost * GiB / extra if extra == extra and extra else float('nan'):.3f} s/GiB; the floor for "
               f"those bytes {floor_extra:.3f} s")
    out.append("")

    archives, archives_split = embedded_archives(args.bootstrapper), embedded_archives(args.bootstrapper_split)
    out.append("peak memory, MiB: the largest PeakWorkingSetSize that GetProcessMemoryInfo gave while the "
               "contender ran (under Wine, the VmHWM of its Unix process)")
    for contender, label in (("A_splash", "A one-block"), ("A_silent", "A/S one-block"),
                             ("A_splash_split", "A split"), ("A_silent_split", "A/S split"),
                             ("A_splash_large", "A large"), ("A_silent_large", "A/S large"),
                             ("A_silent_split_after", "A/S split, after the image"),
                             ("A_silent_large_after", "A/S large, after the image"),
                             ("B_floor", "B floor"), ("B_parallel", "B‖ floor"), ("B_parallel_window", "B‖′ floor"),
                             ("C_sfx", "C SFX module"), ("P_window", "window only")):
        out.append(f"  {label:26} {f.spread(contender, 'peakWorkingSet', 1 / MiB, 1):>22}   "
                   f"peak private bytes (PeakPagefileUsage) {f.median(contender, 'peakPagefile') / MiB:6.1f}")

    def less_archives(contender, embedded):
        return (f.median(contender, "peakWorkingSet") - embedded) / MiB

    peak_one = max(less_archives("A_splash", archives), less_archives("A_silent", archives))
    peak_split = max(less_archives("A_splash_split", archives_split), less_archives("A_silent_split", archives_split))
    budget_one = one.largest_front_end_block() / MiB + 24
    budget_split = 64 + 24
    out.append(f"  A less its two archives: one-block ({archives / MiB:.1f} MiB) "
               f"{less_archives('A_splash', archives):.1f} with the splash, "
               f"{less_archives('A_silent', archives):.1f} with /S; split ({archives_split / MiB:.1f} MiB) "
               f"{less_archives('A_splash_split', archives_split):.1f} with the splash, "
               f"{less_archives('A_silent_split', archives_split):.1f} with /S")
    out.append("")

    sections, resources = pe_layout(args.bootstrapper)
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

    window = f.median("P_window", "paint")
    paints = [value for value in (f.median("P_splash", "paint"), f.median("P_splash_split", "paint"))
              if not math.isnan(value)]
    paint = max(paints) if paints else float("nan")
    out.append("first paint, s from CreateProcessW until the window's corners show on the screen:")
    out.append(f"  splash, one-block payload   {f.spread('P_splash', 'paint')}")
    out.append(f"  splash, split payload       {f.spread('P_splash_split', 'paint')}")
    out.append(f"  window only                 {f.spread('P_window', 'paint')}")
    paint_144 = f.median("P_splash_split_144", "paint")
    window_144 = f.median("P_window_144", "paint")
    out.append(f"  at 144 DPI (150 %), the default bitmap scaled once to 1005x534 at load:")
    out.append(f"  splash, split payload       {f.spread('P_splash_split_144', 'paint')}")
    out.append(f"  window only, its size       {f.spread('P_window_144', 'paint')}")
    out.append(f"  splash less window: {paint - window:.3f} s at 96 DPI, {paint_144 - window_144:.3f} s at 144 DPI")
    out.append("")
    out.append("what showing something costs the front-end's start on the split payload (medians, s):")
    out.append(f"  the splash:       A {a_split:.3f} − A/S {a_silent_split:.3f} = {a_split - a_silent_split:.3f}")
    out.append(f"  a blank window:   B‖′ {b_parallel_window:.3f} − B‖ {b_parallel:.3f} = "
               f"{b_parallel_window - b_parallel:.3f}")
    out.append(f"  A = {a_split / b_parallel_window:.3f} × B‖′, A/S = {a_silent_split / b_parallel:.3f} × B‖")
    out.append("")

    after_silent = f.median("A_silent_split_after", "start")
    after_cold = f.median("A_splash_split_after_cold", "start")
    b_parallel_window_cold = f.median("B_parallel_window_cold", "start")
    after_private = f.median("A_silent_large_after", "peakPagefile") - f.median("A_silent_split_after", "peakPagefile")
    targets = [
        ("split: A/S ≤ 0.70 × B", a_silent_split / b, a_silent_split / b <= 0.70),
        ("split: A ≤ 0.75 × B", a_split / b, a_split / b <= 0.75),
        ("split: A ≤ 1.10 × B‖", a_split / b_parallel, a_split / b_parallel <= 1.10),
        ("split: A ≤ 1.05 × B‖′ (the floor that shows a window too)", a_split / b_parallel_window,
         a_split / b_parallel_window <= 1.05),
        ("large: A/S(large) − A/S(split) ≤ 1.5 × the write floor", large_cost / floor, large_cost <= 1.5 * floor),
        ("large: peak private bytes of A/S, large less split (MiB, ≤ 8)",
         (f.median("A_silent_large", "peakPagefile") - f.median("A_silent_split", "peakPagefile")) / MiB,
         f.median("A_silent_large", "peakPagefile") - f.median("A_silent_split", "peakPagefile") <= 8 * MiB),
        ("after the image: A ≤ 1.03 × A with the payload in the image (split)", after / a_split,
         after / a_split <= 1.03),
        ("after the image: A/S ≤ 1.03 × A/S with the payload in the image (split)",
         after_silent / a_silent_split, after_silent / a_silent_split <= 1.03),
        ("after the image: A/S(large) − A/S(split) ≤ 1.2 × the write floor", after_cost / floor_extra,
         after_cost <= 1.2 * floor_extra),
        ("after the image: peak private bytes of A/S, large less split (MiB, ≤ 8)", after_private / MiB,
         after_private <= 8 * MiB),
        ("after the image: A ≤ 1.05 × B‖′, the desktop up", after / b_parallel_window,
         after / b_parallel_window <= 1.05),
        ("after the image: A ≤ 1.05 × B‖′, no desktop up", after_cold / b_parallel_window_cold,
         after_cold / b_parallel_window_cold <= 1.05),
        ("split: A ≥ 8 × faster than the SFX module", sfx / a_split, sfx / a_split >= 8),
        ("one-block: A/S ≤ 0.95 × B", a_silent / b, a_silent / b <= 0.95),
        ("one-block: A ≤ 1.00 × B", a / b, a / b <= 1.00),
        (f"one-block: peak less archives ≤ {budget_one:.1f} MiB (largest block + 24)", peak_one,
         peak_one <= budget_one),
        (f"split: peak less archives ≤ {budget_split:.1f} MiB (64 + 24)", peak_split, peak_split <= budget_split),
        ("first paint ≤ window only + 0.100 s (the later splash)", paint - window, paint - window <= 0.100),
        ("stub ≤ 256 KiB", stub / 1024, stub <= 256 * 1024),
        ("the split ≤ 1 % of the payload's packed size", split_cost * 100, split_cost <= 0.01),
    ]
    out.append("targets (ratios of this session's medians; peak memory in MiB, paint in s, stub in KiB, split in %):")
    for label, value, met in targets:
        out.append(f"  {label:72} {value:8.3f}   {verdict(value, met)}")
    print("\n".join(out))


if __name__ == "__main__":
    sys.exit(main())
