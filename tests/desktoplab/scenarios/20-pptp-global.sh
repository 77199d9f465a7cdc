# PPTP in global mode through the installed helper, driven by the real client
# (quorvin-vmlabclient) as lab: while the link is up the lab checks the routes of the four
# kinds of destination, the tunnel's traffic, IPv6 and DNS with the "keep" choice; after
# the client's disconnect the machine's state is the one before the dial.
snapshot /tmp/before-pptp-global
on_labchecks_pptp() {
  routes "PPTP global" global
  tunnelcarries "PPTP global" "$pptplocal"
  ipv6 "PPTP global"
  dns "PPTP global, DNS kept"
}
serverequests &
hands=$!
client vmlab pptp labchecks
endhands
samestate "PPTP global, after the disconnect" /tmp/before-pptp-global
