# NetworkManager at work while a PPTP link is up in global mode: a reapply of the
# device, a DHCP renewal (two-minute leases: renewal at about 60 s, seen in
# NetworkManager's log) and a roam (the router's address on the LAN changes to .254:
# its dnsmasq hands out the new gateway and the connection is activated again, as a
# re-association does). After each the tunnel carries traffic and the routes are right.
roamgw="$lanprefix.254"
on_labchecks_hold() {
  local what="NetworkManager"
  nmcli device reapply "$landev" >/tmp/reapply.out 2>&1
  check "$what: nmcli device reapply $landev" test $? -eq 0
  sleep 3
  check "$what: ppp0 still up after the reapply" ip link show ppp0
  routes "$what, after the reapply" global
  tunnelcarries "$what, after the reapply" "$pptplocal"

  local acks started
  acks="$(grep -c 'DHCPACK(r0)' /tmp/router/dnsmasq.log)"
  started="$(now)"
  if waitfor 150 test "$(grep -c 'DHCPACK(r0)' /tmp/router/dnsmasq.log)" -gt "$acks"; then
    sleep 2
    pass "$what: a DHCP renewal $(since "$started") s into the wait ($(journalctl -u NetworkManager --no-pager -o cat | grep -m1 -E "dhcp4 \($landev\).*(renew|state changed extended)" | tail -1))"
    journalctl -u NetworkManager --no-pager -o cat | grep -E "dhcp4 \($landev\)" | tail -3 | sed 's/^/    NetworkManager: /'
  else
    fail "$what: no DHCP renewal within 150 s"
  fi
  check "$what: ppp0 still up after the renewal" ip link show ppp0
  routes "$what, after the renewal" global
  tunnelcarries "$what, after the renewal" "$pptplocal"

  inns router ip addr add "$roamgw/24" dev r0
  kill "$(cat /tmp/router/dnsmasq.pid)"
  sleep 1
  startlandnsmasq "$roamgw"
  nmcli --wait 60 connection up lan >/tmp/roam.out 2>&1
  waitfor 30 grep -q "via $roamgw" <(ip -4 route show default)
  check "$what: after the roam the default route is via $roamgw ($(ip -4 route show default | tr '\n' ' '))" \
    grep -q "default via $roamgw dev $landev" <(ip -4 route show default)
  check "$what: ppp0 still up after the roam" ip link show ppp0
  routes "$what, after the roam" global "$roamgw"
  tunnelcarries "$what, after the roam" "$pptplocal"
}
serverequests &
hands=$!
client vmlab hold labchecks
endhands
# The LAN as it was, for the scenarios after this one.
kill "$(cat /tmp/router/dnsmasq.pid)"
sleep 1
startlandnsmasq "$usergw"
nmcli --wait 60 connection up lan >/dev/null 2>&1
inns router ip addr del "$roamgw/24" dev r0
waitfor 30 grep -q "via $usergw" <(ip -4 route show default)
