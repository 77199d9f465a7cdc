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

# systemd-resolved for the DNS tests, unpacked from Debian's packages and never installed:
# installing it would take over this machine's /etc/resolv.conf. The tests run it in
# network namespaces of their own.
resolvedroot="${QUORVIN_RESOLVED_ROOT:-/var/cache/quorvin/resolved}"
if [ ! -x "$resolvedroot/lib/systemd/systemd-resolved" ] &&
  [ ! -x "$resolvedroot/usr/lib/systemd/systemd-resolved" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: unpacking systemd-resolved into $resolvedroot needs root; its tests will skip" >&2
  else
    work="$(mktemp -d)"
    # Its shared library is a package of its own, of the same version.
    fetch() {
      (cd "$work" && apt-get download -q -o APT::Sandbox::User=root systemd-resolved libsystemd-shared)
    }
    fetch >/dev/null 2>&1 || { apt-get update >/dev/null && fetch >/dev/null; }
    rm -rf "$resolvedroot.tmp"
    mkdir -p "$resolvedroot.tmp"
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$resolvedroot.tmp"; done
    rm -rf "$work" "$resolvedroot"
    mv "$resolvedroot.tmp" "$resolvedroot"
    echo "setup: systemd-resolved unpacked into $resolvedroot" >&2
  fi
fi
