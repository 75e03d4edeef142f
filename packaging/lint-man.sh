#!/bin/sh
# Fails when a manual page draws any message from mandoc -Tlint (style
# included) or any warning from groff -man -ww. Arguments: the pages. Both
# checkers must be there (scripts/install-deps.sh test installs them): one
# missing fails the test rather than checking less.
set -u
[ $# -gt 0 ] || { echo "usage: lint-man.sh PAGE..." >&2; exit 2; }
for tool in mandoc groff; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed (scripts/install-deps.sh test)" >&2; exit 1; }
done
fail=0
out=$(mandoc -Tlint "$@" 2>&1) || fail=1
[ -z "$out" ] || { printf '%s\n' "$out"; fail=1; }
for page in "$@"; do
  out=$(groff -man -ww -z "$page" 2>&1) || fail=1
  [ -z "$out" ] || { printf '%s\n' "$out"; fail=1; }
done
[ "$fail" = 0 ] && echo "manual pages clean: $*"
exit "$fail"
