#!/usr/bin/env bash
# Records what the command line prints and saves for a set of images, so that
# two builds can be compared byte for byte (diff -r of two snapshots):
#
#   tools/output-snapshot.sh BIN_DIR OUT_DIR [TESTDATA_DIR]
#
# The sample card is made with BIN_DIR's vantorell-make-samples; the public
# images of TESTDATA_DIR (default ../shared/testdata) are unpacked into a cache
# under /tmp and skipped where absent. Saved files are recorded as their
# paths, sizes, modification times and SHA-256 sums.
set -uo pipefail
bin="$(cd "$1" && pwd)"
out="$2"
here="$(cd "$(dirname "$0")/.." && pwd)"
data="${3:-$here/../shared/testdata}"
cache="${VANTORELL_SNAPSHOT_CACHE:-/tmp/vantorell-snapshot-images}"
mkdir -p "$out" "$cache"
out="$(cd "$out" && pwd)"

unpack() {  # unpack NAME SOURCE [MEMBER]: a raw image in the cache
  local name="$1" src="$2" member="${3:-}" dst="$cache/$1"
  [ -s "$dst" ] && { echo "$dst"; return; }
  [ -f "$src" ] || return 1
  case "$src" in
    *.zip) unzip -p "$src" "$member" >"$dst" ;;
    *.gz) gunzip -c "$src" >"$dst" ;;
    *) cp "$src" "$dst" ;;
  esac && echo "$dst"
}

images=()
[ -s "$cache/sample-card.img" ] || bash "$here/scripts/make-sample-card.sh" "$cache/sample-card.img" \
  "$bin/vantorell-make-samples" >/dev/null 2>&1
# name|how it is attached (image: a whole disk, volume: one file system)|file
images+=("sample-card|image|$cache/sample-card.img")
add() { local how="$1"; shift; local p; p="$(unpack "$@" 2>/dev/null)" && images+=("$1|$how|$p"); }
add volume dftt6 "$data/dftt/6-undel-fat.zip" "6-undel-fat/6-fat-undel.dd"
add volume dftt7 "$data/dftt/7-undel-ntfs.zip" "7-undel-ntfs/7-ntfs-undel.dd"
add image dftt10 "$data/dftt/10b-ntfs-autodetect.zip" "10-ntfs-autodetect/10-ntfs-disk.dd"
add volume exfat "$data/dissect.fat/exfat.bin"
add volume fat16 "$data/dissect.fat/fat16.bin"
add image sdmmc "$data/embedded-sdmmc/disk.img.gz"
add volume fatcat-deleted "$data/fatcat/deleted.img.gz"
add volume fatcat-repair "$data/fatcat/repair.img.gz"
add volume ntfs "$data/dissect.ntfs/ntfs.bin.gz"
add image ntfs-ramslack "$data/ntfs-samples/ntfs-ramslack.raw.gz"
add image ntfs-2m "$data/ntfs-samples/ntfs-2m.raw.gz"

saved() {  # the files under a folder, one line each
  (cd "$1" 2>/dev/null && find . -type f -printf '%p\t%s\t%T@\n' | sort | while IFS=$'\t' read -r p s t; do
    printf '%s\t%s\t%s\t%s\n' "$p" "$s" "${t%%.*}" "$(sha256sum "$p" | cut -c1-64)"; done)
}

for entry in "${images[@]}"; do
  IFS='|' read -r name how image <<<"$entry"
  v() { "$bin/vantorell" --no-devices --quiet "--$how" "$image" "$@"; }
  # A disk is read by its first partition; Deep Search reads the whole disk.
  target="$image"; whole=()
  [ "$how" = image ] && target="$image/partition:1" && whole=(--whole-disk)
  d="$out/$name"
  mkdir -p "$d"
  work="$(mktemp -d)"
  for mode in text json; do
    flag=(); [ "$mode" = json ] && flag=(--json)
    v "${flag[@]}" drives >"$d/drives.$mode" 2>&1; echo "exit $?" >>"$d/drives.$mode"
    v "${flag[@]}" basic "$target" >"$d/basic.$mode" 2>&1; echo "exit $?" >>"$d/basic.$mode"
    v "${flag[@]}" "${whole[@]}" deep "$image" >"$d/deep.$mode" 2>&1; echo "exit $?" >>"$d/deep.$mode"
  done
  v basic "$target" --save-log "$work/basic.kdx" >/dev/null 2>&1
  v "${whole[@]}" deep "$image" --save-log "$work/deep.kdx" >/dev/null 2>&1
  v extract "$target" --all --dest "$work/basic" >"$d/extract.text" 2>&1; echo "exit $?" >>"$d/extract.text"
  saved "$work/basic" >"$d/extract.files"
  v "${whole[@]}" extract "$image" --deep --all --dest "$work/deep" >"$d/extract-deep.text" 2>&1
  echo "exit $?" >>"$d/extract-deep.text"
  saved "$work/deep" >"$d/extract-deep.files"
  if [ -f "$work/basic.kdx" ]; then
    v load-log "$work/basic.kdx" >"$d/load-log.text" 2>&1; echo "exit $?" >>"$d/load-log.text"
    v extract --log "$work/basic.kdx" --all --dest "$work/log" >"$d/extract-log.text" 2>&1
    echo "exit $?" >>"$d/extract-log.text"
    saved "$work/log" >"$d/extract-log.files"
    sha256sum <"$work/basic.kdx" | cut -c1-64 >"$d/basic.kdx.sha256"
  fi
  if [ -f "$work/deep.kdx" ]; then
    v load-log "$work/deep.kdx" >"$d/load-deep-log.text" 2>&1; echo "exit $?" >>"$d/load-deep-log.text"
    sha256sum <"$work/deep.kdx" | cut -c1-64 >"$d/deep.kdx.sha256"
  fi
  # Paths of the temporary folders differ between runs.
  sed -i "s|$work|WORK|g" "$d"/*
  rm -rf "$work"
done
echo "snapshot of ${#images[@]} images in $out"
