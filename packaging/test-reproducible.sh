#!/bin/sh
# Compares every .deb of the two package builds of the fixture (build-debs.sh:
# another path, umask and time zone for the second) byte for byte.
# Arguments: the first build's output directory, the second's.
set -u
first=$1
second=$2
fail() {
  echo "FAIL: $*"
  exit 1
}
ls "$first"/*.deb >/dev/null 2>&1 || fail "no first build in $first"
ls "$second"/*.deb >/dev/null 2>&1 || fail "no second build in $second"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/grey-repro.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM
(cd "$first" && ls ./*.deb) >"$tmp/first.list"
(cd "$second" && ls ./*.deb) >"$tmp/second.list"
cmp -s "$tmp/first.list" "$tmp/second.list" ||
  { diff "$tmp/first.list" "$tmp/second.list"; fail "the two builds made different sets of packages"; }
count=0
while IFS= read -r name; do
  if ! cmp -s "$first/$name" "$second/$name"; then
    dpkg-deb -c "$first/$name" >"$tmp/a.list"
    dpkg-deb -c "$second/$name" >"$tmp/b.list"
    diff "$tmp/a.list" "$tmp/b.list"
    dpkg-deb -R "$first/$name" "$tmp/a" && dpkg-deb -R "$second/$name" "$tmp/b" && diff -r "$tmp/a" "$tmp/b"
    fail "$name differs between the two builds"
  fi
  count=$((count + 1))
done <"$tmp/first.list"
echo "reproducible: $count packages byte for byte the same from two builds"
