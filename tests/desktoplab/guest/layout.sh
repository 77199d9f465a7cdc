# The lab's layout, sourced by run.sh. The machine itself is the user's desktop:
# NetworkManager manages its link eth0, resolved answers its lookups. Two namespaces,
# each with its own mount namespace and /run, play the rest:
#
#   desktop eth0 (DHCP, SLAAC) -- r0 198.18.1.1 2001:db8:1::1   router   r1 198.51.100.1 2001:db8:51::1
#                                                                        |
#   service s0: 198.51.100.10 (dial server), .20 (stand-in), .30 (directip), 2001:db8:51::10
#
# The router hands out addresses by DHCP (two-minute leases) and IPv6 router
# advertisements with the global prefix 2001:db8:1::/64, and answers DNS as the LAN's
# resolver: every name with 198.18.1.250, names under lan.lab with 198.18.1.77. The
# service's namespace holds the tunnel's resolver on addresses the router has no route to,
# so it is reached only through a link: the peer's 192.0.2.53, the fixed pairs and the
# lab's custom list; it answers every name with 192.0.2.250.
lanprefix=198.18.1
usergw=$lanprefix.1
lan6gw=2001:db8:1::1
dialserver=198.51.100.10
standin=198.51.100.20
directaddr=198.51.100.30
# The seed's directip: this address, or empty in a run that keeps it so.
directip="$(sed -n 's/^directip = *//p' /desktoplab/seed.ini)"
service6=2001:db8:51::10
pptplocal=192.0.2.1
l2tplocal=203.0.113.1
tunneldns=192.0.2.53
landnsanswer=198.18.1.250
lanhostanswer=198.18.1.77
tunneldnsanswer=192.0.2.250
fixeddns=(8.8.8.8 8.8.4.4 208.67.222.222 208.67.220.220 114.114.114.119 114.114.115.119)
customdns=(100.64.53.1 100.64.53.2)
landev=eth0

mkdir -p /tmp/ns /tmp/router /tmp/service
# The holder process keeps a namespace alive; `inns NAME CMD` runs CMD inside it.
mkns() {
  unshare --net --mount --propagation private -- /bin/sh -c '
    mount -t tmpfs -o mode=0755 run /run && mkdir -p /run/lock &&
    mount -t sysfs sysfs /sys && ip link set lo up && : >/run/.ready && exec sleep 1000000' &
  echo $! >"/tmp/ns/$1"
  local i
  for i in $(seq 50); do
    nsenter -t "$!" -m test -f /run/.ready 2>/dev/null && return 0
    sleep 0.1
  done
  echo "namespace $1 did not come up"
  return 1
}
inns() {
  local name="$1"
  shift
  nsenter -t "$(cat "/tmp/ns/$name")" -n -m -- "$@"
}
nspid() { cat "/tmp/ns/$1"; }
waitfor() {  # SECONDS COMMAND...: polls every 0.2 s until COMMAND holds
  local until=$((SECONDS + $1))
  shift
  while ! "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -ge "$until" ] && return 1
    sleep 0.2
  done
}

# ICMP echo sockets for every group, as desktops allow them: ping and the client's delay
# tests as the user.
sysctl -qw net.ipv4.ping_group_range="0 2147483647"
mkns router && mkns service || fail "layout: namespaces"
ip link add "$landev" type veth peer name r0 netns "$(nspid router)"
ip link add r1 netns "$(nspid router)" type veth peer name s0 netns "$(nspid service)"
inns router sh -c 'echo 1 >/proc/sys/net/ipv4/ip_forward; echo 1 >/proc/sys/net/ipv6/conf/all/forwarding'
inns router ip addr add "$usergw/24" dev r0
inns router ip addr add "$lan6gw/64" dev r0
inns router ip addr add 198.51.100.1/24 dev r1
inns router ip addr add 2001:db8:51::1/64 dev r1
inns router ip link set r0 up
inns router ip link set r1 up
inns service ip addr add "$dialserver/24" dev s0
inns service ip addr add "$standin/24" dev s0
inns service ip addr add "$directaddr/24" dev s0
inns service ip addr add "$service6/64" dev s0 nodad
inns service ip link set s0 up
inns service ip route add default via 198.51.100.1
inns service ip -6 route add default via 2001:db8:51::1
for a in "$tunneldns" "${fixeddns[@]}" "${customdns[@]}"; do inns service ip addr add "$a/32" dev lo; done

# The LAN's router: DHCP, router advertisements and the LAN's resolver, logging each
# query. GW is the gateway its DHCP hands out.
startlandnsmasq() {  # GW
  inns router dnsmasq --keep-in-foreground --no-resolv --no-hosts --user=root --group=root \
    --interface=r0 --bind-interfaces --pid-file=/run/dnsmasq.pid \
    --dhcp-leasefile=/run/dnsmasq.leases --dhcp-authoritative \
    --dhcp-range="$lanprefix.100,$lanprefix.150,2m" --dhcp-option=option:router,"$1" \
    --dhcp-option=option:dns-server,"$usergw" --domain=lan.lab --dhcp-option=option:domain-search,lan.lab \
    --enable-ra --dhcp-range=::,constructor:r0,ra-only,64 \
    --address=/lan.lab/"$lanhostanswer" --address=/#/"$landnsanswer" \
    --log-queries --log-dhcp --log-facility=/tmp/router/dnsmasq.log >>/tmp/router/dnsmasq.out 2>&1 &
}
startlandnsmasq "$usergw"
restartlandnsmasq() {  # GW
  local pid
  # dnsmasq's own pid file: $! of a function run in the background is its shell's.
  pid="$(inns router cat /run/dnsmasq.pid)"
  kill "$pid"
  waitfor 10 bash -c "! kill -0 $pid"
  inns router rm -f /run/dnsmasq.pid
  startlandnsmasq "$1"
  waitfor 10 inns router test -s /run/dnsmasq.pid
}
# The tunnel's resolver.
listen="$(IFS=,; echo "$tunneldns,${fixeddns[*]},${customdns[*]}")"
inns service dnsmasq --keep-in-foreground --no-resolv --no-hosts --user=root --group=root \
  --listen-address="$listen" --bind-interfaces --except-interface=s0 --pid-file=/run/dnsmasq.pid \
  --address=/#/"$tunneldnsanswer" --log-queries --log-facility=/tmp/service/dnsmasq.log \
  >/tmp/service/dnsmasq.out 2>&1 &

# The user's link, managed by NetworkManager as a wired connection.
waitfor 20 nmcli -t general status || fail "layout: NetworkManager does not answer"
nmcli device set "$landev" managed yes
nmcli connection add type ethernet ifname "$landev" con-name lan ipv4.method auto \
  ipv6.method auto ipv6.addr-gen-mode eui64 >/dev/null
nmstarted="$(now)"
if nmcli --wait 60 connection up lan >/tmp/nmcli-up.out 2>&1; then
  pass "layout: NetworkManager brought the connection lan up on $landev ($(since "$nmstarted") s)"
else
  fail "layout: NetworkManager did not bring lan up: $(cat /tmp/nmcli-up.out)"
fi
lanaddr() { ip -4 -o addr show dev "$landev" | awk '{ print $4 }' | cut -d/ -f1 | head -1; }
lan6addr() { ip -6 -o addr show dev "$landev" scope global | awk '{ print $4 }' | cut -d/ -f1 | head -1; }
# "connection up" returns once either family is configured (both may fail by
# default), so the DHCP lease may still be on its way when the RA has landed.
haslanaddrs() { [ -n "$(lanaddr)" ] && [ -n "$(lan6addr)" ]; }
waitfor 30 haslanaddrs
userip="$(lanaddr)"
user6="$(lan6addr)"
case "$userip" in
  "$lanprefix".1[0-5][0-9]) pass "layout: $landev has a DHCP address ($userip)" ;;
  *) fail "layout: $landev has no DHCP address ($(ip -o addr show dev "$landev" | tr '\n' ' '))" ;;
esac
case "$user6" in
  2001:db8:1:*) pass "layout: $landev has an address of the LAN's global prefix ($user6)" ;;
  *) fail "layout: $landev has no global IPv6 address from the router's advertisements" ;;
esac
# The lease's route and servers follow its address by a moment.
waitfor 10 bash -c "ip -4 route show default | grep -q 'dev $landev proto dhcp'"
default4="$(ip -4 route show default)"
check "layout: the default route is NetworkManager's, via $usergw with metric 100 ($default4)" \
  grep -q "default via $usergw dev $landev proto dhcp .*metric 100" <<<"$default4"
check "layout: an IPv6 default route from the router's advertisements ($(ip -6 route show default | head -1))" \
  grep -q "dev $landev proto ra" <(ip -6 route show default)
if [ "$variant" = resolved ]; then
  waitfor 10 bash -c "resolvectl dns $landev | grep -q '$usergw'"
  check "layout: resolved is active and holds the LAN's server on $landev" \
    grep -q "$usergw" <(resolvectl dns "$landev")
  check "layout: /etc/resolv.conf is resolved's stub ($(readlink /etc/resolv.conf))" \
    grep -q 127.0.0.53 /etc/resolv.conf
else
  waitfor 10 grep -qx "nameserver $usergw" /etc/resolv.conf
  check "layout: no resolved; NetworkManager wrote /etc/resolv.conf with the LAN's server ($(grep -v '^#' /etc/resolv.conf | tr '\n' ' '))" \
    bash -c "! systemctl is-active --quiet systemd-resolved && [ ! -L /etc/resolv.conf ] && grep -q 'Generated by NetworkManager' /etc/resolv.conf && grep -qx 'nameserver $usergw' /etc/resolv.conf"
  cp /etc/resolv.conf /tmp/resolv.conf.networkmanager
fi
check "layout: the service answers through the router" \
  ping -c 1 -W 5 "$dialserver"
check "layout: the service's IPv6 address answers through the router" \
  ping -6 -c 1 -W 5 "$service6"
check "layout: the tunnel's resolver is out of the LAN's reach" \
  bash -c "! ping -c 1 -W 2 $tunneldns"
