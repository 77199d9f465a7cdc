#!/bin/bash
# The lab machine's first process: mounts, loads the modules, builds the namespaces and
# the servers, runs every scenario, prints one line per check and the count, and powers
# the machine off. Nothing here leaves the machine: it has no network card.
export PATH=/vmlab/bin:/usr/sbin:/usr/bin:/sbin:/bin
export LD_LIBRARY_PATH=/vmlab/lib
cd /

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
ln -sf /proc/self/fd /dev/fd
mkdir -p /dev/pts && mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=0755 run /run
mount -t tmpfs tmpfs /tmp
exec >/dev/console 2>&1

booted="$(cut -d' ' -f1 /proc/uptime)"
echo "vmlab: booted in ${booted} s (the machine's own clock)"

passed=0
failed=0
results=/tmp/results
: >"$results"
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
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

finish() {
  echo "vmlab: ${passed} passed, ${failed} failed"
  sync
  busybox poweroff -f
  echo o >/proc/sysrq-trigger
  sleep 10
}

# vmlab.trace=1 stamps every command of the lab's scripts with the machine's clock.
if grep -q 'vmlab\.trace=1' /proc/cmdline; then
  export PS4='+ ${EPOCHREALTIME} '
  set -x
fi
fault="$(sed -n 's/.*vmlab\.fault=\([a-z]*\).*/\1/p' /proc/cmdline)"
[ -n "$fault" ] && echo "vmlab: fault mode: $fault"

missing=""
for m in $(cat /vmlab/modules); do modprobe "$m" || missing="$missing $m"; done
if [ -z "$missing" ]; then pass "modules: all loaded"; else fail "modules: not loaded:$missing"; fi

. /vmlab/lab.sh
only="$(sed -n 's/.*vmlab\.only=\([^ ]*\).*/\1/p' /proc/cmdline)"
for scenario in /vmlab/scenarios/*.sh; do
  name="$(basename "$scenario" .sh)"
  [ -z "$only" ] || [[ "$name" == *"$only"* ]] || continue
  started="$(now)"
  echo "vmlab: scenario ${name}"
  ( . "$scenario" ) >"/tmp/$name.out" 2>&1
  tally <"/tmp/$name.out"
  echo "vmlab: scenario ${name} took $(since "$started") s"
done
finish
