#!/usr/bin/env bash
# Installs the built package on a clean Debian bookworm (a chroot made with
# debootstrap) and checks that both programs, their man pages, the menu
# entry, the log type and the shell completions are in place and that the
# command line recovers from the sample card. Needs root and Debian's
# mirror; not part of the tests.
#
#   sudo scripts/check-deb-install.sh [DEB] [CHROOT_DIR]
#     DEB         default: build-deb/vantorell_*_amd64.deb (./run deb makes it)
#     CHROOT_DIR  default: a new folder under /var/tmp, removed at the end
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
deb="${1:-$(ls "$here"/build-deb/vantorell_*.deb | grep -v dbgsym | head -n1)}"
root="${2:-}"
keep=1
if [ -z "$root" ]; then root="$(mktemp -d /var/tmp/vantorell-chroot.XXXXXX)"; keep=0; fi
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"

cleanup() {
  umount "$root/proc" 2>/dev/null || true
  if [ "$keep" = 0 ]; then rm -rf "$root"; fi
}
trap cleanup EXIT

if [ ! -x "$root/usr/bin/apt-get" ]; then
  debootstrap --variant=minbase bookworm "$root" "$mirror" >/dev/null
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
cp "$deb" "$root/root/"
card="$root/root/sample-card.img"
if [ ! -f "$card" ]; then
  tool="$here/build/bin/vantorell-make-samples"
  bash "$here/scripts/make-sample-card.sh" "$card" "$tool" >/dev/null
fi

if ! chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --reinstall "/root/$(basename "$deb")" >"$root/root/apt.log" 2>&1; then
  cat "$root/root/apt.log" >&2
  exit 1
fi
chroot "$root" bash -euo pipefail -c '
  for f in /usr/bin/vantorell /usr/bin/vantorell-gui \
           /usr/share/man/man1/vantorell.1.gz /usr/share/man/man1/vantorell-gui.1.gz \
           /usr/share/applications/vantorell-gui.desktop /usr/share/mime/packages/vantorell-log.xml \
           /usr/share/metainfo/org.vantorell.Vantorell.metainfo.xml \
           /usr/share/icons/hicolor/scalable/apps/vantorell.svg \
           /usr/share/bash-completion/completions/vantorell /usr/share/zsh/vendor-completions/_vantorell \
           /usr/share/fish/vendor_completions.d/vantorell.fish; do
    [ -e "$f" ] || { echo "missing: $f" >&2; exit 1; }
    echo "in place: $f"
  done
  home="$(mktemp -d)"
  cd /root
  env -i HOME="$home" PATH=/usr/bin:/bin vantorell --version
  env -i HOME="$home" PATH=/usr/bin:/bin vantorell --image sample-card.img basic > basic.txt
  tail -n 1 basic.txt
  env -i HOME="$home" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen vantorell-gui --version
  [ -z "$(ls -A "$home")" ] || { echo "files written under HOME:" >&2; find "$home" >&2; exit 1; }
  echo "HOME left empty"
'
echo "The package installs and runs on a clean bookworm."
