#!/usr/bin/env bash
# Builds the Debian package from a clean copy of the source tree and checks it
# with lintian (any error fails the build).
#
#   scripts/build-deb.sh [OUT_DIR]     (default: build-deb/)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$here/build-deb}" && cd "${1:-$here/build-deb}" && pwd)"
version="$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)"
# The copy sits at the same place every time, so that ccache (where
# installed) finds what an earlier package build compiled.
work="$out/source"
rm -rf "$work"
source="$work/vantorell-$version"
mkdir -p "$source"
# The tracked files only: no build folders, no editor leftovers.
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$here" ls-files -z --cached --others --exclude-standard |
    (cd "$here" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    (cd "$here" && xargs -0 cp --parents -t "$source")
else
  tar -C "$here" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$source" -xf -
fi
if command -v ccache >/dev/null 2>&1; then
  # debhelper gives the build a HOME of its own: the cache and its settings
  # are named outright.
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
  CCACHE_DIR="$(ccache -k cache_dir)"
  export CCACHE_DIR
  base="$(ccache -k base_dir)"
  if [ -n "$base" ]; then export CCACHE_BASEDIR="$base"; fi
fi
(cd "$source" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)" dpkg-buildpackage -us -uc -b)
rm -f "$out"/vantorell_*.deb "$out"/vantorell-dbgsym_*.deb "$out"/vantorell_*.buildinfo "$out"/vantorell_*.changes
mv "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$out"/
deb="$(ls "$out"/vantorell_"$version"_*.deb | head -n1)"
echo "Built $deb"
lintian --fail-on error "$deb"
echo "lintian: no errors"
