#!/bin/sh
# Builds the Debian package from the build directory into a scratch directory
# and checks its control fields and its file list; then the source tarball.
# cpack must say nothing that looks like a warning or an error.
# Arguments: cpack command, build directory.
set -u
cpack_cmd=$1
build=$2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/grey-deb.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL: $*"
  exit 1
}
command -v dpkg-deb >/dev/null || fail "dpkg-deb is not installed"
command -v dpkg-shlibdeps >/dev/null || fail "dpkg-shlibdeps (dpkg-dev) is not installed"

"$cpack_cmd" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack failed"; }
set -- "$tmp"/out/*.deb
[ $# = 1 ] && [ -f "$1" ] || { cat "$tmp/cpack.log"; fail "expected one .deb, found: $*"; }
deb=$1
echo "built $(basename "$deb")"
quiet_cpack() {
  if grep -iE 'warning|error' "$tmp/cpack.log" >/dev/null; then
    cat "$tmp/cpack.log"
    fail "cpack printed a warning or an error"
  fi
}
quiet_cpack

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = greytools ] || fail "Package is '$(field Package)'"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

depends=$(field Depends)
echo "Depends: $depends"
# One package name per line, version constraints dropped.
printf '%s\n' "$depends" | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/^ +//; s/ +$//' >"$tmp/names"
need() {
  grep -qxE "$1" "$tmp/names" || fail "Depends lacks $2"
}
need 'libsoil1' "SOIL (libsoil1)"
need 'libglut3\.12|freeglut3' "freeglut (libglut3.12)"
need 'libglu1(-mesa)?' "GLU (libglu1-mesa)"
need 'libopengl0|libgl1' "OpenGL (libopengl0 or libgl1)"
need 'libc6' "the C library (libc6)"
need 'libstdc\+\+6' "the C++ library (libstdc++6)"

dpkg-deb -c "$deb" >"$tmp/contents" || fail "dpkg-deb -c failed"
for path in ./usr/bin/greyscribe ./usr/bin/greypaint ./usr/libexec/greytools/greydecode \
            ./usr/share/man/man1/greyscribe.1.gz ./usr/share/man/man1/greypaint.1.gz \
            ./usr/share/doc/greytools/copyright ./usr/share/doc/greytools/changelog.Debian.gz \
            ./usr/share/lintian/overrides/greytools; do
  awk '{print $NF}' "$tmp/contents" | grep -qxF "$path" || { cat "$tmp/contents"; fail "package lacks $path"; }
done
if awk '$2 != "root/root"' "$tmp/contents" | grep -q .; then
  cat "$tmp/contents"
  fail "files not owned by root"
fi
for prog in greyscribe greypaint; do
  grep -E "^-rwxr-xr-x .* \./usr/bin/$prog\$" "$tmp/contents" >/dev/null || fail "/usr/bin/$prog is not mode 755"
done
echo "package contents:"
awk '{print "  " $NF}' "$tmp/contents"

# The source tarball holds the tree at its top, without version control or
# build directories.
"$cpack_cmd" --config "$build/CPackSourceConfig.cmake" -B "$tmp/src" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack (source) failed"; }
quiet_cpack
set -- "$tmp"/src/*.tar.gz
[ $# = 1 ] && [ -f "$1" ] || fail "expected one source tarball, found: $*"
top=$(basename "$1" .tar.gz)
tar tzf "$1" >"$tmp/src.list" || fail "cannot list $1"
for path in CMakeLists.txt LICENSE README.md packaging/copyright converter/main.cpp; do
  grep -qxF "$top/$path" "$tmp/src.list" || fail "source tarball lacks $top/$path"
done
if grep -vE "^$top/" "$tmp/src.list" | grep -q . || grep -E "^$top/(usr|build[^/]*|out|\.git)(/|\$)" "$tmp/src.list" | grep -q .; then
  grep -E "^$top/(usr|build[^/]*|out|\.git)(/|\$)" "$tmp/src.list" | head
  fail "source tarball holds files outside $top/ or build output, usr/ or .git"
fi
echo "source tarball: $(basename "$1"), $(wc -l <"$tmp/src.list") entries under $top/"
