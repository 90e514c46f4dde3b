#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in a build folder of their own and runs each
# target in turn for the given number of seconds, one at a time. New inputs go
# to build-fuzz/corpus/<target>; the stored corpus in fuzz/corpus/<target>
# seeds every run. A finding stops the run with the crashing input saved in
# build-fuzz/findings/<target>/ (add it to the stored corpus once mended).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build_dir="${VANTORELL_FUZZ_BUILD_DIR:-build-fuzz}"
jobs="${VANTORELL_FUZZ_BUILD_JOBS:-2}"
clang="${CLANG_CXX:-$(command -v clang++ || command -v clang++-14 || true)}"
if [ -z "$clang" ]; then
  echo "fuzz: clang++ is needed (apt-get install clang)" >&2
  exit 2
fi
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DVANTORELL_BUILD_FUZZERS=ON -DVANTORELL_BUILD_GUI=OFF -DVANTORELL_BUILD_TESTS=OFF \
  -DVANTORELL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs" --target vantorell_fuzzers

status=0
while read -r name max_len; do
  case "$name" in ''|'#'*) continue ;; esac
  work="$build_dir/corpus/$name"
  findings="$build_dir/findings/$name"
  mkdir -p "$work" "$findings"
  echo "== $name: $seconds s"
  if ! "$build_dir/bin/$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=25 \
      -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work" "fuzz/corpus/$name" 2>"$build_dir/$name.log"; then
    echo "   FINDING: see $build_dir/$name.log and $findings/" >&2
    tail -n 30 "$build_dir/$name.log" >&2
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$build_dir/$name.log" | sed 's/^/   /' || true
done < fuzz/targets.txt
exit "$status"
