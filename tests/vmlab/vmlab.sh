#!/usr/bin/env bash
# The virtual-machine lab: boots a small Debian under qemu whose kernel has PPP, L2TP
# and IPsec, and dials real PPTP and L2TP/IPsec servers through the project's own
# helper and client inside it. This machine's kernel cannot: it has no PPP and loads
# no modules.
#
#   tests/vmlab/vmlab.sh [--bin DIR] [--cache DIR] [--keep DIR]
#
# --bin    the build's bin folder (default build/bin beside this repository)
# --cache  where the root and kernel are kept (default $QUORVIN_VMLAB_CACHE, else
#          ~/.cache/quorvin-vmlab); one folder per package list, built once
# --keep   keep the run's files (overlay, serial log) in DIR
#
# QUORVIN_VMLAB_FAULT=secret boots with the dial servers' secrets changed: the good dials
# must then fail, which proves the lab can fail. QUORVIN_VMLAB_TRACE=1 prints every
# command the machine's scripts run, stamped with its clock. QUORVIN_VMLAB_ONLY=WORD runs
# only the scenarios whose file names hold WORD (tests/vmlab/scenarios/).
#
# Exit status: 0 when every check in the machine passed, 77 when the lab cannot run here
# (and why on stderr), 1 otherwise.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
bin="$repo/build/bin"
home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
cache="${QUORVIN_VMLAB_CACHE:-${XDG_CACHE_HOME:-${home:-/root}/.cache}/quorvin-vmlab}"
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --cache) cache="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "vmlab: unknown option $1" >&2; exit 2 ;;
  esac
done

skip() { echo "vmlab: skipped: $*" >&2; exit 77; }
say() { echo "vmlab: $*" >&2; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
. "$here/guestkernel.sh"
. "$here/guestrun.sh"

# What goes into the root. Changing this list (or the module list) builds a new root.
packages=(ppp pptp-linux pptpd xl2tpd strongswan-charon strongswan-starter strongswan-swanctl
  iproute2 iputils-ping kmod procps busybox util-linux)
# drbg: the ESP IV generator asks for the default random generator, a module here.
modules=(veth ppp_generic ppp_async ppp_mppe pptp gre l2tp_core l2tp_netlink l2tp_ppp
  xfrm_user af_key esp4 authenc echainiv drbg)
rootrevision=1

for tool in qemu-system-x86_64 cpio; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
programs=(quorvin-helper quorvin-ppp-up quorvin-ppp-down quorvin-service quorvin-vmlabdriver
  quorvin-vmlabclient)
for program in "${programs[@]}"; do
  [ -x "$bin/$program" ] || skip "$bin/$program is not built"
done
# The client's windows draw on Qt's offscreen platform, a plugin beside Qt's libraries.
offscreen="$(find /usr/lib /usr/lib64 -path '*/plugins/platforms/libqoffscreen.so' 2>/dev/null | head -1)"
[ -n "$offscreen" ] || skip "Qt's offscreen platform plugin is not installed"

key="$(printf '%s\n' "$rootrevision" "${packages[@]}" -- "${modules[@]}" | sha256sum | cut -c1-16)"
root="$cache/$key"

buildroot() {
  for tool in mmdebstrap apt-get dpkg-deb chroot; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
  done
  [ "$(id -u)" -eq 0 ] || skip "building the root needs root (no root in $root yet)"
  # A build that stopped after its packages were in keeps them: it goes on from there.
  work="$root.tmp"
  [ -f "$work/root.installed" ] || rm -rf "$work"
  mkdir -p "$work"
  trap '[ -f "$work/root.cpio" ] || say "the root build stopped; its files are in $work"' EXIT
  local started
  started="$(now)"
  say "building the root in $root (once for this package list)"

  if [ ! -f "$work/root.installed" ]; then
    guestkernel_fetch "$work" || exit 1
    mmdebstrap --quiet --variant=minbase --include="$(IFS=,; echo "${packages[*]}")" \
      --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
      --dpkgopt='path-exclude=/usr/share/info/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
      --dpkgopt='path-include=/usr/share/locale/locale.alias' \
      bookworm "$work/root" >"$work/mmdebstrap.log" 2>&1 || {
      tail -20 "$work/mmdebstrap.log" >&2
      say "mmdebstrap failed"
      exit 1
    }
    rm -rf "$work/root/var/lib/apt/lists"/* "$work/root/var/cache/apt"/*
    : >"$work/root.installed"
  fi
  guestkernel_modules "$work" "$work/root" "${modules[@]}" || exit 1

  (cd "$work/root" && find . -print0 | cpio --null -o -H newc --quiet) >"$work/root.cpio"
  find "$work/root" -type f -o -type l | sed "s|^$work/root||" | sort >"$work/root.files"
  rm -rf "$work/root" "$work/kernel" "$work/root.installed"
  rm -rf "$root"
  mv "$work" "$root"
  trap - EXIT
  say "root built in $(since "$started") s ($(du -sh "$root/root.cpio" | cut -f1) cpio, $(cat "$root/kernel.name"))"
}

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
[ -f "$root/root.cpio" ] && [ -f "$root/vmlinuz" ] || buildroot
flock -u 9

# The run's own files: the project's programs, the libraries the root lacks, the lab's
# scripts, packed as a second archive after the root's.
run="$(mktemp -d /tmp/quorvin-vmlab.XXXXXX)"
cleanup() { [ -n "$keep" ] && { mkdir -p "$keep"; cp -a "$run"/. "$keep"/; }; rm -rf "$run"; }
trap cleanup EXIT
overlay="$run/overlay/vmlab"
mkdir -p "$overlay/bin" "$overlay/lib" "$overlay/scenarios"
install -m 0755 "$here/init.sh" "$overlay/init"
cp "$here/lab.sh" "$here/servers.sh" "$overlay/"
install -m 0755 "$here/l2tpclient.sh" "$overlay/"
cp "$here"/scenarios/*.sh "$overlay/scenarios/"
cp "$here/seed.ini" "$overlay/"
cp "$repo/config/quorvin.ini" "$overlay/"
printf '%s\n' "${modules[@]}" >"$overlay/modules"
# The helper finds its link hooks beside itself.
for program in "${programs[@]}"; do
  cp "$bin/$program" "$overlay/bin/"
  strip --strip-debug "$overlay/bin/$program" 2>/dev/null || true
done
mkdir -p "$overlay/plugins/platforms"
cp "$offscreen" "$overlay/plugins/platforms/"
# Libraries the root does not have, found by the dynamic linker here (both are Debian 12),
# with the HTTP library the client opens at its first request rather than at start.
curl="$(ldconfig -p | awk '$1 == "libcurl.so.4" && /x86-64/ { print $NF; exit }')"
[ -n "$curl" ] || skip "libcurl.so.4 is not installed"
rootlacks "$overlay/lib" "$overlay"/bin/* "$overlay"/plugins/platforms/* "$curl"
(cd "$run/overlay" && find . -print0 | cpio --null -o -H newc --quiet) >"$run/overlay.cpio"
cat "$root/root.cpio" "$run/overlay.cpio" >"$run/initrd.cpio"

# no_timer_check: the kernel's check of the timer interrupt hung now and then under TCG.
append="console=ttyS0 rdinit=/vmlab/init panic=-1 quiet loglevel=3 no_timer_check"
[ -n "${QUORVIN_VMLAB_FAULT:-}" ] && append="$append vmlab.fault=$QUORVIN_VMLAB_FAULT"
[ -n "${QUORVIN_VMLAB_TRACE:-}" ] && append="$append vmlab.trace=1"
[ -n "${QUORVIN_VMLAB_ONLY:-}" ] && append="$append vmlab.only=$QUORVIN_VMLAB_ONLY"
say "booting $(cat "$root/kernel.name") under qemu (TCG, one core)"
runguest vmlab 1024 " vmlab: booted in " "$append"
