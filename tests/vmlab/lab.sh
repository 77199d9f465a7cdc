# The lab's layout, sourced by the init: three network namespaces, each with its own
# mount namespace and /run so that two pppd, xl2tpd and charon do not meet:
#
#   user (198.18.1.2) -- router (198.18.1.1 | 198.51.100.1) -- service (198.51.100.10, .20)
#
# The user's default route goes through the router, the local gateway; the service is
# reached only through it. 198.51.100.10 is the dial server, 198.51.100.20 the stand-in
# service: once a link sets the default route to ppp0, the stand-in is reached through
# the tunnel while the dial server needs its host route through the router.
usergw=198.18.1.1
userip=198.18.1.2
dialserver=198.51.100.10
standin=198.51.100.20
pptplocal=192.0.2.1
l2tplocal=203.0.113.1

mkdir -p /tmp/ns
# What the scripts run inside the namespaces need to know of the layout.
cat >/vmlab/labvars.sh <<VARS
usergw=$usergw
dialserver=$dialserver
l2tplocal=$l2tplocal
VARS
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

mkns user && mkns router && mkns service || fail "layout: namespaces"
ip link add u0 netns "$(nspid user)" type veth peer name r0 netns "$(nspid router)"
ip link add r1 netns "$(nspid router)" type veth peer name s0 netns "$(nspid service)"
inns user ip addr add "$userip/24" dev u0
inns user ip link set u0 up
inns user ip route add default via "$usergw"
inns router ip addr add "$usergw/24" dev r0
inns router ip addr add 198.51.100.1/24 dev r1
inns router ip link set r0 up
inns router ip link set r1 up
inns router sh -c 'echo 1 >/proc/sys/net/ipv4/ip_forward'
inns service ip addr add "$dialserver/24" dev s0
inns service ip addr add "$standin/24" dev s0
inns service ip link set s0 up
inns service ip route add default via 198.51.100.1

if inns user ping -c 1 -W 5 "$standin" >/dev/null && inns user ping -c 1 -W 5 "$dialserver" >/dev/null; then
  pass "layout: the service answers through the router"
else
  fail "layout: the service does not answer through the router"
fi

# The servers in "service", probed from "user".
labdir=/vmlab
clientns=user
peerdns=$pptplocal
l2tppeerdns=$l2tplocal
. /vmlab/servers.sh

# The client's user "lab", in the group quorvin the helper serves besides root; ICMP
# echo sockets allowed to every group in "user", as a desktop allows them.
labuid=1000
quorvingid=990
echo "quorvin:x:$quorvingid:lab" >>/etc/group
echo "lab:x:$labuid:" >>/etc/group
echo "lab:x:$labuid:$labuid:lab:/tmp/lab:/bin/sh" >>/etc/passwd
inns user sh -c 'echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range'
# The helper in "user", serving root and the group quorvin.
inns user mkdir -p /run/quorvin
inns user quorvin-helper --socket /run/quorvin/helper.sock >/tmp/helper.log 2>&1 &
echo $! >/tmp/helper.pid
for i in $(seq 50); do inns user test -S /run/quorvin/helper.sock && break; sleep 0.1; done
if inns user test -S /run/quorvin/helper.sock; then
  pass "layout: quorvin-helper listens in user"
else
  fail "layout: quorvin-helper did not start: $(tail -3 /tmp/helper.log)"
fi

