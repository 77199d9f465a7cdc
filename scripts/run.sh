#!/usr/bin/env bash
# Sets everything up, builds, and runs the client on the demo service and the simulated
# platform. Extra arguments go to the client.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
bin="${QUORVIN_BUILD_DIR:-$here/build}/bin"

if [ ! -x "$bin/quorvin" ]; then
  echo "The desktop client is not built yet. What exists so far:"
  echo "  $bin/quorvin-tests   the test suite of the toolkit-free core"
  echo "  $bin/quorvin-bench   benchmarks"
  [ -x "$bin/quorvin-service" ] && echo "  $bin/quorvin-service the stand-in service (demo back end)"
  exit 0
fi

service_pid=""
cleanup() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -x "$bin/quorvin-service" ]; then
  "$bin/quorvin-service" &
  service_pid=$!
  sleep 0.5
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the client under Xvfb (screen :99)."
  exec_prefix=(xvfb-run -a -s "-screen 0 1280x800x24")
else
  exec_prefix=()
fi
"${exec_prefix[@]}" "$bin/quorvin" "$@"
