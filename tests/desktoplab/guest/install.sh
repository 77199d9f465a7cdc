# The project's package installed as a user installs it, from the local file with its
# dependencies already in the root: apt makes the group and systemd starts the helper
# from the shipped unit. The user "lab" joins the group.
deb="$(ls /desktoplab/quorvin_*.deb)"
installstarted="$(now)"
if DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >/tmp/install.log 2>&1; then
  pass "install: apt-get installed $(basename "$deb") from the local file ($(since "$installstarted") s)"
else
  fail "install: apt-get install failed: $(tail -5 /tmp/install.log | tr '\n' ' ')"
fi
check "install: the package made the group quorvin" getent group quorvin
useradd --create-home --uid 1000 --user-group --groups quorvin --shell /bin/bash lab
check "install: the user lab is in the group quorvin ($(id lab))" grep -qw quorvin <(id -nG lab)
labuid="$(id -u lab)"
quorvingid="$(getent group quorvin | cut -d: -f3)"
socket=/run/quorvin/helper.sock
waitfor 20 test -S "$socket"
check "install: systemd runs quorvin-helper from the package's unit ($(systemctl show -p MainPID --value quorvin-helper) $(systemctl is-active quorvin-helper))" \
  bash -c 'systemctl is-active --quiet quorvin-helper && [ "$(readlink /proc/$(systemctl show -p MainPID --value quorvin-helper)/exe)" = /usr/bin/quorvin-helper ]'
check "install: the helper's socket is root:quorvin 0660 ($(stat -c '%U:%G %a' "$socket" 2>/dev/null))" \
  test "$(stat -c '%U:%G %a' "$socket" 2>/dev/null)" = "root:quorvin 660"
check "install: the unit runs with the shipped hardening (NoNewPrivileges, ProtectSystem=full)" \
  test "$(systemctl show -p NoNewPrivileges --value quorvin-helper) $(systemctl show -p ProtectSystem --value quorvin-helper)" = "yes full"
echo "    systemd-analyze security: $(systemd-analyze security --no-pager quorvin-helper.service 2>&1 | tail -1)"
check "install: AppArmor is on and enforces charon's profile" \
  grep -q 'charon (enforce)' /sys/kernel/security/apparmor/profiles

# The installed client, as the user, reaches its main window on the real platform (the
# demo's stand-in inside it: --quit-at main signs in only there).
mkdir -p /run/user/"$labuid" && chown lab:lab /run/user/"$labuid" && chmod 0700 /run/user/"$labuid"
asuser() {
  runuser -u lab -- env -i PATH=/usr/bin:/bin HOME=/home/lab LANG=C.UTF-8 \
    XDG_RUNTIME_DIR=/run/user/"$labuid" QT_QPA_PLATFORM=offscreen "$@"
}
windowstarted="$(now)"
if asuser timeout 120 /usr/bin/quorvin --demo --platform linux --quit-at main >/tmp/mainwindow.log 2>&1; then
  pass "install: /usr/bin/quorvin as lab reaches its main window on the linux platform ($(since "$windowstarted") s)"
else
  fail "install: /usr/bin/quorvin as lab did not reach its main window: $(tail -3 /tmp/mainwindow.log | tr '\n' ' ')"
fi
