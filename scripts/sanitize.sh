#!/usr/bin/env bash
# The sanitizer runs, each in a tree of its own (CMakePresets.json):
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer (clang-14):
#                              builds everything into build-asan/ and runs the whole suite
#                              but the VM lab and the package tests
#   scripts/sanitize.sh tsan   ThreadSanitizer (gcc): builds the threaded parts' tests into
#                              build-tsan/ and runs them
# Any finding fails the run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
kind="${1:-}"
jobs="${SANITIZE_JOBS:-2}"
export QT_QPA_PLATFORM=offscreen
# ccache where it is installed; a fresh machine builds without it.
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

case "$kind" in
  asan)
    cmake --preset asan "${launcher[@]}" >/dev/null
    cmake --build build-asan -j "$jobs"
    # Leaks inside system libraries only (see the file); ours all count.
    export LSAN_OPTIONS="suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    # ASAN_EXCLUDE, a ctest regular expression, leaves tests out by hand (none by default).
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 \
      -LE 'vmlab|desktoplab|package' ${ASAN_EXCLUDE:+-E "$ASAN_EXCLUDE"}
    ;;
  tsan)
    cmake --preset tsan "${launcher[@]}" >/dev/null
    cmake --build build-tsan -j "$jobs" --target quorvin-tests
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
    # The tree's test binary holds only the threaded parts' tests.
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 900 -LE 'vmlab|desktoplab|package'
    ;;
  *)
    echo "usage: $0 asan|tsan" >&2
    exit 2
    ;;
esac
