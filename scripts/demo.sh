#!/usr/bin/env bash
# The main job on the bundled sample card: build the card image, then show it.
set -euo pipefail
build_dir="${1:-build}"
bin="$build_dir/bin"
card="$build_dir/sample-card.img"
bash scripts/make-sample-card.sh "$card" "$bin/vantorell-make-samples"
echo "== Drive tree of the sample card ($card)"
"$bin/vantorell" --no-devices --image "$card" drives
