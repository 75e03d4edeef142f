#!/bin/sh
# Runs Debian's package checker on the .changes of the package build: no
# error and no warning, pedantic and informational tags shown, and no
# override left that matches nothing (what cannot apply outside Debian's
# archive is overridden, with its reason, in debian/greytools.lintian-overrides).
# Arguments: package output directory, source directory.
set -u
out=$1
src=$2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/grey-lintian.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL: $*"
  exit 1
}
command -v lintian >/dev/null || fail "lintian is not installed"
set -- "$out"/greytools_*.changes
[ $# = 1 ] && [ -f "$1" ] || fail "expected one .changes in $out, found: $*"

# lintian's own exit status follows --fail-on; the report is checked as well,
# so a tag lintian counts as a warning never passes unseen. It warns, on
# standard error, that it runs as root; that is not about the package.
lintian --pedantic -I --fail-on error,warning "$1" >"$tmp/lintian.log" 2>"$tmp/lintian.err"
status=$?
grep -v 'running with root privileges is not recommended' "$tmp/lintian.err"
cat "$tmp/lintian.log"
[ "$status" = 0 ] || fail "lintian exit status $status"
if grep -E '^[EW]: ' "$tmp/lintian.log" >/dev/null; then
  fail "lintian reports errors or warnings"
fi
if grep -E ' (unused-override|mismatched-override) ' "$tmp/lintian.log" >/dev/null; then
  fail "an override matches nothing: remove it from debian/greytools.lintian-overrides"
fi
echo "overridden, each with its reason:"
sed 's/^/  /' "$src/debian/greytools.lintian-overrides"
echo "lintian $(lintian --version | sed 's/^Lintian v//') --pedantic -I: no error, no warning on $(basename "$1")"
