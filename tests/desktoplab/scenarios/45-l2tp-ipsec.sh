# L2TP/IPsec as the VM lab dials it: the VM lab's driver writes the files the client's
# dial writes (xl2tpd, strongSwan, pppd) and the lab's l2tpipsec.sh dials with them on
# the desktop, charon under its enforced AppArmor profile. After the hang-up the machine's
# state is the one before the dial.
snapshot /tmp/before-l2tp-ipsec
account="$(seedaccounts | awk -F '\t' '$1 == "vmlab"')"
export dialserver usergw landev l2tplocal lanhostanswer directip
VMLAB_PASSWORD="${account#*$'\t'}" VMLAB_PSK="$l2tppsk" quorvin-vmlabdriver l2tp-files \
  --folder /run/quorvin-lab --server "$dialserver" --user vmlab --entry L2TP-IPsec -- \
  /desktoplab/l2tpipsec.sh L2TP-IPsec 17
samestate "L2TP/IPsec, after the hang-up" /tmp/before-l2tp-ipsec
