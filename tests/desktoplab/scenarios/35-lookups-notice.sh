# Two PPTP dials in one run of the client. Without resolved the client says once (its
# balloon) that name lookups go through the LAN, and leaves NetworkManager's
# /etc/resolv.conf as NetworkManager wrote it; with resolved the notice never shows and
# the tunnel's resolver answers. After the second disconnect the state is as before.
snapshot /tmp/before-notice
resolvconfkept() {  # WHAT
  check "$1: /etc/resolv.conf is NetworkManager's file as it wrote it ($(stat -c 'inode %i, changed %z' /etc/resolv.conf))" \
    bash -c '[ ! -L /etc/resolv.conf ] && cmp -s /etc/resolv.conf /tmp/resolv.conf.networkmanager'
}
on_labchecks_notice1() { dns "two dials, the first link"; }
on_labchecks_notice2() { dns "two dials, the second link"; }
if [ "$variant" = resolved ]; then expected=nonotice; else expected=noticeonce; fi
serverequests &
hands=$!
client vmlab "$expected" labchecks
endhands
[ "$variant" = resolved ] || resolvconfkept "two dials, after both"
samestate "two dials, after the second disconnect" /tmp/before-notice
