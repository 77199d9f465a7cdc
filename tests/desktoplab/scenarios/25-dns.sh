# DNS for the settings window's other choices, each on a PPTP link in global mode: the
# fixed pair 8.8.8.8,8.8.4.4 and the custom list 100.64.53.1,100.64.53.2, both served
# only behind the tunnel. Fresh names answered by the tunnel's resolver, none in the LAN
# resolver's log, lan.lab still on the LAN; after the disconnect the state as before.
for choice in google custom; do
  snapshot "/tmp/before-dns$choice"
  eval "on_labchecks_dns$choice() { echo \"    resolved: \$(resolvectl dns | tr '\n' ' ')\"; dns \"DNS $choice\"; }"
  serverequests &
  hands=$!
  client vmlab "dns$choice" labchecks
  endhands
  samestate "DNS $choice, after the disconnect" "/tmp/before-dns$choice"
  # What the choice left on the LAN's link would change the next scenario's lookups:
  # the lab gives the link back to NetworkManager (a reapply alone left it without
  # servers).
  if [ "$variant" = resolved ]; then
    resolvectl revert "$landev"
    nmcli --wait 60 connection up lan >/dev/null 2>&1
    waitfor 30 bash -c "resolvectl dns $landev | grep -q $usergw" ||
      echo "FAIL the lab could not give $landev's DNS back to NetworkManager: $(resolvectl dns "$landev")"
    # The activation takes IPv6 down and up: the next snapshot waits for its RA default.
    waitfor 30 bash -c "ip -6 route show default | grep -q 'proto ra'"
    sleep 2
  fi
done
