#!/bin/sh
# The package tests' fixture: builds the package twice at once (build-deb.sh),
# into OUT for the tests and, from a copy at another path, with another
# umask and time zone, into AGAIN for the reproducibility test to compare.
# Two builds of two jobs each keep four processors busier than one after the
# other with four, whose configure and link steps run alone.
# Arguments: source directory, output directory, second output directory.
set -u
src=$1
out=$2
again=$3
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$again"
mkdir -p "$again" || exit 1
log=$again.log
(umask 002 && TZ=Pacific/Kiritimati DEB_BUILD_OPTIONS=parallel=2 sh "$here/build-deb.sh" "$src" "$again/elsewhere") >"$log" 2>&1 &
second=$!
DEB_BUILD_OPTIONS=parallel=2 sh "$here/build-deb.sh" "$src" "$out"
first_status=$?
wait "$second"
second_status=$?
echo "second build, for the reproducibility test:"
sed 's/^/  /' "$log"
rm -f "$log"
[ "$first_status" = 0 ] && [ "$second_status" = 0 ]
