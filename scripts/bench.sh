#!/usr/bin/env bash
# Runs every benchmark of the build folder, one after the other, keeps each
# one's whole output in BUILD/bench/<name>.txt and prints one table of the
# figures that have a goal (each benchmark measures its reference, cat, cp,
# dd, fls, ddrescue..., in the same run). Run it on a quiet machine.
#
#   scripts/bench.sh [BUILD_DIR] [NAME...]     (default: build, every benchmark)
set -uo pipefail
build_dir="${1:-build}"
shift || true
bin="$build_dir/bin"
out="$build_dir/bench"
mkdir -p "$out"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for path in "$bin"/*_bench; do [ -x "$path" ] && names+=("$(basename "$path")"); done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "bench: no benchmarks in $bin (Google Benchmark is needed: apt-get install libbenchmark-dev)" >&2
  exit 2
fi
status=0
for name in "${names[@]}"; do
  echo "== $name" >&2
  if ! "$bin/$name" >"$out/$name.txt" 2>&1; then
    echo "   $name failed: see $out/$name.txt" >&2
    status=1
  fi
done
echo
printf '%-28s %s\n' "benchmark" "figure (goal)"
printf '%-28s %s\n' "---------" "-------------"
for name in "${names[@]}"; do
  grep -i "goal" "$out/$name.txt" | sed 's/^[[:space:]]*//' | while IFS= read -r line; do
    printf '%-28s %s\n' "$name" "$line"
  done
done
echo
echo "Whole outputs: $out/"
exit "$status"
