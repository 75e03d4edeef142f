#!/bin/sh
# Builds the Debian package into a scratch directory and runs Debian's
# package checker on it: no error and no warning, pedantic and informational
# tags shown (what cannot apply outside Debian's archive is overridden, with
# its reason, in the overrides file the package ships).
# Arguments: cpack command, build directory.
set -u
cpack_cmd=$1
build=$2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/grey-lintian.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL: $*"
  exit 1
}
command -v lintian >/dev/null || fail "lintian is not installed"

"$cpack_cmd" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack failed"; }
set -- "$tmp"/out/*.deb
[ $# = 1 ] && [ -f "$1" ] || { cat "$tmp/cpack.log"; fail "expected one .deb, found: $*"; }

# lintian's own exit status follows --fail-on; the report is checked as well,
# so a tag lintian counts as a warning never passes unseen.
lintian --pedantic -I --fail-on error,warning "$1" >"$tmp/lintian.log" 2>&1
status=$?
cat "$tmp/lintian.log"
[ "$status" = 0 ] || fail "lintian exit status $status"
if grep -E '^[EW]: ' "$tmp/lintian.log" >/dev/null; then
  fail "lintian reports errors or warnings"
fi
echo "overridden, each with its reason:"
sed 's/^/  /' "$(dirname "$0")/lintian-overrides"
echo "lintian --pedantic -I: no error, no warning on $(basename "$1")"
