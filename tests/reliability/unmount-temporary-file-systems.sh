#!/usr/bin/env bash
# Unmounts what mount-temporary-file-systems.sh mounted, also after a run that was cut short.
#   bash unmount-temporary-file-systems.sh OUTDIR
set -uo pipefail
out=$1
for mount in "$out/fills" "$out/read-only"; do
    if mountpoint -q "$mount"; then
        umount "$mount" || umount -l "$mount"
    fi
done
rm -rf "$out"
