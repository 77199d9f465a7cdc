# The lab's servers in the namespace "service", sourced by both labs' layouts: the
# stand-in service, pptpd (MS-CHAPv2, MPPE-128 required), strongSwan (IKEv1, pre-shared
# key, transport mode for UDP 1701) and xl2tpd (CHAP required), with the accounts of the
# seed. The layout sets before:
#   labdir      the lab's folder in the machine (quorvin.ini and seed.ini there)
#   clientns    the namespace the servers are probed from; empty: the machine's own
#   standin, dialserver, pptplocal, l2tplocal   the service's addresses
#   peerdns, l2tppeerdns                        what the servers' pppd hand out as DNS
#   fault       "secret" changes the dial servers' secrets
# and the functions inns, pass and fail.
fromuser() {
  if [ -n "$clientns" ]; then inns "$clientns" "$@"; else "$@"; fi
}

# The stand-in service on its own address, with the build's shared settings pointed there.
mkdir -p /tmp/service
sed 's/127\.0\.0\.1:/'"$standin"':/' "$labdir/quorvin.ini" >"$labdir/lab.ini"
inns service quorvin-service --config "$labdir/lab.ini" --seed "$labdir/seed.ini" --listen "$standin" \
  >/tmp/service/standin.log 2>&1 &
echo $! >/tmp/service/standin.pid
# An HTTP answer from the stand-in, asked from the user's side.
httpstatus() {
  fromuser timeout 10 bash -c 'exec 3<>"/dev/tcp/$1/$2" && printf "GET / HTTP/1.0\r\nHost: x\r\n\r\n" >&3 && head -1 <&3' \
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
    "$labdir/seed.ini"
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
ms-dns $peerdns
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
  fromuser timeout 2 bash -c 'exec 3<>"/dev/tcp/$1/1723"' _ "$dialserver" 2>/dev/null && break
  sleep 0.2
done
if fromuser timeout 2 bash -c 'exec 3<>"/dev/tcp/$1/1723"' _ "$dialserver" 2>/dev/null; then
  pass "layout: pptpd listens on $dialserver:1723"
else
  fail "layout: pptpd does not listen: $(tail -3 /tmp/service/pptpd.log)"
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
ms-dns $l2tppeerdns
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
