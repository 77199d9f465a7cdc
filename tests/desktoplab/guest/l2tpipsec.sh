#!/bin/bash
# One L2TP/IPsec dial on the desktop with the files the project writes for it (their
# paths in the VMLAB_* variables the VM lab's driver sets): strongSwan's starter on them,
# `ipsec up`, xl2tpd on them, the call; while the link is up the four kinds of
# destination, the tunnel's traffic, the SA and charon's AppArmor profile; then the
# hang-up. Prints PASS/FAIL lines. The layout's values come in the environment (run.sh).
#
#   l2tpipsec.sh ENTRY LIMIT
entry="$1"
limit="$2"
what="L2TP/IPsec"
work=/run/l2tp-ipsec
mkdir -p "$work" /run/xl2tpd
pass() { echo "PASS $what: $*"; }
fail() { echo "FAIL $what: $*"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
routeis() {  # DESTINATION WAY: ppp (the link), lan (the LAN's gateway), onlink
  local got ok=1
  got="$(ip -4 route get "$1" 2>&1 | head -1)"
  case "$2" in
    ppp) [[ "$got" == *" dev $ifname "* ]] || ok=0 ;;
    lan) [[ "$got" == *" via $usergw dev $landev "* ]] || ok=0 ;;
    onlink) [[ "$got" == *" dev $landev "* && "$got" != *" via "* ]] || ok=0 ;;
  esac
  if [ "$ok" = 1 ]; then pass "$1 goes $2 ($got)"; else fail "$1 should go $2: $got"; fi
}
enforced() { grep -q 'charon (enforce)' /sys/kernel/security/apparmor/profiles; }
denials() { journalctl -k --no-pager -o cat 2>/dev/null | grep 'apparmor="DENIED"' | grep -c charon; }

# Debian's own units for the two daemons would hold UDP 1701 and IKE on the desktop: they
# stop for the dial and start again after it if they ran.
stopped=()
for unit in xl2tpd.service strongswan-starter.service; do
  if systemctl is-active --quiet "$unit"; then systemctl stop "$unit" && stopped+=("$unit"); fi
done
[ "${#stopped[@]}" -eq 0 ] || echo "    stopped for the dial: ${stopped[*]}"
denied0="$(denials)"
# Shorter IKE retransmits than strongSwan's: a wrong key only ever shows as a time-out.
cat >"$work/strongswan.conf" <<CONF
charon {
	load_modular = yes
	retransmit_tries = 2
	retransmit_timeout = 2
	plugins {
		include strongswan.d/charon/*.conf
	}
}
include strongswan.d/*.conf
CONF
mount --bind "$work/strongswan.conf" /etc/strongswan.conf
mount --bind "$VMLAB_IPSEC_CONF" /etc/ipsec.conf
mount --bind "$VMLAB_IPSEC_SECRETS" /etc/ipsec.secrets
xl2tpdpid=""
ifname=""
charonpid=""
# The dial's own host routes through the LAN's gateway, as the client's session makes
# them: the server's, which the dial needs once the tunnel takes the default, and the
# bypassed directip's.
hostroutes=("$dialserver")
[ -n "$directip" ] && hostroutes+=("$directip")
for a in "${hostroutes[@]}"; do ip route replace "$a/32" via "$usergw" dev "$landev"; done
hangup() {
  [ -p /run/xl2tpd/l2tp-control ] && echo "d $entry" >/run/xl2tpd/l2tp-control
  for i in $(seq 100); do ip link show "${ifname:-ppp0}" >/dev/null 2>&1 || break; sleep 0.2; done
  [ -n "$xl2tpdpid" ] && kill "$xl2tpdpid" 2>/dev/null && wait "$xl2tpdpid" 2>/dev/null
  ipsec stop >/dev/null 2>&1
  for i in $(seq 50); do [ -n "$charonpid" ] && kill -0 "$charonpid" 2>/dev/null || break; sleep 0.2; done
  umount /etc/ipsec.secrets /etc/ipsec.conf /etc/strongswan.conf
  for a in "${hostroutes[@]}"; do ip route del "$a/32" via "$usergw" dev "$landev" 2>/dev/null; done
  for unit in "${stopped[@]}"; do systemctl start "$unit"; done
}

started="$(now)"
ipsec start >"$work/ipsecstart.log" 2>&1
for i in $(seq 100); do ipsec status >/dev/null 2>&1 && break; sleep 0.2; done
timeout 60 ipsec up "$entry" >"$work/ipsecup.log" 2>&1
code="$(quorvin-vmlabdriver ipsec-code "$work/ipsecup.log")"
if [ "$code" != 0 ]; then
  fail "IPsec fails with $code in $(since "$started") s: $(tail -2 "$work/ipsecup.log" | tr '\n' ' ')"
  journalctl --no-pager -o cat -t charon 2>/dev/null | grep -iE 'error|unable|fail' | tail -5 | sed 's/^/    charon: /'
  hangup
  exit 0
fi
echo "    IPsec up after $(since "$started") s"
xl2tpd -D -c "$VMLAB_XL2TPD_CONF" -C /run/xl2tpd/l2tp-control -p /run/xl2tpd.pid >"$work/xl2tpd.log" 2>&1 &
xl2tpdpid=$!
for i in $(seq 100); do [ -p /run/xl2tpd/l2tp-control ] && break; sleep 0.1; done
echo "c $entry" >/run/xl2tpd/l2tp-control
state=dialling
while :; do
  if grep -q 'local  IP address' "$VMLAB_PPPD_LOG" 2>/dev/null; then state=up; break; fi
  if grep -qE 'Connection terminated|Exit\.|authentication failed' "$VMLAB_PPPD_LOG" 2>/dev/null; then
    state=ended
    break
  fi
  awk -v a="$started" -v b="$(now)" 'BEGIN { exit !(b - a > 90) }' && break
  sleep 0.1
done
took="$(since "$started")"
if [ "$state" != up ]; then
  fail "no link ($state after $took s, code $(quorvin-vmlabdriver pppd-code "$VMLAB_PPPD_LOG" 0)): $(tail -3 "$VMLAB_PPPD_LOG" 2>/dev/null | tr '\n' ' ')"
  hangup
  exit 0
fi
pass "link up in $took s (IPsec and L2TP), the client's dial check allows $limit s"
ifname="$(sed -n 's/.*Using interface \(ppp[0-9]*\).*/\1/p' "$VMLAB_PPPD_LOG" | tail -1)"
# pppd puts its default route on a moment after the address.
for i in $(seq 50); do ip -4 route show default | grep -q "dev $ifname" && break; sleep 0.2; done
routeis 10.98.0.1 ppp
[ -n "$directip" ] && routeis "$directip" lan
routeis "$lanhostanswer" onlink
routeis "$dialserver" lan
rx0="$(cat "/sys/class/net/$ifname/statistics/rx_bytes")"
tx0="$(cat "/sys/class/net/$ifname/statistics/tx_bytes")"
if ping -c 5 -i 0.2 -W 3 -q "$l2tplocal" >/dev/null; then pass "a ping crosses the tunnel to $l2tplocal"; else fail "no ping across the tunnel to $l2tplocal"; fi
rx1="$(cat "/sys/class/net/$ifname/statistics/rx_bytes")"
tx1="$(cat "/sys/class/net/$ifname/statistics/tx_bytes")"
if [ "$rx1" -gt "$rx0" ] && [ "$tx1" -gt "$tx0" ]; then
  pass "$ifname's counters grow (sent $tx0 -> $tx1, received $rx0 -> $rx1)"
else
  fail "$ifname's counters do not grow (sent $tx0 -> $tx1, received $rx0 -> $rx1)"
fi
sa="$(ip xfrm state | grep -c "src $dialserver\|dst $dialserver")"
if [ "$sa" -gt 0 ]; then pass "ESP SAs with the server carry the L2TP traffic ($sa lines)"; else fail "no IPsec SA with the server"; fi
# The desktop's charon (the service's has a /run of its own).
charonpid="$(cat /run/charon.pid 2>/dev/null)"
confinement="$(cat "/proc/$charonpid/attr/current" 2>/dev/null)"
if enforced && [[ "$confinement" == *"(enforce)"* ]]; then
  pass "AppArmor enforces charon's profile on the dialling charon (pid $charonpid: $confinement)"
else
  fail "charon is not confined while dialling (pid $charonpid: ${confinement:-none}; $(grep charon /sys/kernel/security/apparmor/profiles | tr '\n' ' '))"
fi
denied="$(($(denials) - denied0))"
if [ "$denied" -eq 0 ]; then
  pass "AppArmor denied charon nothing during the dial"
else
  fail "AppArmor denied charon $denied times during the dial:"
  journalctl -k --no-pager -o cat | grep 'apparmor="DENIED"' | grep charon | tail -"$denied" | sed 's/^/    /'
fi
hangup
if ! ip link show "$ifname" >/dev/null 2>&1 && ! ip -4 route show default | grep -q "dev $ifname"; then
  pass "hung up: $ifname and its default route gone"
else
  fail "after the hang-up: $(ip -4 route show default | tr '\n' ' ')"
fi
