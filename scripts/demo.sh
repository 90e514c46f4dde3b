#!/usr/bin/env bash
# The main job on the bundled sample card: build the card image, show its
# drive tree, rebuild its folders with Basic Search (deleted files included),
# save everything it found, and carve its pictures with Photo Search.
set -euo pipefail
build_dir="${1:-build}"
bin="$build_dir/bin"
card="$build_dir/sample-card.img"
out="$build_dir/demo-output"
bash scripts/make-sample-card.sh "$card" "$bin/vantorell-make-samples"
rm -rf "$out"
mkdir -p "$out"
vantorell() { "$bin/vantorell" --no-devices --image "$card" "$@"; }

echo "== Drive tree of the sample card ($card)"
vantorell drives
echo
echo "== Basic Search of its FAT32 partition"
vantorell basic disk:0/partition:1 2>/dev/null
echo
echo "== Saving every folder and file found into $out/recovered"
vantorell extract disk:0/partition:1 --all --dest "$out/recovered" 2>/dev/null | tail -n 5
echo
echo "== Photo Search over the whole card into $out/carved"
vantorell photo disk:0 --dest "$out/carved" 2>/dev/null | tail -n 12
echo
echo "Recovered files are under $out."
