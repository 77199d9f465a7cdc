#!/usr/bin/env bash
# Sets everything up, builds, and runs every test.
#   scripts/test.sh            the CI run: the suite, the suite again under ASan+UBSan, the
#                              threaded parts under TSan, then every fuzz target for a while
#   scripts/test.sh --quick    the suite only (also QUORVIN_QUICK=1)
#   QUORVIN_SANITIZERS=0       the full run without the two sanitizer stages
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
quick="${QUORVIN_QUICK:-0}"
if [[ "${1:-}" == "--quick" ]]; then quick=1; fi
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
builddir="${QUORVIN_BUILD_DIR:-$here/build}"
(
  cd "$builddir"
  export QT_QPA_PLATFORM=offscreen
  # setup.sh unpacked resolved: its tests must run, not skip.
  export QUORVIN_NEED_RESOLVED=1
  ctest --output-on-failure -j "$(nproc)" --timeout 300
)
if [[ "$quick" == 1 ]]; then exit 0; fi

stage() {
  local name="$1"
  shift
  local start=$SECONDS
  echo "=== $name"
  "$@"
  echo "=== $name passed in $((SECONDS - start)) s"
}
if [[ "${QUORVIN_SANITIZERS:-1}" != 0 ]]; then
  stage "ASan+UBSan suite" "$here/scripts/sanitize.sh" asan
  stage "TSan threaded parts" "$here/scripts/sanitize.sh" tsan
fi
stage "fuzz targets" "$here/scripts/fuzz.sh"
