#!/usr/bin/env bash
# scripts/make-installer stopping early, natively, with a 7-Zip that records each call:
#   - the size limit (lowered by BOOTSTRAPPER_LARGEST_INSTALLER_BYTES) met before any payload is
#     packed at --product-level 0, and at level 9 while the product's block is being written:
#     7-Zip stopped well before the block's end, nothing left;
#   - SIGTERM and SIGINT while the product is packed, to the process group (a cancelled CI
#     job, Ctrl-C) and to make-installer alone: no temporary folder, no list of names, no
#     7-Zip of these runs left, and one line instead of a traceback;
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

echo "== the size limit at level 0: refused before the payload is packed"
rm -rf "$out" "$scratch/calls.log" && mkdir -p "$out"
output=$(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$((300 << 10)) make --product "$inputs/small" --product-level 0 \
    "$out/setup.exe" 2>&1)
expect "exit code 1" equals "$?" 1
expect "  one line" equals "$(wc -l <<<"$output")" 1
expect "  in the installer's own sizes" contains "$output" "make-installer: the installer would be at least"
expect "  with the stub's real size" contains "$output" "the stub $(stat -c %s "$build/brelox-stub.exe") bytes"
expect "  and the limit in the reader's words" contains "$output" \
    "Windows does not start executables of 4 GiB or more; with room for a signature the most an installer may be is $((300 << 10)) bytes"
expect "  7-Zip never packed a payload block" equals "$(grep -c payload.7z "$scratch/calls.log")" 0
expect "  nothing left" equals "$(left_behind)" ""

echo "== the size limit at level 9: 7-Zip stopped while it writes the product's block"
rm -rf "$out" "$scratch/calls.log" && mkdir -p "$out"
limit=$((2 << 20))
output=$(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$limit make --product "$inputs/large" "$out/setup.exe" 2>&1)
expect "exit code 1" equals "$?" 1
expect "  says 7-Zip was stopped in the product's block" contains "$output" \
    "make-installer: 7-Zip stopped while it packed the product, LZMA2 block: the installer would be at least"
payload_seen=$(sed -n 's/.*the payload at least \([0-9]*\) bytes.*/\1/p' <<<"$output")
expect "  long before the block's end (payload seen: ${payload_seen:-none} of $((24 << 20)) bytes)" \
    test -n "$payload_seen" -a "${payload_seen:-0}" -lt $((12 << 20))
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

echo "== progress that reaches a file"
# The runs' output went to a file; a line every half second while the product was packed.
expect "a line with the bytes read, the archive's size and an estimate" eval \
    'grep -Eq "^make-installer: product, LZMA2: [0-9.]+ MiB of 24.0 MiB read \([0-9]+%\), archive [0-9.]+ MiB so far, [0-9]+ s(, about .* left)?$" "$scratch/said-group-TERM.txt" ||
     { sed "s/^/        | /" "$scratch/said-group-TERM.txt"; false; }'

report_checks
