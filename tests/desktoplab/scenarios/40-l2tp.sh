# Plain L2TP, as the client dials it (no IPsec): its first use, then the same checks as
# PPTP in global mode.
snapshot /tmp/before-l2tp
on_labchecks_l2tp() {
  routes "L2TP" global
  tunnelcarries "L2TP" "$l2tplocal"
  ipv6 "L2TP"
  dns "L2TP, DNS kept"
}
serverequests &
hands=$!
client vmlab l2tp labchecks
endhands
samestate "L2TP, after the disconnect" /tmp/before-l2tp
