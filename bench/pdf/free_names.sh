#!/bin/sh
# How long `autotallix convert TIFF` takes when the PDF's name and 32000 numbered names beside
# it are taken (it writes NAME_32001.pdf), against a folder where the name is free: the median
# of each and their ratio, for this build and, when given, an earlier one.
# Usage: bench/pdf/free_names.sh CLI [EARLIER_CLI]
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A one-page black-and-white TIFF of 1700 x 2200 pixels.
{ printf 'P5\n1700 2200\n255\n'; head -c $((1700 * 2200)) /dev/zero; } >"$work/page.pgm"
ppm2tiff "$work/page.pgm" "$work/page.tif"
mkdir "$work/free" "$work/taken"
cp "$work/page.tif" "$work/free/Doc.tif"
cp "$work/page.tif" "$work/taken/Doc.tif"
(cd "$work/taken" && : >Doc.pdf && seq 1 32000 | sed 's/.*/Doc_&.pdf/' | xargs touch)
export AUTOTALLIX_SETTINGS="$work/settings.db"
for cli in "$@"; do
  free=$(hyperfine -N --warmup 2 --runs 20 --prepare "rm -f $work/free/Doc.pdf" \
    --export-json "$work/free.json" "$cli convert $work/free/Doc.tif" >/dev/null &&
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"]*1000)' "$work/free.json")
  taken=$(hyperfine -N --warmup 2 --runs 20 --prepare "rm -f $work/taken/Doc_32001.pdf" \
    --export-json "$work/taken.json" "$cli convert $work/taken/Doc.tif" >/dev/null &&
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"]*1000)' "$work/taken.json")
  python3 -c 'import sys; f, t = float(sys.argv[2]), float(sys.argv[3]); print(f"{sys.argv[1]}: free {f:.1f} ms, 32000 taken {t:.1f} ms, x{t / f:.2f}")' \
    "$cli" "$free" "$taken"
done
