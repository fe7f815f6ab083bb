#!/usr/bin/env bash
# scripts/make-installer stopping early, natively, with a 7-Zip that records each call:
#   - the size limit (lowered by BOOTSTRAPPER_LARGEST_INSTALLER_BYTES) met before 7-Zip starts at
#     --product-level 0, and at level 9 while the product's block is being written: 7-Zip
#     stopped well before the block's end; one line naming the README's route, nothing left;
#   - SIGTERM and SIGINT while the product is packed, to the process group (a cancelled CI
#     job, Ctrl-C) and to make-installer alone: no temporary folder, no list of names, no
#     7-Zip of these runs left, and one line instead of a traceback;
#   - SIGTERM at many moments of a small pack, and at the moments between the payload's rename
#     into the work folder and the installer's into place, met on every run: "nothing was
#     written" with nothing left up to the installer's rename, the complete installer after it;
#   - the size limits judged on the installer as written, by make-installer and by check-payload:
#     the file's bytes and its SizeOfImage;
#   - the progress lines, which reach a file.
# Every wait has a watchdog; nothing is judged by how long it took. Ends with "N passed, M failed".
#
# Usage: packing-stops-test.sh BUILD_DIR
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
make_installer="$root/scripts/make-installer"

scratch=$(mktemp -d)
cleanup() {
    # Whatever a failed check left running of ours goes, by the process ids recorded.
    [ -f "$scratch/calls.log" ] && cut -d' ' -f1 "$scratch/calls.log" | xargs -r kill -KILL 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

source "$root/tests/tools/checks.sh"

inputs="$scratch/inputs"
mkdir -p "$inputs/frontend" "$inputs/small" "$inputs/large" "$scratch/tmp"
cp "$build/tools/standin_frontend/InstallerGUI.exe" "$inputs/frontend/"
printf '[Installer]\r\n' > "$inputs/frontend/settings.ini"
head -c 30000 /dev/urandom > "$inputs/small/data.bin"
# Incompressible, and large enough that 7-Zip at level 9 takes a few seconds over it.
head -c $((24 << 20)) /dev/urandom > "$inputs/large/data.bin"
python3 "$root/embedded/make-splash-bitmap.py" "$inputs/splash.bmp"

# The 7-Zip make-installer runs: it records its process id and arguments, then becomes 7zz.
cat > "$scratch/7z" <<SH
#!/usr/bin/env bash
echo "\$\$ \$*" >> "$scratch/calls.log"
exec 7zz "\$@"
SH
chmod +x "$scratch/7z"

out="$scratch/out"
make() {
    TMPDIR="$scratch/tmp" "$make_installer" --front-end "$inputs/frontend" --splash "$inputs/splash.bmp" \
        --stub "$build/brelox-stub.exe" --7zip "$scratch/7z" "$@"
}
# ours_running: the 7-Zip processes of this test's calls that are still alive.
ours_running() {
    local pid
    for pid in $(cut -d' ' -f1 "$scratch/calls.log" 2>/dev/null); do
        kill -0 "$pid" 2>/dev/null && echo "$pid"
    done
}
left_behind() { echo "$(ls -A "$out")$(ls -A "$scratch/tmp")"; }
# wait_for WHAT SECONDS COMMAND...: polls until the command succeeds; false at the watchdog.
wait_for() {
    local what=$1 deadline=$((SECONDS + $2))
    shift 2
    until "$@"; do
        [ $SECONDS -lt $deadline ] || { echo "        watchdog: no $what within the time"; return 1; }
        sleep 0.1
    done
}

echo "== the size limit at level 0: refused before 7-Zip starts"
# The product stored takes at least its own bytes: with the stub and the list it passes the
# limit, so no 7-Zip runs, not for the splash bitmap and not to read a ready splash archive.
# splash given | the splash's part in the message (empty: left out, its packed size unknown)
stub_bytes=$(stat -c %s "$build/brelox-stub.exe")
splash_archive="$build/embedded/default/splash.7z"
while IFS='|' read -r splash splash_part; do
    rm -rf "$out" "$scratch/calls.log" && mkdir -p "$out"
    output=$(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$((300 << 10)) make --product "$inputs/small" --product-level 0 \
        --splash "$splash" "$out/setup.exe" 2>&1 </dev/null)
    expect "--splash ${splash##*/}: exit code 1" equals "$?" 1
    expect "  one line" equals "$(wc -l <<<"$output")" 1
    expect "  in the installer's own sizes" contains "$output" "make-installer: the installer would be at least"
    expect "  the product's bytes, the stub's real size and the list" contains "$output" \
        "the payload at least 30000 bytes, the stub $stub_bytes bytes, ${splash_part:+$splash_part, }the list of front-end files"
    expect "  and the limit in the reader's words" contains "$output" \
        "Windows does not start executables of 4 GiB or more; with room for a signature the most an installer may be is $((300 << 10)) bytes"
    expect "  and the README's route for bigger products" contains "$output" \
        'Ship the product beside the installer for the front-end to fetch, and keep only the front-end in the payload (README: "The largest installer")'
    expect "  7-Zip never started" equals "$(cat "$scratch/calls.log" 2>/dev/null)" ""
    expect "  nothing left" equals "$(left_behind)" ""
done <<CASES
$inputs/splash.bmp|
$splash_archive|the splash $(stat -c %s "$splash_archive") bytes
CASES

echo "== the size limit at level 9: 7-Zip stopped while it writes the product's block"
rm -rf "$out" "$scratch/calls.log" && mkdir -p "$out"
limit=$((2 << 20))
# The refusal alone, on standard error: the progress lines go to standard output.
output=$(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$limit make --product "$inputs/large" "$out/setup.exe" 2>&1 >/dev/null)
expect "exit code 1" equals "$?" 1
expect "  one line" equals "$(wc -l <<<"$output")" 1
expect "  says 7-Zip was stopped in the product's block" contains "$output" \
    "make-installer: 7-Zip stopped while it packed the product, LZMA2 block: the installer would be at least"
expect "  and names the README's route for bigger products" contains "$output" \
    'Ship the product beside the installer for the front-end to fetch, and keep only the front-end in the payload (README: "The largest installer")'
payload_seen=$(sed -n 's/.*the payload at least \([0-9]*\) bytes.*/\1/p' <<<"$output")
expect "  long before the block's end (payload seen: ${payload_seen:-none} of $((24 << 20)) bytes)" \
    test -n "$payload_seen" -a "${payload_seen:-0}" -lt $((12 << 20))
expect "  packed by the recording 7-Zip" test -s "$scratch/calls.log"
expect "  no 7-Zip of ours running" equals "$(ours_running)" ""
expect "  nothing left" equals "$(left_behind)" ""

echo "== signals while the product is packed"
# what|signal|to the group or to make-installer alone|exit code
for row in "SIGTERM to the process group|TERM|group|143" "SIGINT to the process group (Ctrl-C)|INT|group|130" \
           "SIGTERM to make-installer alone|TERM|alone|143"; do
    IFS='|' read -r what signal target code <<<"$row"
    rm -rf "$out" "$scratch/calls.log" && mkdir -p "$out"
    BOOTSTRAPPER_PROGRESS_SECONDS=0.5 setsid "$make_installer" --front-end "$inputs/frontend" \
        --splash "$inputs/splash.bmp" --stub "$build/brelox-stub.exe" --7zip "$scratch/7z" \
        --product "$inputs/large" "$out/setup.exe" > "$scratch/said.txt" 2>&1 &
    pid=$!
    # Under way: its first progress line is out, and its 7-Zip runs.
    product_packing() { grep -q "^make-installer: product, LZMA2: .* read" "$scratch/said.txt" && [ -n "$(ours_running)" ]; }
    expect "$what: the product's packing starts" wait_for "7-Zip on the product" 60 product_packing
    if [ "$target" = group ]; then kill -s "$signal" -- "-$pid"; else kill -s "$signal" "$pid"; fi
    ended() { ! kill -0 "$pid" 2>/dev/null; }
    expect "  make-installer ends" wait_for "end" 30 ended
    wait "$pid"
    expect "  with exit code $code" equals "$?" "$code"
    said=$(cat "$scratch/said.txt")
    expect "  saying so in one line" contains "$said" "make-installer: stopped by SIG$signal; nothing was written"
    expect "  without a traceback" lacks "$said" "Traceback"
    expect "  no 7-Zip of ours running" wait_for "7-Zip's end" 10 test -z "$(ours_running)"
    expect "  no temporary folder, no list of names left" equals "$(left_behind)" ""
    cp "$scratch/said.txt" "$scratch/said-$target-$signal.txt"
done

echo "== the size limits judged on the installer as written"
# The installer of the small product, and its real sizes: the file's bytes and its SizeOfImage.
rm -rf "$out" && mkdir -p "$out"
make --product "$inputs/small" --product-level 0 "$out/reference.exe" >/dev/null 2>&1
file_bytes=$(stat -c %s "$out/reference.exe")
image_bytes=$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(4096)
print(struct.unpack_from("<I", data, struct.unpack_from("<I", data, 0x3C)[0] + 80)[0])' "$out/reference.exe")
largest=$((file_bytes > image_bytes ? file_bytes : image_bytes))
mv "$out/reference.exe" "$scratch/reference.exe"
output=$(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$((file_bytes - 1)) make --product "$inputs/small" --product-level 0 \
    "$out/setup.exe" 2>&1)
expect "a byte under the file's real size: refused" equals "$?" 1
expect "  in one line" equals "$(grep -c "make-installer: the installer would be" <<<"$output")" 1
expect "  that prints the file's bytes and its SizeOfImage" contains "$output" \
    "make-installer: the installer would be $file_bytes bytes ("
expect "  ... its SizeOfImage" contains "$output" "and $image_bytes bytes ("
expect "  nothing left" equals "$(left_behind)" ""
output=$(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$file_bytes make --product "$inputs/small" --product-level 0 \
    "$out/setup.exe" 2>&1)
expect "at exactly the file's real size: written" equals "$?" 0 || echo "$output"
expect "  the same bytes as without the limit" cmp -s "$out/setup.exe" "$scratch/reference.exe"
rm -f "$out/setup.exe"
output=$(BOOTSTRAPPER_LARGEST_IMAGE_BYTES=$largest make --product "$inputs/small" --product-level 0 \
    "$out/setup.exe" 2>&1)
expect "at exactly the image limit by its real size: written in the image" equals "$?" 0 || echo "$output"
expect "  the same bytes as without the limit" cmp -s "$out/setup.exe" "$scratch/reference.exe"
rm -f "$out/setup.exe"
output=$(BOOTSTRAPPER_LARGEST_IMAGE_BYTES=$((largest - 1)) make --product "$inputs/small" --product-level 0 \
    "$out/setup.exe" 2>&1)
expect "a byte past the image limit by its real size: written" equals "$?" 0 || echo "$output"
form=$(bash "$root/scripts/check-payload" "$out/setup.exe" 2>&1)
expect "  with its payload after the image" contains "$form" "carries its payload after the image"
rm -f "$out/setup.exe"
expect "  nothing else left" equals "$(left_behind)" ""

echo "== check-payload judges an installer on its real bytes, as make-installer does"
size_of_image() {
    python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(4096)
print(struct.unpack_from("<I", data, struct.unpack_from("<I", data, 0x3C)[0] + 80)[0])' "$1"
}
make --product "$inputs/small" --product-level 0 --payload-after-image "$out/after.exe" >/dev/null 2>&1
mv "$out/after.exe" "$scratch/after.exe"
after_image_bytes=$(size_of_image "$scratch/after.exe")
# installer | the limit's variable | its value | expected: "passes" or the refusal's words
rows=(
    "reference|BOOTSTRAPPER_LARGEST_INSTALLER_BYTES|$file_bytes|passes"
    "reference|BOOTSTRAPPER_LARGEST_INSTALLER_BYTES|$((file_bytes - 1))|check-payload: the installer is $file_bytes bytes ("
    "reference|BOOTSTRAPPER_LARGEST_IMAGE_BYTES|$largest|passes"
    "reference|BOOTSTRAPPER_LARGEST_IMAGE_BYTES|$((largest - 1))|in memory, its SizeOfImage, with its payload in the image: Windows cannot load executables near 2 GB"
    "after|BOOTSTRAPPER_LARGEST_IMAGE_BYTES|$after_image_bytes|passes"
    "after|BOOTSTRAPPER_LARGEST_IMAGE_BYTES|$((after_image_bytes - 1))|check-payload: the installer's image is $after_image_bytes bytes ("
)
for row in "${rows[@]}"; do
    IFS='|' read -r which variable value expected <<<"$row"
    output=$(env "$variable=$value" bash "$root/scripts/check-payload" "$scratch/$which.exe" 2>&1)
    status=$?
    if [ "$expected" = passes ]; then
        expect "$which, $variable at its real size: passes" equals "$status" 0 || echo "$output"
    else
        image_of=$image_bytes
        [ "$which" = after ] && image_of=$after_image_bytes
        expect "$which, $variable a byte below: fails" equals "$status" 1
        expect "  in one line" equals "$(grep -cF -- "$expected" <<<"$output")" 1 || echo "$output"
        expect "  that prints its SizeOfImage" contains "$output" "$image_of bytes ("
    fi
done

echo "== SIGTERM at every moment of a small pack, up to and past the rename"
# Each run is stopped at another moment: after a delay, or as soon as the output has its name.
# Whatever the moment, what make-installer says matches the disk: "nothing was written" and
# nothing there, or the complete installer (the same bytes as the reference) and no work folder.
outcomes=""
for moment in 0.05 0.1 0.15 0.2 0.25 0.3 0.35 0.4 0.45 0.5 0.6 0.7 0.8 0.9 1.0 1.2 1.5 \
              renamed renamed renamed renamed renamed renamed renamed renamed; do
    rm -rf "$out" && mkdir -p "$out"
    # Started directly, not through make(), so that the signal goes to make-installer itself.
    TMPDIR="$scratch/tmp" "$make_installer" --front-end "$inputs/frontend" --splash "$inputs/splash.bmp" \
        --stub "$build/brelox-stub.exe" --7zip "$scratch/7z" --product "$inputs/small" --product-level 0 \
        "$out/setup.exe" > "$scratch/said.txt" 2>&1 &
    pid=$!
    if [ "$moment" = renamed ]; then
        renamed() { [ -e "$out/setup.exe" ] || ! kill -0 "$pid" 2>/dev/null; }
        until renamed; do :; done
    else
        sleep "$moment"
    fi
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    status=$?
    said=$(cat "$scratch/said.txt")
    # Stopped before its handler was set, it says nothing; else its last line says it stopped.
    if [ "$status" = 143 ] && [ -z "$(left_behind)" ] && ! grep -q "wrote" <<<"$said" &&
       { [ -z "$said" ] || [ "$(tail -n 1 <<<"$said")" = "make-installer: stopped by SIGTERM; nothing was written" ]; }; then
        outcomes+=" stopped"
    elif [ "$status" = 0 ] && [ "$(left_behind)" = setup.exe ] && cmp -s "$out/setup.exe" "$scratch/reference.exe" &&
         grep -q "^make-installer: wrote $out/setup.exe" <<<"$said"; then
        outcomes+=" written"
    else
        outcomes+=" CONTRADICTION"
        echo "        at $moment: exit code $status, said [$said], left [$(left_behind)]"
    fi
done
echo "        outcomes:$outcomes"
expect "every stop says what the disk holds" lacks "$outcomes" CONTRADICTION
expect "  some runs stopped with nothing written" contains "$outcomes" stopped
expect "  and the runs stopped after the rename wrote the installer" contains "$outcomes" written

echo "== SIGTERM at the moments between the payload's rename and the installer's"
# The run sends itself the signal at one moment (tests/scripts/stop-at-moment.py), so that the
# short window between the payload renamed into the work folder and the installer renamed into
# place is met on every run. Up to the installer's rename a signal stops the run with nothing
# written; from it on, the run finishes.
# command | moment | expected: "stopped" or "written"
for row in "make-installer|payload-renamed|stopped" "make-installer|installer-written|stopped" \
           "make-installer|output-renamed|written" "make-payload|output-renamed|written"; do
    IFS='|' read -r command moment expected <<<"$row"
    echo "-- $command, SIGTERM at $moment: $expected"
    rm -rf "$out" "$scratch/tmp" && mkdir -p "$out" "$scratch/tmp"
    if [ "$command" = make-installer ]; then
        target="$out/setup.exe"
        arguments=(--front-end "$inputs/frontend" --splash "$inputs/splash.bmp" --stub "$build/brelox-stub.exe"
                   --7zip "$scratch/7z" --product "$inputs/small" --product-level 0 "$target")
    else
        target="$out/payload.7z"
        arguments=(--product-level 0 "$inputs/frontend" "$inputs/small" "$target")
    fi
    said=$(TMPDIR="$scratch/tmp" python3 "$root/tests/scripts/stop-at-moment.py" "$command" "$moment" \
        "${arguments[@]}" 2>&1)
    status=$?
    expect "  the signal was sent at that moment" contains "$said" "stop-at-moment: SIGTERM at $moment"
    if [ "$expected" = stopped ]; then
        expect "  exit code 143" equals "$status" 143
        expect "  the last line says nothing was written" equals "$(tail -n 1 <<<"$said")" \
            "$command: stopped by SIGTERM; nothing was written"
        expect "  no output, no work folder" equals "$(left_behind)" ""
    else
        expect "  exit code 0" equals "$status" 0
        expect "  it says what it wrote" contains "$said" "$command: wrote $target"
        [ "$command" = make-payload ] ||
            expect "  the complete installer" cmp -s "$target" "$scratch/reference.exe"
        expect "  the output and no work folder" equals "$(left_behind)" "$(basename "$target")"
    fi
done

echo "== progress that reaches a file"
# The runs' output went to a file; a line every half second while the product was packed.
expect "a line with the bytes read, the archive's size and an estimate" eval \
    'grep -Eq "^make-installer: product, LZMA2: [0-9.]+ MiB of 24.0 MiB read \([0-9]+%\), archive [0-9.]+ MiB so far, [0-9]+ s(, about .* left)?$" "$scratch/said-group-TERM.txt" ||
     { sed "s/^/        | /" "$scratch/said-group-TERM.txt"; false; }'
expect "  no time-left estimate in a block's first 15 s" lacks "$(cat "$scratch"/said-*.txt)" " left"
# The estimate from the rate of the last interval, not from the start: rows of the interval's
# start and end (seconds, percent), the seconds before any estimate, and the seconds left.
expect "the time left, from the last interval's rate" env PYTHONPATH="$root/scripts" python3 -c '
import sys
from packing.watched_packing import time_left
rows = [
    ((0, 0), (5, 3), 15, None),          # the first seconds: no estimate
    ((145, 80), (150, 85), 15, 15.0),    # 1 % a second lately: 15 s for the last 15 %
    ((10, 30), (15, 31), 15, 345.0),     # 30 % in the buffers fast, then slow: the slow rate counts
    ((15, 31), (20, 31), 15, None),      # nothing read in the interval: nothing to go by
    ((20, 99), (25, 100), 15, None),     # done
    ((0, 0), (5, 50), 0, 5.0),           # the wait set to nothing
]
failed = [row for row in rows if time_left(row[0], row[1], row[2]) != row[3]]
print("\n".join("        time_left%r gave %r" % (row[:3], time_left(*row[:3])) for row in failed))
sys.exit(bool(failed))'

report_checks
