#!/bin/sh
# Builds the package a second time, from a copy of the tree at another path,
# with another umask and time zone, and compares every .deb with the first
# build's byte for byte.
# Arguments: source directory, the first build's output directory, scratch
# output directory for the second.
set -u
src=$1
first=$2
second=$3
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL: $*"
  exit 1
}
trap 'rm -rf "$second"' EXIT
trap 'exit 1' INT TERM
ls "$first"/*.deb >/dev/null 2>&1 || fail "no first build in $first"
(umask 002 && TZ=Pacific/Kiritimati sh "$here/build-deb.sh" "$src" "$second/elsewhere") || fail "the second build failed"
count=0
for deb in "$first"/*.deb; do
  name=$(basename "$deb")
  other=$second/elsewhere/$name
  [ -f "$other" ] || fail "the second build made no $name"
  if ! cmp -s "$deb" "$other"; then
    dpkg-deb -c "$deb" >"$second/a.list"
    dpkg-deb -c "$other" >"$second/b.list"
    diff "$second/a.list" "$second/b.list"
    dpkg-deb -R "$deb" "$second/a" && dpkg-deb -R "$other" "$second/b" && diff -r "$second/a" "$second/b"
    fail "$name differs between two builds"
  fi
  count=$((count + 1))
done
[ "$(ls "$second"/elsewhere/*.deb | wc -l)" = "$count" ] || fail "the two builds made different sets of packages"
echo "reproducible: $count packages byte for byte the same from two builds"
