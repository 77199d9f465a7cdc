#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Safe to run again; it only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  libcurl4-openssl-dev libssl-dev
  libopencc-dev libopencc-data opencc
  libsqlite3-dev
  libxcb1-dev libsystemd-dev xdotool dbus-daemon
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus-bin
  libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev hyperfine strace
  fonts-wqy-microhei xvfb xauth
  iproute2 fping procps
  ppp pptp-linux
  xl2tpd strongswan-starter strongswan-charon
  qemu-system-x86 mmdebstrap cpio
  dpkg-dev file librsvg2-bin desktop-file-utils appstream groff-base
  clang-14 libclang-rt-14-dev llvm-14
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
