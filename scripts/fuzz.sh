#!/usr/bin/env bash
# Builds the fuzz targets (clang, tree build-fuzz/) and runs each one for a bounded time,
# FUZZ_JOBS at a time, starting from its seed corpus in tests/fuzz/corpus/NAME/.
# Prints executions, coverage and features per target; fails on any crash, leak or slow
# input, and keeps the input that did it in build-fuzz/fuzz-findings/.
#   FUZZ_SECONDS  time per target (default 20)
#   FUZZ_JOBS     targets run at once (default 2)
#   FUZZ_TARGETS  names to run (default: all)
#   FUZZ_BUILD_DIR  the tree (default build-fuzz)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
builddir="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${FUZZ_SECONDS:-20}"
jobs="${FUZZ_JOBS:-2}"

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$builddir" -G "Unix Makefiles" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DQUORVIN_FUZZ=ON "${launcher[@]}" >/dev/null
if ! cmake --build "$builddir" -j "$jobs" >"$builddir/fuzz-build.log" 2>&1; then
  tail -40 "$builddir/fuzz-build.log" >&2
  exit 1
fi

targets="${FUZZ_TARGETS:-$(cat "$builddir/fuzz-targets.txt")}"
findings="$builddir/fuzz-findings"
logs="$builddir/fuzz-logs"
work="$builddir/fuzz-corpus"
mkdir -p "$findings" "$logs" "$work"
rm -f "$logs"/*.log

runone() {
  local name="$1"
  # New inputs go to a scratch corpus; the repository's seeds stay as they are.
  mkdir -p "$work/$name"
  (cd "$logs" && QUORVIN_SOURCE_DIR="$here" "$builddir/bin/fuzz-$name" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$findings/$name-" \
    "$work/$name" "$here/tests/fuzz/corpus/$name" >"$logs/$name.log" 2>&1)
  echo $? >"$logs/$name.rc"
}
export -f runone
export here builddir seconds findings logs work
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'runone {} || true'

failed=0
printf '%-16s %10s %8s %8s  %s\n' target execs cov ft result
for name in $targets; do
  log="$logs/$name.log"
  rc="$(cat "$logs/$name.rc" 2>/dev/null || echo 1)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  last="$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)"
  cov="$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")"
  result=ok
  if [[ "$rc" != 0 ]]; then
    result="FAILED (exit $rc, see $log)"
    failed=1
  fi
  printf '%-16s %10s %8s %8s  %s\n' "$name" "${execs:--}" "${cov:--}" "${ft:--}" "$result"
done
if [[ "$failed" != 0 ]]; then
  echo "fuzzing found a fault; the inputs are kept in $findings:" >&2
  ls -1 "$findings" >&2 || true
  for name in $targets; do
    [[ "$(cat "$logs/$name.rc" 2>/dev/null)" == 0 ]] && continue
    echo "--- $name" >&2
    grep -E -m1 -A12 'ERROR|fuzz check failed|runtime error' "$logs/$name.log" >&2 || tail -20 "$logs/$name.log" >&2
  done
  exit 1
fi
