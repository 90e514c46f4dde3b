#!/usr/bin/env bash
# Builds the Debian package from a clean copy of the source tree and checks it
# with lintian (any error fails the build).
#
#   scripts/build-deb.sh [OUT_DIR]     (default: build-deb/)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$here/build-deb}" && cd "${1:-$here/build-deb}" && pwd)"
version="$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source="$work/vantorell-$version"
mkdir -p "$source"
# The tracked files only: no build folders, no editor leftovers.
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$here" ls-files -z --cached --others --exclude-standard | (cd "$here" && xargs -0 cp --parents -t "$source")
else
  tar -C "$here" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$source" -xf -
fi
(cd "$source" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-} parallel=$(nproc)" dpkg-buildpackage -us -uc -b)
mv "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$out"/
deb="$(ls "$out"/vantorell_"$version"_*.deb | head -n1)"
echo "Built $deb"
lintian --fail-on error "$deb"
echo "lintian: no errors"
