# The checks the scenarios share, sourced by run.sh. Each prints its PASS/FAIL lines.

# The machine's routing and DNS state: rules, every table, IPv6 rules, resolved's links.
# Lifetimes that count down (RA routes) are left out: they differ by the second; so is the
# server resolved last used, which the first lookup sets, and the alignment that moves
# with it.
snapshot() {  # FILE
  {
    echo "## ip rule"
    ip rule
    echo "## ip route show table all"
    # Not the local table's entries the kernel makes for the LAN's addresses: SLAAC's
    # temporary addresses come and go on their own.
    ip route show table all | sed -E 's/ expires [0-9]+sec//' |
      grep -vE '^local [0-9a-f:]+ dev [a-z0-9]+ table local proto kernel' || true
    echo "## ip -6 rule"
    ip -6 rule
    if [ "$variant" = resolved ]; then
      echo "## resolvectl status"
      resolvectl status --no-pager 2>&1 | sed -E 's/^ +//' | grep -v '^Current DNS Server:'
    else
      echo "## /etc/resolv.conf"
      cat /etc/resolv.conf
    fi
  } >"$1"
}
# After an ending: the state equals the one before the dial.
samestate() {  # WHAT BEFORE-FILE
  local after="/tmp/snapshot-after-$RANDOM" started until
  # A link going away is gone from resolved a moment after the kernel, and a slow
  # machine may take longer: what an ending leaves behind stays past the wait.
  started="$(now)"
  until=$((SECONDS + 15))
  sleep 2
  snapshot "$after"
  while ! diff -q "$2" "$after" >/dev/null && [ "$SECONDS" -lt "$until" ]; do
    sleep 1
    snapshot "$after"
  done
  if diff -u "$2" "$after" >/tmp/snapshot.diff; then
    pass "$1: ip rule, ip route show table all, ip -6 rule and $([ "$variant" = resolved ] && echo "resolvectl status" || echo /etc/resolv.conf) as before the dial ($(since "$started") s)"
  else
    fail "$1: the state differs from before the dial:"
    grep '^[-+][^-+]' /tmp/snapshot.diff | sed 's/^/    /' | head -30
  fi
}

# `ip route get` of a destination goes the way wanted: "ppp0", "lan" (through the LAN's
# gateway, GW), or "onlink" (on the LAN itself, no gateway).
routeis() {  # WHAT DESTINATION WAY [GW]
  local what="$1" dst="$2" way="$3" gw="${4:-$usergw}" got ok=1
  got="$(ip -4 route get "$dst" 2>&1 | head -1)"
  case "$way" in
    ppp0) [[ "$got" == *" dev ppp0 "* ]] || ok=0 ;;
    lan) [[ "$got" == *" via $gw dev $landev "* ]] || ok=0 ;;
    onlink) [[ "$got" == *" dev $landev "* && "$got" != *" via "* ]] || ok=0 ;;
  esac
  if [ "$ok" = 1 ]; then pass "$what: $dst goes $way ($got)"; else fail "$what: $dst should go $way: $got"; fi
}
# The four kinds of destination while a link is up in MODE (global or overseas).
routes() {  # WHAT MODE [GW]
  local gw="${3:-$usergw}"
  routeis "$1" 10.98.0.1 ppp0
  if [ "$2" = overseas ]; then
    routeis "$1" 10.99.0.1 lan "$gw"
    routeis "$1" 172.31.5.9 lan "$gw"
  elif [ -n "$directip" ]; then
    routeis "$1" "$directip" lan "$gw"
  fi
  routeis "$1" "$lanhostanswer" onlink
  routeis "$1" "$dialserver" lan "$gw"
}
# The tunnel carries traffic: a ping to the server's side and ppp0's counters growing.
tunnelcarries() {  # WHAT FAR
  local before after
  before="$(cat /sys/class/net/ppp0/statistics/rx_bytes 2>/dev/null || echo 0)"
  if ping -c 5 -i 0.2 -W 3 -q "$2" >/dev/null 2>&1; then
    after="$(cat /sys/class/net/ppp0/statistics/rx_bytes 2>/dev/null || echo 0)"
    if [ "$after" -gt "$before" ]; then
      pass "$1: a ping crosses the tunnel to $2, ppp0 received $((after - before)) bytes"
    else
      fail "$1: a ping to $2 answered but ppp0 received nothing"
    fi
  else
    fail "$1: no ping across the tunnel to $2"
  fi
}

# IPv6 while a link is up: a global address outside the LAN refused within a second; the
# LAN's own global prefix and link-local still answer.
ipv6() {  # WHAT
  local started took out status
  started="$(now)"
  out="$(ping -6 -c 1 -W 3 "$service6" 2>&1)"
  status=$?
  took="$(since "$started")"
  if [ "$status" -ne 0 ] && awk -v t="$took" 'BEGIN { exit !(t < 1) }'; then
    pass "$1: IPv6 $service6 refused in $took s ($(echo "$out" | grep -m1 -iE 'unreach|prohibit|denied|not permitted' || echo "$out" | tail -1))"
  else
    fail "$1: IPv6 $service6 not refused within a second: status $status after $took s, route $(ip -6 route get "$service6" 2>&1 | head -1)"
  fi
  check "$1: the LAN's global prefix answers ($lan6gw)" ping -6 -c 1 -W 3 "$lan6gw"
  local ll
  ll="$(inns router ip -6 -o addr show dev r0 scope link | awk '{ print $4 }' | cut -d/ -f1)"
  check "$1: the router's link-local address answers ($ll%$landev)" ping -6 -c 1 -W 3 "$ll%$landev"
}

# DNS: fresh names (nothing cached) answered by the tunnel's resolver and none of them in
# the LAN resolver's log; a name under the LAN's search domain answered by the LAN.
# Without resolved, lookups go to the LAN's resolver as NetworkManager wrote it: the check
# is then that nothing rewrote NetworkManager's /etc/resolv.conf.
dns() {  # WHAT
  if [ "$variant" != resolved ]; then
    check "$1: /etc/resolv.conf as NetworkManager wrote it" cmp -s /etc/resolv.conf /tmp/resolv.conf.networkmanager
    return
  fi
  local i name got names=() wrong=0 answers=""
  for i in 1 2 3 4 5; do
    name="fresh-$RANDOM$RANDOM-$i.example.com"
    names+=("$name")
    got="$(getent ahostsv4 "$name" | awk 'NR == 1 { print $1 }')"
    answers="$answers ${got:-none}"
    [ "$got" = "$tunneldnsanswer" ] || wrong=$((wrong + 1))
  done
  if [ "$wrong" -eq 0 ]; then
    pass "$1: 5 fresh names answered by the tunnel's resolver ($tunneldnsanswer)"
  else
    fail "$1: $wrong of 5 fresh names not answered by the tunnel's resolver ($tunneldnsanswer):$answers"
  fi
  local leaked=0
  for name in "${names[@]}"; do grep -qF "$name" /tmp/router/dnsmasq.log && leaked=$((leaked + 1)); done
  if [ "$leaked" -eq 0 ]; then
    pass "$1: none of the 5 names reached the LAN's resolver"
  else
    fail "$1: $leaked of the 5 names reached the LAN's resolver (its log)"
  fi
  got="$(getent ahostsv4 "printer-$RANDOM.lan.lab" | awk 'NR == 1 { print $1 }')"
  check "$1: a name under lan.lab answered by the LAN ($got)" test "$got" = "$lanhostanswer"
}

# The lab's side of the client: the requests the client makes (files in $requests) are
# served by a loop of the lab's; the handler for "NAME" is the function "on_NAME" a
# scenario defines, its lines going into the scenario's output.
requests=/tmp/desktoplab-requests
mkdir -p "$requests"
chown lab:lab "$requests"
serverequests() {
  local file name
  while :; do
    for file in "$requests"/*; do
      [ -f "$file" ] || continue
      name="$(basename "$file")"
      case "$name" in
        end-server-pppd)
          inns service sh -c 'for f in /run/ppp[0-9]*.pid; do [ -f "$f" ] && kill "$(head -1 "$f")"; done' ;;
        *)
          if declare -F "on_${name//-/_}" >/dev/null; then "on_${name//-/_}"; else echo "FAIL no handler for the request $name"; fi ;;
      esac
      rm -f "$file"
    done
    sleep 0.2
  done
}
# Ends the loop once the request being served is done (a killed client leaves its
# request to the loop).
endhands() {
  waitfor 600 bash -c "[ -z \"\$(ls -A $requests)\" ]" || echo "FAIL a request to the lab was not served: $(ls -A $requests)"
  kill "$hands"
  wait "$hands" 2>/dev/null
}
# The real client, quorvin-vmlabclient, as lab through the installed helper. Its pid in
# /tmp/client.pid while it runs. With noredial set, its redial is off.
client() {  # ACCOUNT SCENARIOS [WHILEUP]
  local account password
  account="$(seedaccounts | awk -F '\t' -v n="$1" '$1 == n')"
  password="${account#*$'\t'}"
  mkdir -p /tmp/lab/run
  chown -R lab:lab /tmp/lab
  chmod 0700 /tmp/lab/run
  VMLAB_PASSWORD="$password" QT_PLUGIN_PATH=/usr/lib/x86_64-linux-gnu/qt6/plugins HOME=/tmp/lab \
    XDG_RUNTIME_DIR=/tmp/lab/run setpriv --reuid=lab --regid=lab --init-groups --inh-caps=-all \
    timeout 900 quorvin-vmlabclient --config /desktoplab/lab.ini --socket "$socket" --user "$1" \
    --scenarios "$2" --standin-log /tmp/service/standin.log --requests "$requests" --limit 17 \
    --lan-device "$landev" ${3:+--while-up "$3"} ${noredial:+--redial off} &
  local pid=$!
  echo "$pid" >/tmp/client.pid
  wait "$pid"
  local status=$?
  rm -f /tmp/client.pid
  case "$status" in
    0 | 1) echo "    client ($1) exit status $status" ;;
    137) echo "    client ($1) ended by kill -9" ;;
    *) echo "FAIL client ($1) ended with status $status" ;;
  esac
}
