# PPTP in overseas mode: the listed networks through the LAN's gateway, everything else
# and DNS through the link, IPv6 refused; the state as before after the disconnect.
snapshot /tmp/before-pptp-overseas
on_labchecks_overseas() {
  routes "PPTP overseas" overseas
  tunnelcarries "PPTP overseas" "$pptplocal"
  ipv6 "PPTP overseas"
  dns "PPTP overseas, DNS kept"
}
serverequests &
hands=$!
client vmlab overseas labchecks
endhands
samestate "PPTP overseas, after the disconnect" /tmp/before-pptp-overseas
