#!/usr/bin/env bash
# Each man page renders without warnings and holds every option its program's --help
# names, its synopsis and every line of the help text.  Arguments: PAGE=PROGRAM ...
set -euo pipefail
command -v groff >/dev/null || { echo "manpage: skipped: groff is not installed" >&2; exit 77; }
failed=0
for pair in "$@"; do
  page="${pair%%=*}"
  program="${pair#*=}"
  [ -f "$page" ] || { echo "manpage: $page was not built" >&2; failed=1; continue; }
  warnings="$(groff -man -ww -z "$page" 2>&1 || true)"
  if [ -n "$warnings" ]; then
    echo "manpage: $page: groff says: $warnings" >&2
    failed=1
  fi
  # As man shows it in a UTF-8 terminal, without overstrikes or hyphenation across
  # lines; groff's typographic apostrophe goes back to the help text's.
  text="$(groff -man -Tutf8 -rHY=0 -P-cbou "$page" 2>/dev/null | sed "s/\xe2\x80\x99/'/g")"
  help="$("$program" --help)"
  options="$(grep -oE -- '(^|[ [])--[a-z][a-z-]*' <<<"$help" | tr -d ' [' | sort -u)"
  [ -n "$options" ] || { echo "manpage: $program --help names no option" >&2; failed=1; }
  for option in $options; do
    grep -qF -- "$option" <<<"$text" || { echo "manpage: $page lacks $option" >&2; failed=1; }
  done
  usage="$(head -1 <<<"$help" | sed -E 's/^[Uu]sage: *//')"
  grep -qF -- "$usage" <<<"$text" || { echo "manpage: $page lacks the usage line: $usage" >&2; failed=1; }
  # Every description line of the help text, whitespace aside, is in the page.
  flat="$(tr -s ' \n' ' ' <<<"$text")"
  name="$(basename "$program")"
  grep -qF "NAME $name - " <<<"$flat" || { echo "manpage: $page has no NAME line for $name" >&2; failed=1; }
  while IFS= read -r line; do
    words="$(tr -s ' ' <<<"$line" | sed -E 's/^ //; s/ $//; s/^[Uu]sage: //')"
    [ -z "$words" ] && continue
    grep -qF -- "$words" <<<"$flat" || { echo "manpage: $page lacks: $words" >&2; failed=1; }
  done <<<"$help"
  [ "$failed" -eq 0 ] && echo "manpage: $page renders and holds $(wc -w <<<"$options") options"
done
exit "$failed"
