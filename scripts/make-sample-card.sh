#!/usr/bin/env bash
# Makes the sample memory card: a 64 MiB image with an MBR and one FAT32
# partition from sector 2048, holding camera photos (JPEG with Exif), videos
# (Motion-JPEG AVI, MP4), screenshots (PNG), a voice recording, documents and
# an archive, of which some files and one folder are deleted, so every recovery mode has something to find. The same bytes come
# out on every run.
#
#   scripts/make-sample-card.sh OUT.img [SAMPLES_TOOL]
#
# SAMPLES_TOOL is the built vantorell-make-samples (default: beside OUT.img in
# bin/, then build/bin/, then on PATH).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 OUT.img [SAMPLES_TOOL]" >&2
  exit 2
fi
out="$1"
here="$(cd "$(dirname "$0")" && pwd)"
tool="${2:-}"
if [ -z "$tool" ]; then
  for candidate in "$(dirname "$out")/bin/vantorell-make-samples" "$here/../build/bin/vantorell-make-samples"; do
    if [ -x "$candidate" ]; then tool="$candidate"; break; fi
  done
fi
[ -n "$tool" ] || tool="$(command -v vantorell-make-samples || true)"
if [ -z "$tool" ] || [ ! -x "$tool" ]; then
  echo "make-sample-card: vantorell-make-samples not found; build the project first" >&2
  exit 1
fi
export PATH="$PATH:/sbin:/usr/sbin"
for program in sfdisk mkfs.fat mcopy mmd mdel mdeltree cjpeg; do
  command -v "$program" >/dev/null || { echo "make-sample-card: $program is not installed" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
files="$work/files"
mkdir -p "$files"
"$tool" pictures "$files"
# When each photo was taken (its Exif DateTimeOriginal, as its name on the card says).
declare -A taken=([photo1]="2024:05:04 10:15:00" [photo2]="2024:05:04 10:15:12" [photo3]="2024:05:04 10:15:30"
  [photo4]="2024:05:04 10:15:44" [photo5]="2024:04:20 16:02:10" [photo6]="2024:04:20 16:02:33"
  [photo7]="2024:05:04 10:16:02")
for ppm in "$files"/photo*.ppm; do
  base="${ppm%.ppm}"
  cjpeg -quality 88 -optimize "$ppm" > "$base.jfif"
  "$tool" exif "$base.jfif" "$base.jpg" "${taken[$(basename "$base")]}"
  rm -f "$ppm" "$base.jfif"
done
for ppm in "$files"/frame*.ppm; do
  cjpeg -quality 80 "$ppm" > "${ppm%.ppm}.jpg"
  rm -f "$ppm"
done
"$tool" avi "$files/clip.avi" 160 120 "$files"/frame*.jpg
rm -f "$files"/frame*.jpg
# Fixed times: mtools copies them with -m, and dates its own entries from
# SOURCE_DATE_EPOCH.
export TZ=UTC SOURCE_DATE_EPOCH=1714816800
touch -d "2024-05-04 10:15:00" "$files"/*

image="$work/card.img"
truncate -s 64M "$image"
sfdisk --quiet "$image" <<'EOF'
label: dos
label-id: 0x5a4d2024
start=2048, type=c
EOF
sectors=$(( 64 * 1024 * 1024 / 512 - 2048 ))
mkfs.fat --invariant -F 32 -s 1 -i 1A2B3C4D -n "SAMPLE CARD" --offset=2048 "$image" $(( sectors / 2 )) >/dev/null

export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0
card="$image@@$(( 2048 * 512 ))"
mmd -i "$card" ::DCIM ::DCIM/Camera ::DCIM/Holiday ::Pictures ::Pictures/Screenshots ::Documents \
  ::Download ::Recordings
put() { mcopy -m -o -i "$card" "$files/$1" "::$2"; }
put photo1.jpg DCIM/Camera/IMG_20240504_101500.jpg
put photo2.jpg DCIM/Camera/IMG_20240504_101512.jpg
put photo3.jpg DCIM/Camera/IMG_20240504_101530.jpg
put photo4.jpg DCIM/Camera/IMG_20240504_101544.jpg
put photo5.jpg DCIM/Holiday/IMG_20240420_160210.jpg
put photo6.jpg DCIM/Holiday/IMG_20240420_160233.jpg
put icon.png DCIM/Holiday/map.png
put photo7.jpg DCIM/Camera/IMG_20240504_101602.jpg
put screen1.png Pictures/Screenshots/Screenshot_20240504-103000.png
put screen2.png Pictures/Screenshots/Screenshot_20240504-103115.png
put screen3.png Pictures/Screenshots/Screenshot_20240504-103230.png
put notes.txt Documents/notes.txt
put shopping.txt Documents/shopping-list.txt
put report.pdf Documents/Trip-report.pdf
put clip.avi DCIM/Camera/VID_20240504_102000.avi
put clip.mp4 DCIM/Camera/VID_20240504_102210.mp4
put voice.wav Recordings/Voice_20240504_104500.wav
put backup.zip Download/backup.zip

# Deleted: two photos, a video, a screenshot, a document and the whole
# Holiday folder.
mdel -i "$card" ::DCIM/Camera/IMG_20240504_101512.jpg ::DCIM/Camera/IMG_20240504_101602.jpg \
  ::DCIM/Camera/VID_20240504_102210.mp4
mdel -i "$card" ::Pictures/Screenshots/Screenshot_20240504-103115.png ::Documents/shopping-list.txt
mdeltree -i "$card" ::DCIM/Holiday

mkdir -p "$(dirname "$out")"
mv -f "$image" "$out"
