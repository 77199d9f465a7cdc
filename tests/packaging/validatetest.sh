#!/usr/bin/env bash
# The desktop entry and the AppStream data pass their validators with nothing to say.
# Arguments: DESKTOPFILE METAINFOFILE
set -euo pipefail
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null ||
    { echo "validate: skipped: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 77; }
done
failed=0
out="$(desktop-file-validate "$1" 2>&1)" || failed=1
[ -z "$out" ] || { echo "$out" >&2; failed=1; }
out="$(appstreamcli validate --no-net --pedantic --no-color "$2" 2>&1)" || failed=1
grep -qE '^(E|W|I|P):' <<<"$out" && { echo "$out" >&2; failed=1; }
[ "$failed" -eq 0 ] && echo "validate: $(basename "$1") and $(basename "$2") are clean"
exit "$failed"
