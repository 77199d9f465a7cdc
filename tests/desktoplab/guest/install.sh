# The project's package installed as a user installs it, from the local file with its
# dependencies already in the root: apt makes the group and systemd starts the helper
# from the shipped unit. The user "lab" joins the group.
deb="$(ls /desktoplab/quorvin_*.deb)"
installstarted="$(now)"
# The package is built on bookworm; on a later release its dependencies may not resolve
# (a library gone or renamed). The lab then does what the package would, from its own
# files: every file it ships, the libraries the root lacks (from the build's machine) in
# /usr/local/lib, and its postinst, which makes the group and enables and starts the unit.
byhand() {
  local pkg=/tmp/package
  rm -rf "$pkg"
  mkdir -p "$pkg"
  dpkg-deb -x "$deb" "$pkg/files" && dpkg-deb -e "$deb" "$pkg/control" || return 1
  cp -a "$pkg/files/." / || return 1
  mkdir -p /usr/local/lib/x86_64-linux-gnu
  cp /desktoplab/pkglib/* /usr/local/lib/x86_64-linux-gnu/ 2>/dev/null
  echo "    install: libraries from the build's machine: $(ls /desktoplab/pkglib | tr '\n' ' ')"
  ldconfig
  local missing
  missing="$(cd "$pkg/files" && for f in usr/bin/*; do ldd "/$f" | grep 'not found' | sed "s|^|/$f: |"; done)"
  check "install: the package's programs find every library (${missing:-none missing})" test -z "$missing"
  # As dpkg runs it: deb-systemd-helper keeps the unit's state under the package's name.
  DPKG_MAINTSCRIPT_PACKAGE=quorvin DPKG_MAINTSCRIPT_NAME=postinst DPKG_MAINTSCRIPT_ARCH=amd64 \
    sh "$pkg/control/postinst" configure || return 1
  echo "    install: after postinst the unit is $(systemctl is-enabled quorvin-helper) and $(systemctl is-active quorvin-helper)"
}
installpath=apt
if DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >/tmp/install.log 2>&1; then
  pass "install: apt-get installed $(basename "$deb") from the local file ($(since "$installstarted") s)"
elif [ "$suite" != bookworm ] && grep -q 'Depends:' /tmp/install.log; then
  installpath=byhand
  echo "    install: apt-get cannot install $(basename "$deb") on $suite, its dependencies do not resolve:"
  grep -E 'Depends:|unmet' /tmp/install.log | sed 's/^ */      /'
  installstarted="$(now)"
  if byhand >/tmp/byhand.log 2>&1; then
    pass "install: the package's files, libraries and postinst by hand on $suite ($(since "$installstarted") s)"
  else
    fail "install: the package's files by hand failed: $(tail -5 /tmp/byhand.log | tr '\n' ' ')"
  fi
  grep -E '^(PASS|FAIL|    )' /tmp/byhand.log
else
  fail "install: apt-get install failed: $(tail -5 /tmp/install.log | tr '\n' ' ')"
fi
echo "    install: the path taken on $suite: $installpath"
check "install: the package made the group quorvin" getent group quorvin
useradd --create-home --uid 1000 --user-group --groups quorvin --shell /bin/bash lab
check "install: the user lab is in the group quorvin ($(id lab))" grep -qw quorvin <(id -nG lab)
labuid="$(id -u lab)"
quorvingid="$(getent group quorvin | cut -d: -f3)"
socket=/run/quorvin/helper.sock
waitfor 20 test -S "$socket"
check "install: systemd runs quorvin-helper from the package's unit ($(systemctl show -p MainPID --value quorvin-helper) $(systemctl is-active quorvin-helper))" \
  bash -c 'systemctl is-active --quiet quorvin-helper && [ "$(readlink /proc/$(systemctl show -p MainPID --value quorvin-helper)/exe)" = /usr/bin/quorvin-helper ]'
systemctl is-active --quiet quorvin-helper ||
  journalctl -b --no-pager -o cat -u quorvin-helper | tail -8 | sed 's/^/    quorvin-helper: /'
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
