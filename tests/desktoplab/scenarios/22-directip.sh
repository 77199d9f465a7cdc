# The seed's directip the other way from the run's: the stand-in starts again with it
# empty (or, in a run that keeps it empty, with 198.51.100.30), and a PPTP dial in global
# mode routes it accordingly: through the LAN's gateway when the service names it,
# through the link when it names none. The stand-in then goes back to the run's seed.
othersigned() {  # SEED: the stand-in started again on SEED, answering
  local pid
  pid="$(cat /tmp/service/standin.pid)"
  kill "$pid"
  waitfor 10 bash -c "! kill -0 $pid"
  inns service quorvin-service --config "$labdir/lab.ini" --seed "$1" --listen "$standin" \
    >>/tmp/service/standin.log 2>&1 &
  echo $! >/tmp/service/standin.pid
  local i
  for i in $(seq 100); do
    [ -n "$(httpstatus "$standin" 8000)" ] && return 0
    sleep 0.3
  done
  return 1
}
rundirectip="$directip"
if [ -n "$rundirectip" ]; then directip=""; else directip="$directaddr"; fi
sed "s/^directip =.*/directip = $directip/" /desktoplab/seed.ini >/tmp/seed-directip.ini
check "directip: the stand-in answers with the seed's directip \"$directip\"" othersigned /tmp/seed-directip.ini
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
check "directip: the stand-in back on the run's seed" othersigned /desktoplab/seed.ini
