#!/bin/bash
# The lab's run in the guest, as a unit of its own under systemd: the layout, the
# package's install, every scenario, one line per check and the count, then power-off.
export PATH=/desktoplab/bin:/usr/sbin:/usr/bin:/sbin:/bin
export LD_LIBRARY_PATH=/desktoplab/lib
export LANG=C.UTF-8
cd /
echo "desktoplab: started at $(cut -d' ' -f1 /proc/uptime) s of the machine's own clock"

passed=0
failed=0
# Counts the PASS/FAIL lines a scenario printed.
tally() {
  local line
  while IFS= read -r line; do
    echo "$line"
    case "$line" in
      PASS\ *) passed=$((passed + 1)) ;;
      FAIL\ *) failed=$((failed + 1)) ;;
    esac
  done
}
pass() { echo "PASS $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
check() {  # check "what" command...
  local what="$1"
  shift
  if "$@" >/dev/null 2>&1; then pass "$what"; else fail "$what"; fi
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

finish() {
  echo "desktoplab: ${passed} passed, ${failed} failed"
  sync
  systemctl poweroff --force --force
  sleep 10
}

if grep -q 'desktoplab\.trace=1' /proc/cmdline; then
  export PS4='+ ${EPOCHREALTIME} '
  set -x
fi
fault="$(sed -n 's/.*desktoplab\.fault=\([a-z]*\).*/\1/p' /proc/cmdline)"
[ -n "$fault" ] && echo "desktoplab: fault mode: $fault"
only="$(sed -n 's/.*desktoplab\.only=\([^ ]*\).*/\1/p' /proc/cmdline)"
# "resolved", or "noresolved": no resolved, NetworkManager writes /etc/resolv.conf.
variant="$(sed -n 's/.*desktoplab\.variant=\([a-z]*\).*/\1/p' /proc/cmdline)"
echo "desktoplab: variant ${variant:=resolved}"
# "peers" is the first root with NetworkManager's own VPN plugins added: resolved as there.
peers=""
[ "$variant" = peers ] && peers=1 && variant=resolved
# The Debian release of the root: bookworm or trixie.
suite="$(sed -n 's/.*desktoplab\.suite=\([a-z]*\).*/\1/p' /proc/cmdline)"
echo "desktoplab: suite ${suite:=bookworm}, pppd $(pppd --version 2>&1 | awk '{ print $NF }')"

missing=""
for m in $(cat /desktoplab/modules); do modprobe "$m" || missing="$missing $m"; done
if [ -z "$missing" ]; then pass "modules: all loaded"; else fail "modules: not loaded:$missing"; fi

. /desktoplab/layout.sh
. /desktoplab/install.sh
# The servers in "service", as the VM lab has them (the stand-in is the package's),
# probed from the desktop itself; their pppd hand out the tunnel's resolver.
labdir=/desktoplab
clientns=
peerdns=$tunneldns
l2tppeerdns=$tunneldns
. /desktoplab/servers.sh
. /desktoplab/checks.sh
wanted() {  # whether the run's filter lets scenario NAME run
  local word
  [ -z "$only" ] && return 0
  for word in ${only//,/ }; do [[ "$1" == *"$word"* ]] && return 0; done
  return 1
}
for scenario in /desktoplab/scenarios/*.sh; do
  name="$(basename "$scenario" .sh)"
  wanted "$name" || continue
  started="$(now)"
  echo "desktoplab: scenario ${name}"
  ( . "$scenario" ) >"/tmp/$name.out" 2>&1
  tally <"/tmp/$name.out"
  echo "desktoplab: scenario ${name} took $(since "$started") s"
done
finish
