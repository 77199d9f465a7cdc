#!/bin/bash
# One L2TP/IPsec dial in "user" with the files the project wrote (their paths in the
# VMLAB_* variables): strongSwan's starter with them, `ipsec up`, xl2tpd with them, the
# call, and the link's checks; then the hang-up. Prints PASS/FAIL lines.
#
#   l2tpclient.sh ENTRY EXPECT LIMIT      EXPECT: up, or the dial-up code the dial must end with
entry="$1"
expect="$2"
limit="$3"
. /vmlab/labvars.sh
work=/run/l2tp-client
mkdir -p "$work" /run/xl2tpd
pass() { echo "PASS $entry: $*"; }
fail() { echo "FAIL $entry: $*"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# Shorter IKE retransmits than strongSwan's: a wrong key only ever shows as a time-out.
cat >"$work/strongswan.conf" <<CONF
charon {
	load_modular = yes
	retransmit_tries = 2
	retransmit_timeout = 2
	filelog {
		lab {
			path = $work/charon.log
			default = 1
			knl = 2
		}
	}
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
hangup() {
  [ -p /run/xl2tpd/l2tp-control ] && echo "d $entry" >/run/xl2tpd/l2tp-control
  for i in $(seq 50); do ip link show "${ifname:-ppp0}" >/dev/null 2>&1 || break; sleep 0.2; done
  [ -n "$xl2tpdpid" ] && kill "$xl2tpdpid" 2>/dev/null && wait "$xl2tpdpid" 2>/dev/null
  ipsec stop >/dev/null 2>&1
  umount /etc/ipsec.secrets /etc/ipsec.conf /etc/strongswan.conf
}
# The host route to the dial server through the local gateway, which the dial needs once
# the default route goes to the link.
ip route replace "$dialserver/32" via "$usergw" dev u0

started="$(now)"
ipsec start >"$work/ipsecstart.log" 2>&1
for i in $(seq 50); do ipsec status >/dev/null 2>&1 && break; sleep 0.2; done
timeout 60 ipsec up "$entry" >"$work/ipsecup.log" 2>&1
code="$(quorvin-vmlabdriver ipsec-code "$work/ipsecup.log")"
if [ "$code" != 0 ]; then
  if [ "$expect" = "$code" ]; then
    pass "IPsec fails with $code in $(since "$started") s, as expected"
  else
    fail "IPsec fails with $code in $(since "$started") s: $(tail -2 "$work/ipsecup.log" | tr '\n' ' ')"
    grep -iE "error|unable|fail|algorithm|not supported" "$work/charon.log" | tail -8 | sed 's/^/    charon: /'
    dmesg | tail -5 | sed 's/^/    kernel: /'
    ip xfrm state add src 198.18.1.2 dst 198.51.100.10 proto esp spi 0x100 mode transport enc 'cbc(aes)' 0x00112233445566778899aabbccddeeff auth-trunc 'hmac(sha256)' 0x00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff 128 2>&1 | sed 's/^/    try1: /'
    ip xfrm state add src 198.18.1.2 dst 198.51.100.10 proto esp spi 0x101 mode transport enc 'cbc(aes)' 0x00112233445566778899aabbccddeeff auth-trunc 'hmac(sha1)' 0x00112233445566778899aabbccddeeff00112233 96 sel src 198.18.1.2 dst 198.51.100.10 proto udp sport 1701 2>&1 | sed 's/^/    try2: /'
    ip xfrm state 2>&1 | head -5 | sed 's/^/    state: /'
    grep -E '^(name|driver)' /proc/crypto | sort -u | tr '\n' ' ' | sed 's/^/    crypto: /'; echo
  fi
  hangup
  ip route del "$dialserver/32" 2>/dev/null
  exit 0
fi
echo "    IPsec up after $(since "$started") s"

xl2tpd -D -c "$VMLAB_XL2TPD_CONF" -C /run/xl2tpd/l2tp-control -p /run/xl2tpd.pid >"$work/xl2tpd.log" 2>&1 &
xl2tpdpid=$!
for i in $(seq 50); do [ -p /run/xl2tpd/l2tp-control ] && break; sleep 0.1; done
echo "c $entry" >/run/xl2tpd/l2tp-control
state=dialling
ifname=""
seen=""
while :; do
  # Where the time goes, for the margin under the client's dial check.
  case "$seen" in
    "") grep -q 'Call established' "$work/xl2tpd.log" 2>/dev/null && seen=call &&
      echo "    L2TP call established after $(since "$started") s" ;;
    call) grep -q 'Using interface' "$VMLAB_PPPD_LOG" 2>/dev/null && seen=ppp &&
      echo "    pppd on its interface after $(since "$started") s" ;;
  esac
  if grep -q 'local  IP address' "$VMLAB_PPPD_LOG" 2>/dev/null; then state=up; break; fi
  if grep -qE 'Connection terminated|Exit\.|authentication failed' "$VMLAB_PPPD_LOG" 2>/dev/null; then
    state=ended
    sleep 0.5
    break
  fi
  awk -v a="$started" -v b="$(now)" 'BEGIN { exit !(b - a > 90) }' && break
  sleep 0.1
done
took="$(since "$started")"
if [ "$state" != up ]; then
  code="$(quorvin-vmlabdriver pppd-code "$VMLAB_PPPD_LOG" 0)"
  if [ "$expect" = "$code" ]; then
    pass "the dial ends with $code in $took s, as expected"
  else
    fail "the dial ends ($state) with $code in $took s: $(tail -3 "$VMLAB_PPPD_LOG" | tr '\n' ' ')"
  fi
  hangup
  ip route del "$dialserver/32" 2>/dev/null
  exit 0
fi
if [ "$expect" = up ]; then
  pass "link up in $took s (IPsec and L2TP), the client's dial check allows $limit s: margin $(awk -v l="$limit" -v t="$took" 'BEGIN { printf "%.1f", l - t }') s"
else
  fail "link up in $took s, expected $expect"
fi
ifname="$(sed -n 's/.*Using interface \(ppp[0-9]*\).*/\1/p' "$VMLAB_PPPD_LOG" | tail -1)"
rx0="$(cat "/sys/class/net/$ifname/statistics/rx_bytes")"
tx0="$(cat "/sys/class/net/$ifname/statistics/tx_bytes")"
if ping -c 3 -W 3 -q "$l2tplocal" >/dev/null; then pass "a ping crosses the tunnel"; else fail "no ping across the tunnel"; fi
rx1="$(cat "/sys/class/net/$ifname/statistics/rx_bytes")"
tx1="$(cat "/sys/class/net/$ifname/statistics/tx_bytes")"
if [ "$rx1" -gt "$rx0" ] && [ "$tx1" -gt "$tx0" ]; then
  pass "the counters grow (sent $tx0 -> $tx1, received $rx0 -> $rx1)"
else
  fail "the counters do not grow (sent $tx0 -> $tx1, received $rx0 -> $rx1)"
fi
if ip -4 route show default | grep -q "dev $ifname"; then pass "the default route goes to $ifname"; else fail "the default route: $(ip -4 route show default)"; fi
if ip xfrm state | grep -q "$dialserver"; then pass "ESP carries the L2TP traffic"; else fail "no IPsec SA with the server"; fi
hangup
ip route del "$dialserver/32" 2>/dev/null
if ! ip link show "$ifname" >/dev/null 2>&1 && ip -4 route show default | grep -q "via $usergw dev u0"; then
  pass "hung up: $ifname gone, the default route back on the local gateway"
else
  fail "after the hang-up: $(ip -4 route show default | tr '\n' ' ')"
fi
