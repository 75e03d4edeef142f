#!/bin/sh
# Installs the build into a fresh prefix and runs the installed programs from
# there under a private Xvfb: greyscribe on a small picture, then greypaint on
# the text image it wrote, each ended with Esc. The install holds what a
# plain install needs and nothing of the Debian package's own; the uninstall
# target takes it all away again.
# Arguments: cmake command, build directory, bin dir, man dir, doc dir and
# helper dir relative to the prefix.
set -u
cmake_cmd=$1
build=$2
bindir=$3
mandir=$4
docdir=$5
helperdir=$6

tmp=$(mktemp -d "${TMPDIR:-/tmp}/grey-install.XXXXXX") || exit 1
prefix=$tmp/prefix
bin=$prefix/$bindir
fail() {
  echo "FAIL: $*"
  exit 1
}
# shellcheck source=packaging/run-installed.sh
. "$(dirname "$0")/run-installed.sh"
trap 'stop_installed; rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM

# 1. Install. Every path cmake reports must lie inside the prefix.
"$cmake_cmd" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install failed"; }
grep -E '^-- (Installing|Up-to-date): ' "$tmp/install.log" | sed -E 's/^-- [^:]+: //' >"$tmp/installed"
[ -s "$tmp/installed" ] || fail "cmake --install reported no files"
while IFS= read -r f; do
  case $f in
    "$prefix"/*) [ -e "$f" ] || fail "reported but missing: $f" ;;
    *) fail "installed outside the prefix: $f" ;;
  esac
done <"$tmp/installed"

for prog in greyscribe greypaint; do
  [ -x "$bin/$prog" ] || fail "no $bindir/$prog in the prefix"
  page=$prefix/$mandir/man1/$prog.1.gz
  [ -f "$page" ] || fail "no manual page $mandir/man1/$prog.1.gz"
  gzip -t "$page" || fail "$page is not a valid gzip file"
done
[ -f "$prefix/$docdir/copyright" ] || fail "no $docdir/copyright in the prefix"
# The package's changelog and lintian overrides are debian/'s to install.
(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort) >"$tmp/all"
if grep -E '(^|/)lintian/|changelog\.Debian' "$tmp/all"; then
  fail "a plain install holds the Debian package's own files (above)"
fi
echo "installed files:"
sed 's/^/  /' "$tmp/all"

# Every installed program finds its libraries and none points back into the
# build tree.
find "$prefix" -type f -perm -u+x >"$tmp/programs"
while IFS= read -r exe; do
  echo "installed program: ${exe#"$prefix"/}"
  if ldd "$exe" >"$tmp/ldd" 2>&1; then
    if grep -q 'not found' "$tmp/ldd"; then cat "$tmp/ldd"; fail "$exe misses a library"; fi
  fi
  if readelf -d "$exe" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$exe keeps a run path into the build tree"
  fi
done <"$tmp/programs"

# 2. greyscribe on a 2 x 2 uncompressed TGA, rows stored bottom first:
#    bottom row red, grey 128; top row white, black. Then greypaint reads
#    that text image back.
start_installed_x
printf '\000\000\002\000\000\000\000\000\000\000\000\000\002\000\002\000\030\000' >"$tmp/pic.tga"
printf '\000\000\377\200\200\200\377\377\377\000\000\000' >>"$tmp/pic.tga"
printf '2 2\n 255   0\n  76 127\n' >"$tmp/expected.txt"
cd "$tmp" || exit 1
run_installed greyscribe "Image Converter" "" "$tmp/expected.txt" pic.tga
paint_expected 2 >"$tmp/expected-paint.txt"
run_installed greypaint "Image Loader" "$tmp/greyscribe.out" "$tmp/expected-paint.txt"

# 3. The uninstall target removes every installed file and the project's own
#    folders; the prefix keeps only the shared folders, empty.
"$cmake_cmd" --build "$build" --target uninstall >"$tmp/uninstall.log" 2>&1 ||
  { cat "$tmp/uninstall.log"; fail "the uninstall target failed"; }
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "left after uninstall: $left"
for dir in "$prefix/$docdir" "$prefix/$helperdir"; do
  [ ! -e "$dir" ] || fail "$dir is left after uninstall"
done
echo "uninstall target: every installed file removed"
