#!/usr/bin/env bash
# Sets everything up, builds, and runs every test.
#   scripts/test.sh            the CI run: the suite, then every fuzz target for a while
#   scripts/test.sh --quick    the suite only (also QUORVIN_QUICK=1)
#   QUORVIN_SANITIZERS=1       also the suite under ASan+UBSan and the threaded parts under
#                              TSan, before the fuzz targets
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
if [[ "${QUORVIN_SANITIZERS:-0}" == 1 ]]; then
  stage "ASan+UBSan suite" "$here/scripts/sanitize.sh" asan
  stage "TSan threaded parts" "$here/scripts/sanitize.sh" tsan
fi
stage "fuzz targets" "$here/scripts/fuzz.sh"
