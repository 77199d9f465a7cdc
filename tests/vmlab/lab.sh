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

# The stand-in service on its own address, with the build's shared settings pointed there.
mkdir -p /tmp/service
sed 's/127\.0\.0\.1:/'"$standin"':/' /vmlab/quorvin.ini >/vmlab/lab.ini
inns service quorvin-service --config /vmlab/lab.ini --seed /vmlab/seed.ini --listen "$standin" \
  >/tmp/service/standin.log 2>&1 &
echo $! >/tmp/service/standin.pid
# An HTTP answer from the stand-in, asked from the user's side.
httpstatus() {
  inns user timeout 10 bash -c 'exec 3<>"/dev/tcp/$1/$2" && printf "GET / HTTP/1.0\r\nHost: x\r\n\r\n" >&3 && head -1 <&3' \
    _ "$1" "$2" 2>/dev/null | tr -d '\r'
}
for i in $(seq 50); do
  answer="$(httpstatus "$standin" 8000)"
  [ -n "$answer" ] && break
  sleep 0.2
done
case "$answer" in
  HTTP/*) pass "layout: the stand-in service answers through the router ($answer)" ;;
  *) fail "layout: the stand-in service does not answer: $(tail -3 /tmp/service/standin.log)" ;;
esac

# The dial servers' accounts: the seed's names and passwords.
seedaccounts() {
  awk '/^\[account / { name = substr($0, 10); sub(/\]$/, "", name) }
       /^\[/ && !/^\[account / { name = "" }
       name != "" && /^password *=/ { p = $0; sub(/^password *= */, "", p); print name "\t" p }' \
    /vmlab/seed.ini
}
secretfault() { [ "$fault" = secret ] && printf '%s' "-changed"; }

# The service's own /etc/ppp, so the client's pppd in "user" never reads the servers' files.
cp -a /etc/ppp /tmp/service/ppp
{
  echo "# client server secret addresses"
  seedaccounts | while IFS="$(printf '\t')" read -r name password; do
    # "stale": the dial servers still hold its old password.
    [ "$name" = stale ] && password="old-$password"
    printf '"%s" * "%s%s" *\n' "$name" "$password" "$(secretfault)"
  done
} >/tmp/service/ppp/chap-secrets
chmod 600 /tmp/service/ppp/chap-secrets
inns service mount --bind /tmp/service/ppp /etc/ppp

# pptpd: MS-CHAPv2 and 128-bit MPPE required.
cat >/tmp/service/ppp/pptpd-options <<OPTIONS
name pptpd
refuse-pap
refuse-chap
refuse-mschap
require-mschap-v2
require-mppe-128
ms-dns $pptplocal
nodefaultroute
nobsdcomp
nodeflate
lcp-echo-interval 5
lcp-echo-failure 4
logfile /tmp/service/pptpd-ppp.log
OPTIONS
cat >/tmp/service/pptpd.conf <<CONF
option /etc/ppp/pptpd-options
localip $pptplocal
remoteip 192.0.2.10-19
listen $dialserver
CONF
inns service pptpd -f -c /tmp/service/pptpd.conf -p /run/pptpd.pid >/tmp/service/pptpd.log 2>&1 &
echo $! >/tmp/service/pptpd.pid
for i in $(seq 50); do
  inns user timeout 2 bash -c 'exec 3<>"/dev/tcp/$1/1723"' _ "$dialserver" 2>/dev/null && break
  sleep 0.2
done
if inns user timeout 2 bash -c 'exec 3<>"/dev/tcp/$1/1723"' _ "$dialserver" 2>/dev/null; then
  pass "layout: pptpd listens on $dialserver:1723"
else
  fail "layout: pptpd does not listen: $(tail -3 /tmp/service/pptpd.log)"
fi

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

# The L2TP/IPsec server: strongSwan (IKEv1, pre-shared key, transport mode for UDP 1701)
# and xl2tpd, each with the service's own files and /run. The key is the lab's own.
l2tppsk="vmlab-Psk-58"
mkdir -p /tmp/service/xl2tpd /tmp/service/ipsec.d
cat >/tmp/service/ipsec.conf <<CONF
config setup
	charondebug="ike 1, knl 0, cfg 0"
conn lab-l2tp
	keyexchange=ikev1
	authby=secret
	type=transport
	left=$dialserver
	leftprotoport=17/1701
	right=%any
	rightprotoport=17/%any
	ike=aes256-sha2_256-modp2048,aes128-sha1-modp2048,aes128-sha1-modp1024,3des-sha1-modp1024
	esp=aes256-sha2_256,aes128-sha1,3des-sha1
	rekey=no
	auto=add
CONF
printf '%s %%any : PSK "%s%s"\n' "$dialserver" "$l2tppsk" "$(secretfault)" >/tmp/service/ipsec.secrets
chmod 600 /tmp/service/ipsec.secrets
inns service mount --bind /tmp/service/ipsec.conf /etc/ipsec.conf
inns service mount --bind /tmp/service/ipsec.secrets /etc/ipsec.secrets
inns service ipsec start >/tmp/service/ipsec.log 2>&1

cat >/tmp/service/xl2tpd/xl2tpd.conf <<CONF
[global]
listen-addr = $dialserver
port = 1701
[lns default]
ip range = 203.0.113.10-203.0.113.19
local ip = $l2tplocal
require chap = yes
refuse pap = yes
require authentication = yes
name = l2tpd
pppoptfile = /etc/ppp/xl2tpd-options
length bit = yes
CONF
cat >/tmp/service/ppp/xl2tpd-options <<OPTIONS
name l2tpd
refuse-pap
refuse-mschap
require-mschap-v2
ms-dns $l2tplocal
nodefaultroute
nobsdcomp
nodeflate
lcp-echo-interval 5
lcp-echo-failure 4
logfile /tmp/service/xl2tpd-ppp.log
OPTIONS
inns service mkdir -p /run/xl2tpd
inns service xl2tpd -D -c /tmp/service/xl2tpd/xl2tpd.conf -p /run/xl2tpd.pid \
  -C /run/xl2tpd/l2tp-control >/tmp/service/xl2tpd.log 2>&1 &
echo $! >/tmp/service/xl2tpd.pid
for i in $(seq 20); do
  inns service ipsec statusall lab-l2tp 2>/dev/null | grep -q 'lab-l2tp:' && break
  sleep 0.5
done
if inns service ipsec statusall lab-l2tp 2>/dev/null | grep -q 'lab-l2tp:'; then
  pass "layout: strongSwan holds the L2TP connection on $dialserver"
else
  fail "layout: strongSwan did not load: $(tail -3 /tmp/service/ipsec.log)"
fi
if inns service ss -lun 2>/dev/null | grep -q "$dialserver:1701"; then
  pass "layout: xl2tpd listens on $dialserver:1701"
else
  fail "layout: xl2tpd does not listen: $(tail -3 /tmp/service/xl2tpd.log)"
fi
