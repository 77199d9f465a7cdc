# The real client, as the user "lab" in the group quorvin, in Qt's offscreen windows on
# the linux platform with the helper behind it: it signs in to the stand-in, takes the
# catalogue and dials PPTP (monitor, ping, status report through the tunnel), overseas
# mode, a redial after the server's pppd ends, plain L2TP with its first-use preparation;
# another account whose dial-server password is stale gets the 691 text on screen, over
# PPTP and over L2TP, within the client's dial check.
socket=/run/quorvin/helper.sock
requests=/tmp/vmlab-requests
mkdir -p "$requests" /tmp/lab/run
chown "$labuid:$labuid" "$requests" /tmp/lab /tmp/lab/run
chmod 0700 /tmp/lab/run

# The lab's hands for what the client cannot do as its user: only the fixed requests here.
serverequests() {
  while :; do
    if [ -f "$requests/end-server-pppd" ]; then
      inns service sh -c 'for f in /run/ppp[0-9]*.pid; do [ -f "$f" ] && kill "$(head -1 "$f")"; done'
      rm -f "$requests/end-server-pppd"
    fi
    sleep 0.2
  done
}
serverequests &
hands=$!

client() {  # ACCOUNT SCENARIOS
  local account password
  account="$(seedaccounts | awk -F '\t' -v n="$1" '$1 == n')"
  password="${account#*$'\t'}"
  # The password in the environment only, never on a command line.
  VMLAB_PASSWORD="$password" QT_PLUGIN_PATH=/vmlab/plugins HOME=/tmp/lab \
    XDG_RUNTIME_DIR=/tmp/lab/run inns user setpriv --reuid="$labuid" --regid="$labuid" \
    --groups="$quorvingid" --inh-caps=-all \
    timeout 900 quorvin-vmlabclient --config /vmlab/lab.ini --socket "$socket" --user "$1" \
    --scenarios "$2" --standin-log /tmp/service/standin.log --requests "$requests" --limit 17
  local status=$?
  # 1 comes with its FAIL lines; anything else is an end the client did not choose.
  case "$status" in
    0 | 1) echo "    client ($1) exit status $status" ;;
    *) echo "FAIL client ($1) ended with status $status" ;;
  esac
}

client vmlab "${VMLAB_CLIENT:-pptp,overseas,redial,l2tp}"
client stale wrongpassword,l2tpwrongpassword

kill "$hands" 2>/dev/null
wait "$hands" 2>/dev/null
sed 's/^/    helper: /' /tmp/helper.log | tail -40
sed 's/^/    pppd (server): /' /tmp/service/pptpd-ppp.log 2>/dev/null | tail -30
