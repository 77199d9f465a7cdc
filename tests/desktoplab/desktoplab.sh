#!/usr/bin/env bash
# The desktop lab: boots a Debian 12 guest as desktops run it (systemd as PID 1,
# NetworkManager on the user's link with DHCP and IPv6 router advertisements,
# systemd-resolved, AppArmor), installs the project's Debian package in it, and dials the
# lab's PPTP and L2TP servers through the installed helper with the real client.
#
#   tests/desktoplab/desktoplab.sh [--build DIR] [--deb FILE] [--cache DIR] [--keep DIR]
#                                  [--suite bookworm|trixie]
#
# --build  the build tree: its bin/ holds the lab client, cpack makes the package there
#          (default build beside this repository)
# --deb    the package to install instead of the one cpack makes from --build
# --cache  where the roots are kept (default $QUORVIN_DESKTOPLAB_CACHE, else
#          ~/.cache/quorvin-desktoplab); one folder per package list, built once
# --keep   keep the run's files (overlay, serial logs) in DIR
# --suite  the Debian release of the guest (default $QUORVIN_DESKTOPLAB_SUITE, else
#          bookworm); trixie gets the package's dependencies by their names there (the
#          t64 ones where the old name is gone) and installs the package with apt when
#          they resolve, else the package's files by hand (see guest/install.sh)
#
# QUORVIN_DESKTOPLAB_ONLY=A,B runs only the scenarios whose file names hold A or B
# (tests/desktoplab/scenarios/); the layout's own checks always run.
# QUORVIN_DESKTOPLAB_FAULT=secret changes the dial servers' secrets: the good dials must
# then fail, which proves the lab can fail.
# QUORVIN_DESKTOPLAB_DIRECTIP= (empty) runs with the seed's directip empty, as the VM
# lab's seed has it; by default it is 198.51.100.30 in the service's namespace.
# QUORVIN_DESKTOPLAB_VARIANT=noresolved boots a second root without systemd-resolved and
# libnss-resolve: NetworkManager writes /etc/resolv.conf itself, as Debian's default
# desktop has it.
# QUORVIN_DESKTOPLAB_VARIANT=peers boots a third root, the first one with NetworkManager's
# own PPTP and L2TP plugins added: the scenario 80-peers dials them beside the client
# (the other scenarios run there as on the first root; it is skipped on the others).
# QUORVIN_DESKTOPLAB_TRACE=1 prints every command of the guest's scripts, stamped.
#
# Exit status: 0 when every check passed, 77 when the lab cannot run here (and why on
# stderr), 1 otherwise.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$repo/build"
deb=""
home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
cache="${QUORVIN_DESKTOPLAB_CACHE:-${XDG_CACHE_HOME:-${home:-/root}/.cache}/quorvin-desktoplab}"
keep=""
suite="${QUORVIN_DESKTOPLAB_SUITE:-bookworm}"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --deb) deb="$2"; shift 2 ;;
    --cache) cache="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    --suite) suite="$2"; shift 2 ;;
    -h|--help) sed -n '2,36p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "desktoplab: unknown option $1" >&2; exit 2 ;;
  esac
done

skip() { echo "desktoplab: skipped: $*" >&2; exit 77; }
say() { echo "desktoplab: $*" >&2; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
. "$repo/tests/vmlab/guestkernel.sh"
. "$repo/tests/vmlab/guestrun.sh"

case "$suite" in
  bookworm | trixie) ;;
  *) echo "desktoplab: no suite $suite (bookworm, trixie)" >&2; exit 2 ;;
esac
# The machine a desktop user has, and the lab's servers. The package's own dependencies
# are added from the package itself, so apt installs it in the guest without a network.
packages=(systemd systemd-sysv dbus udev kmod iproute2 iputils-ping procps util-linux
  network-manager systemd-resolved libnss-resolve dnsmasq-base apparmor
  ppp pptp-linux pptpd xl2tpd strongswan-charon strongswan-starter strongswan-swanctl)
# veth: the user's link; af_packet: DHCP on both ends.
modules=(veth af_packet ppp_generic ppp_async ppp_mppe pptp gre l2tp_core l2tp_netlink l2tp_ppp
  xfrm_user af_key esp4 authenc echainiv drbg)
rootrevision=1
variant="${QUORVIN_DESKTOPLAB_VARIANT:-resolved}"
case "$variant" in
  resolved) ;;
  noresolved)
    mapfile -t packages < <(printf '%s\n' "${packages[@]}" | grep -vxE 'systemd-resolved|libnss-resolve') ;;
  peers) packages+=(network-manager-pptp network-manager-l2tp) ;;
  *) echo "desktoplab: no variant $variant (resolved, noresolved, peers)" >&2; exit 2 ;;
esac

for tool in qemu-system-x86_64 cpio dpkg-deb; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done

run="$(mktemp -d /tmp/quorvin-desktoplab.XXXXXX)"
cleanup() { [ -n "$keep" ] && { mkdir -p "$keep"; cp -a "$run"/. "$keep"/; }; rm -rf "$run"; }
trap cleanup EXIT

# The package: cpack from the build tree unless one was given.
if [ -z "$deb" ]; then
  command -v cpack >/dev/null || skip "cpack is not installed"
  [ -f "$build/CPackConfig.cmake" ] || skip "$build is not a configured build tree"
  rm -f "$build"/quorvin_*.deb
  (cd "$build" && cpack -G DEB) >"$run/cpack.log" 2>&1 || { tail -20 "$run/cpack.log" >&2; say "cpack failed"; exit 1; }
  deb="$(ls "$build"/quorvin_*.deb)"
fi
[ -f "$deb" ] || skip "no package $deb"
names() {  # package names of a dependency field: versions dropped, the first alternative
  tr ',' '\n' <<<"$1" | sed -E 's/\|.*//; s/\(.*\)//; s/[[:space:]]//g' | grep -v '^$' || true
}
depends="$( (names "$(dpkg-deb -f "$deb" Depends)"; names "$(dpkg-deb -f "$deb" Recommends)") | sort -u)"
mapfile -t includes < <( (printf '%s\n' "${packages[@]}"; echo "$depends") | sort -u)
# The package is built on bookworm: on trixie some of its dependencies are gone or renamed
# (the t64 libraries), so mmdebstrap installs the lab's packages and a hook each
# dependency under its name, or its t64 name, or not at all (root.missing lists those).
# Whether the package itself then installs is the guest's apt's to say.
depshook=""
if [ "$suite" != bookworm ]; then
  mapfile -t includes < <(printf '%s\n' "${packages[@]}" | sort -u)
  deplist="$(echo $depends)"
  # shellcheck disable=SC2016
  depshook='have() { [ -n "$(chroot "$1" apt-cache show --no-all-versions "$2" 2>/dev/null)" ]; }
    root="$1"; want=""; : >"$root/root.missing"
    for p in '"$deplist"'; do
      if have "$root" "$p"; then want="$want $p"
      elif have "$root" "${p}t64"; then want="$want ${p}t64"
      else echo "$p" >>"$root/root.missing"; fi
    done
    DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -q $want'
fi

key="$(printf '%s\n' "$rootrevision" "$suite" "${includes[@]}" -- "${modules[@]}" | sha256sum | cut -c1-16)"
[ -z "$depshook" ] || key="$(printf '%s\n' "$key" "$depends" | sha256sum | cut -c1-16)"
[ "$variant" = resolved ] || key="$key-$variant"
[ "$suite" = bookworm ] || key="$key-$suite"
root="$cache/$key"

buildroot() {
  for tool in mmdebstrap apt-get chroot; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
  done
  [ "$(id -u)" -eq 0 ] || skip "building the root needs root (no root in $root yet)"
  # A build that stopped after its packages were in goes on from there.
  work="$root.tmp"
  [ -f "$work/root.installed" ] || rm -rf "$work"
  mkdir -p "$work"
  trap '[ -f "$work/root.cpio" ] || say "the root build stopped; its files are in $work"; cleanup' EXIT
  local started
  started="$(now)"
  say "building the root in $root (once for this package list)"
  local hooks=()
  # shellcheck disable=SC2016
  [ -z "$depshook" ] || hooks=(--customize-hook="$depshook" --customize-hook='mv "$1/root.missing" "$1.missing"')
  if [ ! -f "$work/root.installed" ]; then
    guestkernel_fetch "$work" || exit 1
    mmdebstrap --quiet --variant=minbase --include="$(IFS=,; echo "${includes[*]}")" \
      --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
      --dpkgopt='path-exclude=/usr/share/info/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
      --dpkgopt='path-include=/usr/share/locale/locale.alias' \
      "${hooks[@]}" "$suite" "$work/root" >"$work/mmdebstrap.log" 2>&1 || {
      tail -20 "$work/mmdebstrap.log" >&2
      say "mmdebstrap failed"
      exit 1
    }
    rm -rf "$work/root/var/cache/apt"/*
    : >"$work/root.installed"
  fi
  guestkernel_modules "$work" "$work/root" "${modules[@]}" || exit 1
  (cd "$work/root" && find . -print0 | cpio --null -o -H newc --quiet) >"$work/root.cpio"
  find "$work/root" -type f -o -type l | sed "s|^$work/root||" | sort >"$work/root.files"
  printf '%s\n' "${includes[@]}" >"$work/packages"
  [ ! -f "$work/root.missing" ] || say "the package's dependencies $suite lacks: $(echo $(cat "$work/root.missing"))"
  rm -rf "$work/root" "$work/kernel" "$work/root.installed"
  rm -rf "$root"
  mv "$work" "$root"
  trap cleanup EXIT
  say "root built in $(since "$started") s ($(du -sh "$root/root.cpio" | cut -f1) cpio, $(cat "$root/kernel.name"))"
}

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
[ -f "$root/root.cpio" ] && [ -f "$root/vmlinuz" ] || buildroot
flock -u 9
[ -n "${QUORVIN_DESKTOPLAB_ROOTONLY:-}" ] && exit 0
programs=(quorvin-vmlabclient quorvin-vmlabdriver)
for program in "${programs[@]}"; do
  [ -x "$build/bin/$program" ] || skip "$build/bin/$program is not built"
done

# The run's own files, a second archive after the root's: the package, the lab client with
# whatever libraries the root lacks, the lab's scripts and the units that run them.
overlay="$run/overlay"
lab="$overlay/desktoplab"
mkdir -p "$lab/bin" "$lab/lib" "$lab/scenarios" "$overlay/etc/systemd/system/multi-user.target.wants"
cp "$deb" "$lab/"
cp "$here"/guest/*.sh "$lab/"
chmod 0755 "$lab"/*.sh
cp "$here"/scenarios/*.sh "$lab/scenarios/"
# The VM lab's seed, with directip on the service's side unless the run keeps it empty.
sed "s/^directip =.*/directip = ${QUORVIN_DESKTOPLAB_DIRECTIP-198.51.100.30}/" \
  "$repo/tests/vmlab/seed.ini" >"$lab/seed.ini"
cp "$repo/tests/vmlab/servers.sh" "$lab/"
cp "$repo/config/quorvin.ini" "$lab/"
printf '%s\n' "${modules[@]}" >"$lab/modules"
for program in "${programs[@]}"; do
  cp "$build/bin/$program" "$lab/bin/"
  strip --strip-debug "$lab/bin/$program" 2>/dev/null || true
done
rootlacks "$lab/lib" "$lab"/bin/*
# Where the package's dependencies do not resolve (trixie), the guest installs its files
# by hand: the libraries its programs need that the root lacks go with them.
mkdir -p "$run/deb" "$lab/pkglib"
dpkg-deb -x "$deb" "$run/deb"
rootlacks "$lab/pkglib" "$run"/deb/usr/bin/*
rm -rf "$run/deb"
# The lab's unit, and nothing on the console but the lab: no logins, no timers.
cp "$here/guest/desktoplab.service" "$overlay/etc/systemd/system/"
ln -s ../desktoplab.service "$overlay/etc/systemd/system/multi-user.target.wants/desktoplab.service"
for unit in serial-getty@ttyS0.service getty@tty1.service apt-daily.timer apt-daily-upgrade.timer \
  e2scrub_all.timer fstrim.timer dpkg-db-backup.timer systemd-tmpfiles-clean.timer \
  NetworkManager-wait-online.service; do
  ln -s /dev/null "$overlay/etc/systemd/system/$unit"
done
(cd "$overlay" && find . -print0 | cpio --null -o -H newc --quiet) >"$run/overlay.cpio"
cat "$root/root.cpio" "$run/overlay.cpio" >"$run/initrd.cpio"

# no_timer_check: the kernel's check of the timer interrupt hangs now and then under TCG.
append="console=ttyS0 rdinit=/lib/systemd/systemd panic=-1 quiet loglevel=3 no_timer_check"
append="$append apparmor=1 security=apparmor systemd.show_status=false desktoplab.variant=$variant"
append="$append desktoplab.suite=$suite"
[ -n "${QUORVIN_DESKTOPLAB_FAULT:-}" ] && append="$append desktoplab.fault=$QUORVIN_DESKTOPLAB_FAULT"
[ -n "${QUORVIN_DESKTOPLAB_TRACE:-}" ] && append="$append desktoplab.trace=1"
[ -n "${QUORVIN_DESKTOPLAB_ONLY:-}" ] && append="$append desktoplab.only=$QUORVIN_DESKTOPLAB_ONLY"
say "booting $suite with $(cat "$root/kernel.name") and systemd under qemu (TCG, one core)"
runguest desktoplab 2048 "desktoplab: started at " "$append"
