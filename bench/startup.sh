#!/usr/bin/env bash
# The client's start-up beside a bare Qt window of the same build, in one hyperfine run
# on the offscreen platform (warm), with the ratios of the login window (the demo's and
# a plain start's) and of the demo's main window after sign-in to the bare window:
#   cmake --build build --target quorvin quorvin-barewindow && bench/startup.sh [build]
# BEFORE=/path/to/an/older/quorvin adds that program's starts to the same run, for a
# before-and-after comparison on the same load.
# Then one start of each under strace: fdatasync calls and threads made.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
bare="$build/bin/quorvin-barewindow"
client="$build/bin/quorvin"
before="${BEFORE:-}"
for p in "$bare" "$client" ${before:+"$before"}; do
  [ -x "$p" ] || { echo "startup: $p is not built" >&2; exit 2; }
done
command -v hyperfine >/dev/null || { echo "startup: hyperfine is not installed" >&2; exit 2; }
export QT_QPA_PLATFORM=offscreen

out="$(mktemp -d)"
trap 'rm -rf -- "$out"' EXIT
commands=(--command-name bare "$bare"
  --command-name login "$client --demo --quit-at login"
  --command-name plainlogin "$client --quit-at login"
  --command-name main "$client --demo --quit-at main")
if [ -n "$before" ]; then
  commands+=(--command-name login-before "$before --demo --quit-at login"
    --command-name plainlogin-before "$before --quit-at login"
    --command-name main-before "$before --demo --quit-at main")
fi
hyperfine -N --warmup 3 --runs "${RUNS:-30}" --export-json "$out/times.json" "${commands[@]}"

python3 - "$out/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
bare = r["bare"]["mean"]
for name in ("login", "plainlogin", "main", "login-before", "plainlogin-before", "main-before"):
    if name not in r:
        continue
    print(f"{name}: {r[name]['mean'] * 1000:.1f} ms, {r[name]['mean'] / bare:.2f}x the bare window "
          f"({bare * 1000:.1f} ms)")
PY

if command -v strace >/dev/null; then
  for program in "$client" ${before:+"$before"}; do
    for at in login main; do
      strace -f -qq -o "$out/trace.$at" -e trace=clone,clone3,fdatasync \
        "$program" --demo --quit-at "$at" >/dev/null 2>&1 || true
      syncs=$(grep -c 'fdatasync(' "$out/trace.$at" || true)
      threads=$(grep -E 'clone3?\(' "$out/trace.$at" | grep -c 'CLONE_THREAD' || true)
      echo "$program --demo --quit-at $at: $syncs fdatasync calls, $threads threads made"
    done
  done
fi
