# The seed's directip the other way from the run's: the stand-in starts again with it
# empty (or, in a run that keeps it empty, with 198.51.100.30), and a PPTP dial in global
# mode routes it accordingly: through the LAN's gateway when the service names it,
# through the link when it names none. The stand-in then goes back to the run's seed.
othersigned() {  # SEED: the stand-in started again on SEED, the old one gone, answering
  local pid old
  # The pid file holds the background shell servers.sh ran it from (or, after a restart
  # here, nsenter's, which became the stand-in); the stand-in is it or its child.
  pid="$(cat /tmp/service/standin.pid)"
  old="$pid $(cat "/proc/$pid/task/$pid/children" 2>/dev/null)"
  kill $old 2>/dev/null
  local i
  for i in $(seq 50); do
    gone $old && break
    sleep 0.2
  done
  gone $old || { echo "the stand-in ($old) did not end"; return 1; }
  nsenter -t "$(nspid service)" -n -m -- quorvin-service --config "$labdir/lab.ini" --seed "$1" \
    --listen "$standin" >>/tmp/service/standin.log 2>&1 &
  echo $! >/tmp/service/standin.pid
  for i in $(seq 100); do
    [ -n "$(httpstatus "$standin" 8000)" ] && kill -0 "$(cat /tmp/service/standin.pid)" && return 0
    sleep 0.3
  done
  echo "the stand-in on $1 does not answer"
  return 1
}
gone() {  # PID...: none of them runs
  local p
  for p in "$@"; do kill -0 "$p" 2>/dev/null && return 1; done
  return 0
}
restandin() {  # WHAT SEED
  local out
  if out="$(othersigned "$2")"; then
    pass "$1 (pid $(cat /tmp/service/standin.pid), the old one ended)"
  else
    fail "$1: $out"
  fi
}
rundirectip="$directip"
if [ -n "$rundirectip" ]; then directip=""; else directip="$directaddr"; fi
sed "s/^directip =.*/directip = $directip/" /desktoplab/seed.ini >/tmp/seed-directip.ini
restandin "directip: the stand-in started again with the seed's directip \"$directip\"" /tmp/seed-directip.ini
snapshot /tmp/before-directip
on_labchecks_pptp() {
  local what="directip \"$directip\""
  routes "$what" global
  # No address named: the service's .30 is a tunnelled address like any other.
  [ -n "$directip" ] || routeis "$what" "$directaddr" ppp0
  tunnelcarries "$what" "$pptplocal"
}
serverequests &
hands=$!
client vmlab pptp labchecks
endhands
samestate "directip \"$directip\", after the disconnect" /tmp/before-directip
directip="$rundirectip"
restandin "directip: the stand-in back on the run's seed" /desktoplab/seed.ini
