# PPTP through the helper and the real pppd and pptp: the link comes up, a ping crosses
# the tunnel and the counters grow, the hang-up takes the link and its rules and routes
# away; a wrong password ends with 691.
account="$(seedaccounts | head -1)"
name="${account%%$'\t'*}"
password="${account#*$'\t'}"
socket=/run/quorvin/helper.sock

VMLAB_PASSWORD="$password" inns user quorvin-vmlabdriver --socket "$socket" --server "$dialserver" \
  --user "$name" --entry PPTP \
  --while-up "ping -c 3 -W 3 -q $pptplocal >/dev/null && ip -4 route get 10.98.0.1 | grep -q 'dev ppp'" \
  --after "! ip link show ppp0 >/dev/null 2>&1 && ip -4 route get 10.98.0.1 | grep -q 'via $usergw dev u0' && ! ip rule | grep -q 20801"

VMLAB_PASSWORD="wrong-$password" inns user quorvin-vmlabdriver --socket "$socket" \
  --server "$dialserver" --user "$name" --entry PPTP-wrong --expect 691

sed 's/^/    pppd (server): /' /tmp/service/pptpd-ppp.log 2>/dev/null | tail -12
: >/tmp/service/pptpd-ppp.log
