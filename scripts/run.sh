#!/usr/bin/env bash
# Sets everything up, builds, and runs the client on its demo service and the simulated
# platform. With a display the client opens its windows; without one it takes the tour
# of its windows on the offscreen platform and saves a picture of each step.
# Extra arguments go to the client.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
bin="${QUORVIN_BUILD_DIR:-$here/build}/bin"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting the client on the demo service (account demo, password quorvin)."
  exec "$bin/quorvin" --demo "$@"
fi
echo "No display: taking the tour of the client's windows on the offscreen platform."
export QT_QPA_PLATFORM=offscreen
exec "$bin/quorvin" --demo --tour "$@"
