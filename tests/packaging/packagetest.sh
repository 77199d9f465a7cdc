#!/usr/bin/env bash
# The Debian package, end to end: cpack builds it; a minimal Debian root (mmdebstrap,
# from this machine's apt sources) with the package's declared dependencies is built
# once and kept; a copy of it gets the package through apt-get, runs the installed
# programs, then removes the package (only configuration may stay) and purges it
# (nothing may stay).
#
#   tests/packaging/packagetest.sh [--build DIR] [--cache DIR] [--keep DIR]
#
# --build  the build tree to package (default build beside this repository)
# --cache  where the roots are kept (default $QUORVIN_PACKAGE_CACHE, else
#          ~/.cache/quorvin-package); one per dependency list, built once
# --keep   keep the run's files (logs, the tour's output) in DIR
#
# Exit status: 0 when every check passed, 77 when it cannot run here (and why on stderr),
# 1 otherwise.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$repo/build"
home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
cache="${QUORVIN_PACKAGE_CACHE:-${XDG_CACHE_HOME:-${home:-/root}/.cache}/quorvin-package}"
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --cache) cache="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package: unknown option $1" >&2; exit 2 ;;
  esac
done

skip() { echo "package: skipped: $*" >&2; exit 77; }
say() { echo "package: $*" >&2; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
failures=0
check() {  # check "what" command...: runs the command, counts a failure with its text
  local what="$1"; shift
  if "$@"; then say "ok: $what"; else say "FAILED: $what"; failures=$((failures + 1)); fi
}

for tool in cpack dpkg-deb dpkg-shlibdeps mmdebstrap chroot tar; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
[ "$(id -u)" -eq 0 ] || skip "installing into a Debian root needs root"
[ -f "$build/CPackConfig.cmake" ] || skip "$build is not a configured build tree"
started="$(now)"

run="$(mktemp -d /tmp/quorvin-package.XXXXXX)"
root="$run/root"
cleanup() {
  mountpoint -q "$root/proc" 2>/dev/null && umount "$root/proc"
  [ -n "$keep" ] && { mkdir -p "$keep"; cp -a "$run"/*.log "$run"/*.list "$keep"/ 2>/dev/null || true; }
  rm -rf "$run"
}
trap cleanup EXIT

# The package, from what the build tree holds now.
rm -f "$build"/quorvin_*.deb
(cd "$build" && cpack -G DEB) >"$run/cpack.log" 2>&1 || { tail -20 "$run/cpack.log" >&2; say "cpack failed"; exit 1; }
deb="$(ls "$build"/quorvin_*.deb)"
say "built $(basename "$deb"): $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
depends="$(dpkg-deb -f "$deb" Depends)"
recommends="$(dpkg-deb -f "$deb" Recommends)"
say "Depends: $depends"
say "Recommends: $recommends"
# resolved is only suggested: recommended, apt would install it and take /etc/resolv.conf.
suggests="$(dpkg-deb -f "$deb" Suggests)"
say "Suggests: $suggests"
check "systemd-resolved is suggested" grep -qw systemd-resolved <<<"$suggests"
check "systemd-resolved is neither required nor recommended" \
  bash -c '! grep -qw systemd-resolved <<<"$1"' _ "$depends, $recommends"

# The root: minbase with the package's dependencies and recommendations, keyed by them.
# The package itself goes in through apt-get, which checks the declared set is whole.
rootrevision=1
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
names() {  # package names of a dependency field: versions dropped, the first alternative
  tr ',' '\n' <<<"$1" | sed -E 's/\|.*//; s/\(.*\)//; s/[[:space:]]//g' | grep -v '^$' || true
}
includes="$( (names "$depends"; names "$recommends") | sort -u | paste -sd, -)"
key="$(printf '%s\n' "$rootrevision" "$suite" "$includes" | sha256sum | cut -c1-16)"
tarball="$cache/$key/root.tar"
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ ! -f "$tarball" ]; then
  say "building the root in $cache/$key (once for this dependency list)"
  rootstarted="$(now)"
  mkdir -p "$cache/$key"
  # passwd: useradd for the test's own user.
  mmdebstrap --quiet --variant=minbase --format=tar --include="$includes,passwd" "$suite" "$tarball.tmp" \
    >"$run/mmdebstrap.log" 2>&1 || {
    tail -20 "$run/mmdebstrap.log" >&2
    rm -f "$tarball.tmp"
    say "mmdebstrap failed"
    exit 1
  }
  mv "$tarball.tmp" "$tarball"
  printf '%s\n' "$includes" >"$cache/$key/packages"
  say "root built in $(since "$rootstarted") s ($(du -h "$tarball" | cut -f1))"
fi
flock -u 9

mkdir "$root"
tar -C "$root" -xf "$tarball"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mount -t proc proc "$root/proc"
inroot() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
inroot useradd --create-home --user-group tester
# What the root holds before, to compare after the purge: everything but the logs, the
# package tools' own records and what the test's user and runs leave.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./run -o -path ./home \
    -o -path ./var/log -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \
    -o -path ./root \) -prune -o -print | sed -E '/-$/d' | sort)
}
snapshot >"$run/before.list"

cp "$deb" "$root/tmp/"
installstarted="$(now)"
inroot apt-get install -y "/tmp/$(basename "$deb")" >"$run/install.log" 2>&1 || {
  tail -30 "$run/install.log" >&2
  say "apt-get install failed"
  exit 1
}
say "installed in $(since "$installstarted") s"
inroot dpkg-query -L quorvin | sort >"$run/files.list"

version="$(dpkg-deb -f "$deb" Version)"
check "quorvin --version says $version" \
  grep -qx "QuorvinVPN $version" <(inroot quorvin --version)
check "quorvin-helper --version says $version" \
  grep -qx "quorvin-helper $version" <(inroot quorvin-helper --version)
check "quorvin-service --version says $version" \
  grep -qx "quorvin-service $version" <(inroot quorvin-service --version)

# The tour, as a user, on the installed configuration and seed: the root has no source
# tree to fall back on.
tourok() {
  mkdir -p "$root/tmp/runtime" && inroot chown tester:tester /tmp/runtime && chmod 0700 "$root/tmp/runtime"
  chroot --userspec=tester:tester "$root" env -i PATH=/usr/bin:/bin HOME=/home/tester \
    LANG=C.UTF-8 XDG_RUNTIME_DIR=/tmp/runtime QT_QPA_PLATFORM=offscreen \
    timeout 300 quorvin --demo --tour >"$run/tour.log" 2>&1 || { tail -20 "$run/tour.log" >&2; return 1; }
  local pictures saved
  pictures="$(grep -c '^picture: ' "$run/tour.log" || true)"
  saved=0
  while read -r _ path; do
    [ -s "$root$path" ] && file -b "$root$path" | grep -q '^PNG image' && saved=$((saved + 1))
  done < <(grep '^picture: ' "$run/tour.log" | grep -v 'could not be saved')
  say "the tour saved $saved of $pictures pictures"
  [ "$pictures" -ge 5 ] && [ "$saved" -eq "$pictures" ]
}
check "quorvin --demo --tour runs from the installed files" tourok

hasgroup() { inroot getent group quorvin >/dev/null; }
check "the group quorvin exists" hasgroup
unit=/usr/lib/systemd/system/quorvin-helper.service
check "the unit starts the installed helper" grep -qx 'ExecStart=/usr/bin/quorvin-helper --group quorvin' "$root$unit"
check "the unit is enabled" test -L "$root/etc/systemd/system/multi-user.target.wants/quorvin-helper.service"
check "the link hooks are beside the helper" test -x "$root/usr/bin/quorvin-ppp-up" -a -x "$root/usr/bin/quorvin-ppp-down"
for f in /usr/share/quorvin/quorvin.ini /usr/share/quorvin/demo-seed.ini \
  /usr/share/applications/com.quorvin.client.desktop /usr/share/metainfo/com.quorvin.client.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/com.quorvin.client.svg /usr/share/icons/hicolor/256x256/apps/com.quorvin.client.png \
  /usr/share/icons/hicolor/16x16/apps/com.quorvin.client.png \
  /usr/share/man/man1/quorvin.1.gz /usr/share/man/man1/quorvin-service.1.gz /usr/share/man/man8/quorvin-helper.8.gz \
  /usr/share/doc/quorvin/copyright; do
  check "$f is installed" test -s "$root$f"
done

# Removed: the files go, the group and the unit's records may stay.
inroot apt-get remove -y quorvin >"$run/remove.log" 2>&1 || { tail -20 "$run/remove.log" >&2; say "apt-get remove failed"; exit 1; }
check "after remove only configuration is left" \
  grep -qx 'deinstall ok config-files' <(inroot dpkg-query -W -f='${Status}\n' quorvin)
left() {  # the package's files (not folders) still in the root
  local path n=0
  while read -r path; do
    if [ -e "$root$path" ] || [ -L "$root$path" ]; then
      [ -d "$root$path" ] && [ ! -L "$root$path" ] && continue
      say "still there: $path"
      n=$((n + 1))
    fi
  done <"$run/files.list"
  [ "$n" -eq 0 ]
}
check "after remove none of the package's files is left" left
check "after remove the unit is no longer enabled" \
  test ! -e "$root/etc/systemd/system/multi-user.target.wants/quorvin-helper.service" -a \
  ! -L "$root/etc/systemd/system/multi-user.target.wants/quorvin-helper.service"
check "after remove the group quorvin stays" hasgroup

inroot apt-get purge -y quorvin >"$run/purge.log" 2>&1 || { tail -20 "$run/purge.log" >&2; say "apt-get purge failed"; exit 1; }
check "after purge dpkg knows nothing of quorvin" \
  bash -c "! chroot '$root' dpkg-query -W -f='\${Status}\n' quorvin 2>/dev/null | grep -q ."
check "after purge the group quorvin is gone" bash -c "! chroot '$root' getent group quorvin >/dev/null"
snapshot >"$run/after.list"
check "after purge the root holds what it held before" diff "$run/before.list" "$run/after.list"

say "done in $(since "$started") s"
if [ "$failures" -gt 0 ]; then
  say "$failures check(s) failed"
  exit 1
fi
say "every check passed"
