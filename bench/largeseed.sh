#!/usr/bin/env bash
# Writes the demo seed with one more area of COUNT lines put first, for timing the
# client's start-up on a large catalogue:
#   bench/largeseed.sh /tmp/large.ini 20000
#   hyperfine 'build/bin/quorvin --demo --seed /tmp/large.ini --quit-at main'
# The lines' addresses stay inside 127.0.0.0/8.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:?usage: $0 OUT [COUNT]}"
count="${2:-20000}"
if ! [[ "$count" =~ ^[0-9]+$ ]] || ((count < 1 || count > 62500)); then
  echo "COUNT must be a number from 1 to 62500" >&2
  exit 2
fi
awk -v count="$count" '
  !added && /^\[area / {
    print "[area 大区]"
    for (i = 0; i < count; ++i)
      printf "大区-%05d = 127.1.%d.%d, 95%%, 1, 3\n", i, int(i / 250), i % 250 + 1
    print ""
    added = 1
  }
  { print }
' "$here/config/demo-seed.ini" >"$out"
