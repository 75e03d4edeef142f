#!/bin/sh
# Builds the Debian package as a developer would in a clean clone: copies the
# source tree (the files git tracks or would add; outside a git checkout,
# everything but version control and build output) to OUT/greytools-VERSION
# and runs `dpkg-buildpackage -us -uc -b` there, so that the .deb files, the
# .changes and the .buildinfo land in OUT. The build must print no warning.
# A developer builds the package with that one command in a clone; this
# copy keeps the tests' build out of the tree they test.
# Arguments: source directory, output directory (emptied first).
set -u
src=$1
out=$2

fail() {
  echo "FAIL: $*"
  exit 1
}
for tool in dpkg-buildpackage dpkg-parsechangelog dh; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (packages dpkg-dev and debhelper)"
done
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version) || fail "cannot read debian/changelog"
upstream=${version%-*}
tree=$out/greytools-$upstream

rm -rf "$out"
mkdir -p "$tree" || fail "cannot make $tree"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard) >"$out/files" || fail "git ls-files failed"
  (cd "$src" && tar --null -T "$out/files" -cf -) | tar -C "$tree" -xf - || fail "cannot copy the tree"
else
  (cd "$src" && tar --exclude-vcs --exclude='./build*' --exclude='./obj-*' --exclude=./out \
     --exclude=./debian/.debhelper --exclude=./debian/greytools --exclude=./debian/tmp -cf - .) |
    tar -C "$tree" -xf - || fail "cannot copy the tree"
fi
rm -f "$out/files"

# As many jobs as ctest gives a test, unless the caller chose.
case ${DEB_BUILD_OPTIONS:-} in
  *parallel=*) ;;
  *) DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=4" ;;
esac
export DEB_BUILD_OPTIONS
started=$(date +%s)
(cd "$tree" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 ||
  { tail -n 60 "$out/build.log"; fail "dpkg-buildpackage failed (whole log: $out/build.log)"; }
# Debian 13's libc6 diverts the dynamic loader for the merged /usr, so
# dpkg-shlibdeps says "diversions involved" for every program it looks at; a
# diversion by another package still counts.
diverted='dpkg-shlibdeps: warning: diversions involved - output may be incorrect'
if grep -E '^ diversion by ' "$out/build.log" | grep -vE '^ diversion by libc6 (from|to): /lib64/ld-linux'; then
  fail "dpkg-shlibdeps met a diversion other than libc6's of the dynamic loader (above)"
fi
if grep -nE '[Ww]arning:|CMake Warning' "$out/build.log" | grep -vF "$diverted"; then
  fail "the package build printed warnings (above; whole log: $out/build.log)"
fi
echo "dpkg-buildpackage -us -uc -b: $(($(date +%s) - started)) s in $tree"
# The copy and its build are not needed past here (on failure they stay, to
# be looked at).
rm -rf "$tree"
ls "$out"/*.deb "$out"/*.changes >/dev/null 2>&1 || fail "no .deb or .changes in $out"
for f in "$out"/*.deb "$out"/*.changes; do
  echo "  $(basename "$f")"
done
