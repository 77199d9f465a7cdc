# NetworkManager at work while a PPTP link is up in global mode: a reapply of the
# device, a DHCP renewal (two-minute leases: renewal at about 60 s, seen in
# NetworkManager's log) and a roam: the router's address on the LAN changes to .254, its
# dnsmasq is started again handing that out as the gateway, and the user's link learns it
# at its next DHCP renewal. After each the tunnel carries traffic and the routes are right.
roamgw="$lanprefix.254"
on_labchecks_hold() {
  local what="NetworkManager"
  nmcli device reapply "$landev" >/tmp/reapply.out 2>&1
  check "$what: nmcli device reapply $landev" test $? -eq 0
  sleep 3
  check "$what: ppp0 still up after the reapply" ip link show ppp0
  routes "$what, after the reapply" global
  tunnelcarries "$what, after the reapply" "$pptplocal"

  renewal "$what" || return 0
  check "$what: ppp0 still up after the renewal" ip link show ppp0
  routes "$what, after the renewal" global
  tunnelcarries "$what, after the renewal" "$pptplocal"

  inns router ip addr add "$roamgw/24" dev r0
  restartlandnsmasq "$roamgw"
  renewal "$what, the roam's" || return 0
  waitfor 10 bash -c "ip -4 route show default | grep -q 'via $roamgw'"
  check "$what: after the roam the default route is via $roamgw ($(ip -4 route show default | tr '\n' ' '))" \
    grep -q "default via $roamgw dev $landev" <(ip -4 route show default)
  check "$what: ppp0 still up after the roam" ip link show ppp0
  routes "$what, after the roam" global "$roamgw"
  tunnelcarries "$what, after the roam" "$pptplocal"
}
acks() { grep -c 'DHCPACK(r0)' /tmp/router/dnsmasq.log; }
# Waits for the router's next DHCPACK and shows NetworkManager's lines of it.
renewal() {  # WHAT
  local before started
  before="$(acks)"
  started="$(now)"
  if waitfor 150 bash -c "[ \"\$(grep -c 'DHCPACK(r0)' /tmp/router/dnsmasq.log)\" -gt $before ]"; then
    sleep 2
    pass "$1: a DHCP renewal $(since "$started") s into the wait ($(grep 'DHCPACK(r0)' /tmp/router/dnsmasq.log | tail -1 | cut -d' ' -f4-))"
    journalctl -u NetworkManager --no-pager -o cat | grep -E "dhcp4 \($landev\)" | tail -3 | sed 's/^/    NetworkManager: /'
  else
    fail "$1: no DHCP renewal within 150 s"
    tail -5 /tmp/router/dnsmasq.out | sed 's/^/    dnsmasq: /'
    grep DHCP /tmp/router/dnsmasq.log | tail -4 | sed 's/^/    dnsmasq: /'
    return 1
  fi
}
serverequests &
hands=$!
client vmlab hold labchecks
endhands
# The LAN as it was, for the scenarios after this one.
restartlandnsmasq "$usergw"
nmcli --wait 60 connection up lan >/dev/null 2>&1
inns router ip addr del "$roamgw/24" dev r0
waitfor 30 bash -c "ip -4 route show default | grep -q 'via $usergw'"
# The next scenario's snapshots would catch the lease's servers or the RA's default
# still on their way.
[ "$variant" = resolved ] && waitfor 30 bash -c "resolvectl dns $landev | grep -q $usergw"
waitfor 30 bash -c "ip -6 route show default | grep -q 'proto ra'"
