#!/bin/sh
# tree-identity.sh DTB OUTDIR: the board's compatible list and model as the
# kernel shows them under /proc/device-tree (NUL-terminated strings), for a
# machine without the board's kernel.
set -e
dtb="$1"
out="$2"
mkdir -p "$out"
compatible=$(fdtget -t s "$dtb" / compatible)
model=$(fdtget -t s "$dtb" / model)
: > "$out/compatible.tmp"
for entry in $compatible; do
	printf '%s\0' "$entry" >> "$out/compatible.tmp"
done
printf '%s\0' "$model" > "$out/model.tmp"
mv "$out/compatible.tmp" "$out/compatible"
mv "$out/model.tmp" "$out/model"
