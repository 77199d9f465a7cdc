# L2TP/IPsec with the project's own xl2tpd, strongSwan and pppd files against real
# servers: the link comes up, a ping crosses it inside ESP, the hang-up takes it away; a
# wrong password ends with 691, a wrong pre-shared key with 789.
account="$(seedaccounts | head -1)"
name="${account%%$'\t'*}"
password="${account#*$'\t'}"
l2tp() {  # ENTRY PASSWORD PSK EXPECT
  VMLAB_PASSWORD="$2" VMLAB_PSK="$3" inns user quorvin-vmlabdriver l2tp-files \
    --folder /run/quorvin-lab --server "$dialserver" --user "$name" --entry "$1" -- \
    /vmlab/l2tpclient.sh "$1" "$4" 17
}
l2tp L2TP "$password" "$l2tppsk" up
l2tp L2TP-wrong "wrong-$password" "$l2tppsk" 691
l2tp L2TP-wrongkey "$password" "wrong-$l2tppsk" 789
sed 's/^/    pppd (server): /' /tmp/service/xl2tpd-ppp.log 2>/dev/null | tail -8
