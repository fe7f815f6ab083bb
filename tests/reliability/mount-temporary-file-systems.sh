#!/usr/bin/env bash
# Small file systems for the temporary directory of the fault tests (run as root):
#   bash mount-temporary-file-systems.sh OUTDIR BUILDDIR
#   OUTDIR/fills      a 1 MiB tmpfs: the splash's files fit, a payload of a few MiB does not
#   OUTDIR/read-only  a tmpfs mounted read-only: nothing can be created in it, whoever asks
set -euo pipefail
out=$1
bash "$(dirname "$0")/unmount-temporary-file-systems.sh" "$out"
mkdir -p "$out/fills" "$out/read-only"
mount -t tmpfs -o size=1m,mode=0777 brelox-fills "$out/fills"
mount -t tmpfs -o ro,size=64k,mode=0777 brelox-read-only "$out/read-only"
