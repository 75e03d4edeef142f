#!/bin/sh
# Installs the package with dpkg into a scratch root (its own package
# database, so the machine's is not touched) after apt has checked that its
# Depends can be met here; runs the installed programs from that root under
# a private Xvfb: greyscribe on a PNG, a JPEG XL and a HEIC file (each to its
# exact text image), greypaint on the text; then removes the package and
# finds the root empty again.
# Arguments: package output directory, folder of the pictures and their
# text images.
set -u
out=$1
files=$2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/grey-debinst.XXXXXX") || exit 1
root=$tmp/root
bin=$root/usr/bin
fail() {
  echo "FAIL: $*"
  exit 1
}
# shellcheck source=packaging/run-installed.sh
. "$(dirname "$0")/run-installed.sh"
trap 'stop_installed; rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM
command -v apt-get >/dev/null || fail "apt-get is not installed"

set -- "$out"/greytools_*.deb
[ $# = 1 ] && [ -f "$1" ] || fail "expected one greytools .deb in $out, found: $*"
deb=$1

# 1. apt can meet every Depends from this system's packages (a simulation:
#    nothing is installed).
apt-get -s -o Debug::NoLocking=1 install "$deb" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log"; fail "apt-get cannot install $(basename "$deb") here"; }
grep -q '^Inst greytools ' "$tmp/apt.log" || grep -q 'greytools is already the newest version' "$tmp/apt.log" ||
  { cat "$tmp/apt.log"; fail "apt-get would not install greytools"; }
echo "apt-get -s install: Depends can be met here"

# 2. Install into the scratch root: the package's own files only.
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" || exit 1
: >"$admin/status"
: >"$admin/available"
dpkg_root() { dpkg --root="$root" --admindir="$admin" --log=/dev/null --force-depends "$@"; }
dpkg_root -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i failed"; }
[ "$(dpkg-query --admindir="$admin" -W -f='${Status}' greytools)" = "install ok installed" ] ||
  fail "greytools is not installed in the scratch root"
for prog in greyscribe greypaint; do
  [ -x "$bin/$prog" ] || fail "no /usr/bin/$prog after dpkg -i"
done

# 3. The installed programs, on pictures the package must decode.
start_installed_x
cd "$tmp" || exit 1
run_installed greyscribe "Image Converter" "" "$files/picture.txt" "$files/picture.png"
run_installed greyscribe "" "" "$files/picture.txt" -n "$files/picture.jxl"
run_installed greyscribe "" "" "$files/picture-heic.txt" -n "$files/picture.heic"
paint_expected "$(sed -n '1s/.* //p' "$files/picture-heic.txt")" >"$tmp/expected-paint.txt"
run_installed greypaint "Image Loader" "$tmp/greyscribe.out" "$tmp/expected-paint.txt"

# 4. Remove (purge): nothing is left outside dpkg's own database.
dpkg_root --purge greytools >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg --purge failed"; }
left=$(cd "$root" && find . ! -type d ! -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "left after dpkg --purge: $left"
dirs=$(cd "$root" && find . -mindepth 1 -type d ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg*')
[ -z "$dirs" ] || fail "folders left after dpkg --purge: $dirs"
echo "dpkg --purge: the package removed, nothing left"
