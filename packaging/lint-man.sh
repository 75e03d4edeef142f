#!/bin/sh
# Fails when a manual page draws any message from mandoc -Tlint (style
# included) or any warning from groff -man -ww. Arguments: the pages.
set -u
[ $# -gt 0 ] || { echo "usage: lint-man.sh PAGE..." >&2; exit 2; }
checked=0
fail=0
if command -v mandoc >/dev/null 2>&1; then
  checked=1
  out=$(mandoc -Tlint "$@" 2>&1) || fail=1
  [ -z "$out" ] || { printf '%s\n' "$out"; fail=1; }
fi
if command -v groff >/dev/null 2>&1; then
  checked=1
  for page in "$@"; do
    out=$(groff -man -ww -z "$page" 2>&1) || fail=1
    [ -z "$out" ] || { printf '%s\n' "$out"; fail=1; }
  done
fi
[ "$checked" = 1 ] || { echo "neither mandoc nor groff is installed" >&2; exit 1; }
[ "$fail" = 0 ] && echo "manual pages clean: $*"
exit "$fail"
