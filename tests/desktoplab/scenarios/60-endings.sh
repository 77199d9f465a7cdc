# The ways a link ends besides the client's own disconnect: the client killed (kill -9),
# the helper restarted by systemctl, the helper killed (kill -9; systemd starts it
# again). After each the machine's rules, tables, IPv6 rules and resolved's state are the
# ones before the dial.
clientchild() {  # the client program itself, under timeout under setpriv
  local p
  p="$(cat /tmp/client.pid 2>/dev/null)" || return 1
  cat "/proc/$p/task/$p/children" 2>/dev/null | awk '{ print $1 }'
}
helperpid() { systemctl show -p MainPID --value quorvin-helper; }
on_ending_hold() {
  case "$ending" in
    clientkill)
      local pid
      pid="$(clientchild)"
      kill -9 "$pid"
      echo "    the client (pid $pid) killed"
      ;;
    helperrestart)
      local started
      started="$(now)"
      systemctl restart quorvin-helper
      echo "    quorvin-helper restarted in $(since "$started") s (now pid $(helperpid))"
      ;;
    helperkill)
      local old
      old="$(helperpid)"
      kill -9 "$old"
      waitfor 30 bash -c "p=\$(systemctl show -p MainPID --value quorvin-helper); [ \"\$p\" != 0 ] && [ \"\$p\" != $old ]"
      check "helper's kill -9: systemd started the helper again (pid $old, now $(helperpid))" \
        test "$(helperpid)" != "$old" -a "$(helperpid)" != 0
      ;;
  esac
  waitfor 20 bash -c '! ip link show ppp0' || true
  check "$ending: ppp0 gone within 20 s" bash -c '! ip link show ppp0'
  samestate "$ending" "/tmp/before-$ending"
}
# The client notices the lost link at its next check and would redial: a redial's claim on
# the tunnel racing the comparison below is not what these endings test (the VM lab's redial
# scenario is).
noredial=1
for ending in clientkill helperrestart helperkill; do
  waitfor 20 test -S "$socket"
  # A scenario before may have taken the LAN's IPv6 down and up (a reactivation, a roam):
  # the snapshot waits for its RA default, as NetworkManager keeps it.
  waitfor 30 bash -c "ip -6 route show default | grep -q 'proto ra'"
  sleep 2
  snapshot "/tmp/before-$ending"
  serverequests &
  hands=$!
  client vmlab hold ending
  endhands
  # A link an ending left behind would refuse the next one's dial: the lab ends its pppd.
  if ip link show ppp0 >/dev/null 2>&1; then
    pid="$(head -1 /run/ppp0.pid 2>/dev/null)"
    echo "    $ending left ppp0 up: the lab ends its pppd (${pid:-no pid file})"
    [ -n "$pid" ] && kill "$pid"
    waitfor 20 bash -c '! ip link show ppp0'
    sleep 3
  fi
done
noredial=
