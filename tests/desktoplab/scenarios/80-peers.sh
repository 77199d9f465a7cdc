# NetworkManager's own PPTP and L2TP plugins beside the client, on the same server with the
# same account: five rounds of the client's PPTP, the plugin's PPTP, the client's L2TP and
# the plugin's L2TP. Each dial is timed from its start to ppp's IPv4 address as
# `ip -ts monitor address` sees it (the client's start is its own note of the click), so
# neither side's later checks count; the client's time to "连接成功" is its own line. The
# first round runs the lab's route, IPv6, DNS and reapply checks on every link, and every
# dial is followed by the snapshot comparison. The client's checks are PASS/FAIL; the
# plugins' are MEASURED lines, facts about them rather than checks of this product.
# Only the peers variant's root has the plugins: elsewhere the scenario does nothing.
[ -n "$peers" ] || return 0

# Every IPv4 address the machine gains or loses, stamped, for the whole scenario.
ip -ts -4 monitor address >/tmp/peers-monitor.log 2>&1 &
monitor=$!
sleep 1

# The plugins' connections, made with nmcli: the server and account of the client's lines.
# PPTP with MS-CHAPv2 and 128-bit MPPE, as the lab's pptpd requires; L2TP plain (the
# plugin's IPsec is off unless asked for). The password goes into the keyfile, never on a
# command line.
account="$(seedaccounts | awk -F '\t' '$1 == "vmlab"')"
password="${account#*$'\t'}"
nmcli connection add type vpn con-name peer-pptp vpn-type pptp autoconnect no \
  vpn.data "gateway=$dialserver, user=vmlab, password-flags=0, require-mppe=yes, require-mppe-128=yes, refuse-eap=yes, refuse-pap=yes, refuse-chap=yes, refuse-mschap=yes" \
  >/tmp/peers-add.out 2>&1
nmcli connection add type vpn con-name peer-l2tp vpn-type l2tp autoconnect no \
  vpn.data "gateway=$dialserver, user=vmlab, password-flags=0" >>/tmp/peers-add.out 2>&1
for con in peer-pptp peer-l2tp; do
  file="$(grep -lx "id=$con" /etc/NetworkManager/system-connections/* 2>/dev/null | head -1)"
  if [ -f "$file" ]; then
    printf '\n[vpn-secrets]\npassword=%s\n' "$password" >>"$file"
  else
    echo "FAIL the lab could not make NetworkManager's connection $con: $(tr '\n' ' ' </tmp/peers-add.out)"
  fi
done
nmcli connection reload
echo "    peers: $(dpkg-query -W -f '${Package} ${Version}, ' network-manager network-manager-pptp network-manager-l2tp)"

# The plugins' lines: each PASS or FAIL a check would print becomes a MEASURED line,
# "held" or "not held", the claim's text as the client's check has it.
measured() {  # WHO COMMAND...
  local who="$1"
  shift
  "$@" 2>&1 | sed -E "s/^PASS (.*)$/MEASURED $who: held: \\1/; s/^FAIL (.*)$/MEASURED $who: not held: \\1/"
}
# The monitor's first ppp IPv4 address at or after START (seconds of the epoch), as seconds
# after START; waits up to 30 s for it to be written.
linkaddressafter() {  # START
  local line stamp t until=$((SECONDS + 30)) added='^\[([^]]+)\] *[0-9]+: +ppp[0-9]+ +inet '
  while [ "$SECONDS" -lt "$until" ]; do
    while IFS= read -r line; do
      [[ "$line" =~ $added ]] || continue
      stamp="${BASH_REMATCH[1]}"
      t="$(date -d "$stamp" +%s.%N)"
      if awk -v a="$t" -v b="$1" 'BEGIN { exit !(a >= b) }'; then
        awk -v a="$t" -v b="$1" 'BEGIN { printf "%.2f", a - b }'
        return 0
      fi
    done </tmp/peers-monitor.log
    sleep 0.5
  done
  return 1
}
# One line of times a dial recorded: KIND ROUND TO-ADDRESS [TO-连接成功].
times=/tmp/peers-times
: >"$times"
# ppp0 gone, up to 20 s.
pppgone() { waitfor 20 bash -c '! ip -o link show | grep -q " ppp[0-9]*:"'; }
# The state compared with BEFORE for a plugin's dial, as facts.
measuredstate() {  # WHO BEFORE
  local after=/tmp/peers-after
  sleep 2
  snapshot "$after"
  if diff -u "$2" "$after" >/tmp/peers-state.diff; then
    echo "MEASURED $1: held: ip rule, ip route show table all, ip -6 rule and resolvectl status as before the dial"
  else
    echo "MEASURED $1: not held: the state after the dial differs from before it:"
    grep '^[-+][^-+]' /tmp/peers-state.diff | sed 's/^/    /' | head -30
  fi
}
# The lab's checks on a link up in global mode, then NetworkManager's reapply of the LAN's
# link and the routes again. LOCAL is the server's side of the tunnel.
linkchecks() {  # WHAT LOCAL
  routes "$1" global
  tunnelcarries "$1" "$2"
  ipv6 "$1"
  dns "$1, DNS as it comes"
  nmcli device reapply "$landev" >/tmp/peers-reapply.out 2>&1
  check "$1: nmcli device reapply $landev" test $? -eq 0
  sleep 3
  check "$1: ppp0 still up after the reapply" ip link show ppp0
  routes "$1, after the reapply" global
}
on_peers_pptp() { linkchecks "client PPTP" "$pptplocal"; }
on_peers_l2tp() { linkchecks "client L2TP" "$l2tplocal"; }

# The client's dial: its own checks, and in the first round the lab's while the link is up.
clientdial() {  # KIND(pptp|l2tp) ROUND
  # The lab client's stores are in memory: each of its L2TP dials is a first use, with the
  # first use's notice and preparation inside its time.
  local scenario="$1" whileup="" out=/tmp/peers-client.out start took up
  snapshot /tmp/peers-before
  [ "$2" = 1 ] && whileup=peers
  serverequests &
  hands=$!
  client vmlab "$scenario" "$whileup" >"$out" 2>&1
  endhands
  cat "$out"
  samestate "client $1 round $2, after the disconnect" /tmp/peers-before
  start="$(sed -n 's/.*: the dial.s click at \([0-9.]*\)$/\1/p' "$out" | head -1)"
  took="$(sed -n 's/.*"连接成功" \([0-9.]*\) s after the click.*/\1/p' "$out" | head -1)"
  if [ -n "$start" ] && up="$(linkaddressafter "$start")"; then
    echo "client-$1 $2 $up ${took:-none}" >>"$times"
    echo "    peers: client $1 round $2: ppp's address $up s after the click, \"连接成功\" ${took:-never} s"
  else
    echo "    peers: client $1 round $2: no ppp address after the click (click ${start:-not seen})"
  fi
}

# The plugin's dial: nmcli up, the time to ppp's address and to nmcli's return; in the first
# round the lab's checks as facts; nmcli down and the snapshot comparison as facts.
nmdial() {  # KIND(pptp|l2tp) ROUND
  local who="nm-$1" con="peer-$1" start up returned far="$l2tplocal"
  [ "$1" = pptp ] && far="$pptplocal"
  snapshot /tmp/peers-before
  start="$(now)"
  if nmcli --wait 90 connection up "$con" >/tmp/peers-up.out 2>&1; then
    returned="$(since "$start")"
    up="$(linkaddressafter "$start")" || up=none
    echo "$who $2 $up $returned" >>"$times"
    echo "    peers: $who round $2: ppp's address $up s after nmcli's start, nmcli returned after $returned s ($(ip -4 -o addr show | awk '$2 ~ /^ppp/ { print $2, $4 }'))"
    if [ "$2" = 1 ]; then
      measured "$who" linkchecks "$who" "$far"
      echo "    peers: $who: resolved while up: $(resolvectl dns | tr '\n' ' ')"
      echo "    peers: $who: routes while up: $(ip -4 route show table main | tr '\n' ';')"
    fi
    nmcli --wait 30 connection down "$con" >/dev/null 2>&1
    pppgone
    measuredstate "$who round $2" /tmp/peers-before
  else
    echo "MEASURED $who round $2: not held: nmcli connection up failed after $(since "$start") s: $(tr '\n' ' ' </tmp/peers-up.out)"
    journalctl -b --no-pager -o cat -u NetworkManager | grep -iE 'vpn|pptp|l2tp|ppp' | tail -15 | sed 's/^/    NetworkManager: /'
    nmcli --wait 30 connection down "$con" >/dev/null 2>&1
    pppgone
  fi
}

for round in 1 2 3 4 5; do
  clientdial pptp "$round"
  nmdial pptp "$round"
  clientdial l2tp "$round"
  nmdial l2tp "$round"
done
kill "$monitor"

# Medians of the five: the time to ppp's address for each, and the client's to "连接成功"
# (nmcli's return for the plugins).
median() { grep -E '^[0-9.]+$' | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "none" }'; }
for who in client-pptp nm-pptp client-l2tp nm-l2tp; do
  all="$(awk -v w="$who" '$1 == w { print $3 }' "$times" | tr '\n' ' ')"
  second="$(awk -v w="$who" '$1 == w && $4 != "none" { print $4 }' "$times" | tr '\n' ' ')"
  echo "MEASURED peers: $who: to ppp's address: ${all:-none}(median $(tr ' ' '\n' <<<"$all" | grep . | median) s of $(wc -w <<<"$all")); $([[ "$who" == client-* ]] && echo "to 连接成功" || echo "to nmcli's return"): ${second:-none}(median $(tr ' ' '\n' <<<"$second" | grep . | median) s)"
done
nmcli connection delete peer-pptp peer-l2tp >/dev/null 2>&1
