# Runs the guest both labs boot and reads its verdict, and finds what the guest's root
# lacks; sourced by tests/vmlab/vmlab.sh and tests/desktoplab/desktoplab.sh, which set
# root, run, say, now and since.
#
#   runguest NAME MEMORY BOOTMARK APPEND
#
# NAME prefixes the guest's own lines ("NAME: scenario ...", "NAME: N passed, M failed");
# BOOTMARK is the regular expression of the guest's first line, where the boot ends. The
# serial console goes to stdout and to $run/serial.log, stamped with this machine's clock
# in $run/serial.stamped. Ends the caller: 0 when every check passed, 1 otherwise.
runguest() {
  local name="$1" memory="$2" bootmark="$3" append="$4" started status verdict passed failed
  started="$(now)"
  printf '%s %s\n' "$started" "$name: qemu starts" >"$run/serial.stamped"
  set +e
  timeout 1500 qemu-system-x86_64 -display none -serial stdio -monitor none -m "$memory" -smp 1 \
    -cpu max -accel tcg -no-reboot -nic none -kernel "$root/vmlinuz" -initrd "$run/initrd.cpio" \
    -append "$append" </dev/null |
    while IFS= read -r line; do
      line="${line%$'\r'}"
      # This machine's clock beside each line: the emulated one may run slow.
      printf '%s %s\n' "$EPOCHREALTIME" "$line" >>"$run/serial.stamped"
      printf '%s\n' "$line"
    done | tee "$run/serial.log"
  status=${PIPESTATUS[0]}
  set -e
  say "the machine ran $(since "$started") s (qemu exit status $status)"
  # The wall times of the boot (qemu's start to the guest's first line), the layout and
  # each scenario, on this machine's clock.
  awk -v start="$started" -v name="$name" -v bootmark="$bootmark" '
    $0 ~ bootmark { printf "%s: wall time: boot %.1f s\n", name, $1 - start; last = $1; what = "layout" }
    $0 ~ (" " name ": scenario [^ ]*$") { if (what != "") printf "%s: wall time: %s %.1f s\n", name, what, $1 - last; last = $1; what = $4 }
    $0 ~ (" " name ": [0-9]+ passed, ") { if (what != "") printf "%s: wall time: %s %.1f s\n", name, what, $1 - last }
  ' "$run/serial.stamped" >&2

  verdict="$(grep -E "^$name: [0-9]+ passed, [0-9]+ failed$" "$run/serial.log" | tail -1)"
  if [ -z "$verdict" ]; then
    say "the machine ended without its count of passed and failed checks"
    exit 1
  fi
  read -r passed failed < <(echo "$verdict" | awk '{ print $2, $4 }')
  if [ "$failed" -ne 0 ]; then
    # Again at the end, where a log cut in the middle still shows them, each with the
    # differences printed under it.
    say "the failed checks:"
    awk '/^FAIL / { print; under = 1; next }
         under && /^    [-+]/ { print; next }
         { under = 0 }' "$run/serial.log" >&2 || true
  fi
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] || exit 1
  exit 0
}

# Copies into DEST the shared libraries that FILE... need (and each FILE that is itself a
# library) which the cached root lacks ($root/root.files lists the root's files).
rootlacks() {  # DEST FILE...
  local dest="$1" file lib
  shift
  for file in "$@"; do
    ldd "$file" || true
    case "$file" in *.so | *.so.*) echo "$(basename "$file") => $file (0)" ;; esac
  done |
    awk '$2 == "=>" && $3 ~ /^\// { print $3 }' | sort -u |
    while IFS= read -r lib; do
      grep -qxF "/usr${lib#/usr}" "$root/root.files" && continue
      cp -L "$lib" "$dest/"
    done
}
