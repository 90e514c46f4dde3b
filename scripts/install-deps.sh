#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
# With --bench also the reference tools the benchmarks measure against
# (The Sleuth Kit's fls and tsk_recover); the tests never need them.
# With --deb what building the Debian package needs (./run deb).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libblkid-dev libudev-dev zlib1g-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dosfstools mtools ntfs-3g fdisk libjpeg-turbo-progs
  exfatprogs exfat-fuse util-linux
  # ddrescue and ddrescuelog read and continue the maps of the image command.
  gddrescue
  qt6-image-formats-plugins
  xvfb xauth xdotool
  # The desktop's own file dialogs for the Qt windows (GTK and portal).
  qt6-gtk-platformtheme qt6-xdgdesktopportal-platformtheme
)
if [ "${1:-}" = "--bench" ]; then packages+=(sleuthkit); fi
# --deb: what building and checking the Debian package needs.
if [ "${1:-}" = "--deb" ]; then packages+=(debhelper dpkg-dev lintian git); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
