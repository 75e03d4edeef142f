#!/bin/sh
# Holds the Debian package and the debian/ files to the build: the version,
# the control fields, Depends (every library the programs link, and the
# decoder plugins libheif loads where it loads them), the file list (exactly
# a plain install under /usr plus the package's own changelog and overrides),
# the copyright file (every licence paragraph used, every library linked
# named) and Build-Depends (scripts/install-deps.sh's build list).
# Arguments: source directory, package output directory, cmake command,
# build directory, project version.
set -u
src=$1
out=$2
cmake_cmd=$3
build=$4
project_version=$5

tmp=$(mktemp -d "${TMPDIR:-/tmp}/grey-deb.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL: $*"
  exit 1
}
command -v dpkg-deb >/dev/null || fail "dpkg-deb is not installed"
command -v dpkg-parsechangelog >/dev/null || fail "dpkg-parsechangelog (dpkg-dev) is not installed"

# 1. Version: the changelog's is the project's with a Debian revision, and the
#    package's.
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version) || fail "cannot read debian/changelog"
case $version in
  "$project_version"-[0-9]*) ;;
  *) fail "debian/changelog is at $version, the project at $project_version" ;;
esac
arch=$(dpkg --print-architecture)
deb=$out/greytools_${version}_$arch.deb
[ -f "$deb" ] || fail "no $deb (the package build names its file otherwise)"
[ -f "$out/greytools_${version}_$arch.changes" ] || fail "no .changes for $version"
echo "version $version (project $project_version)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = greytools ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "the package's Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
[ "$(field Priority)" = optional ] || fail "Priority is '$(field Priority)'"
maint=$(sed -n 's/^Maintainer: //p' "$src/debian/control")
[ "$(field Maintainer)" = "$maint" ] || fail "Maintainer is '$(field Maintainer)', debian/control says '$maint'"
[ -n "$(field Description)" ] || fail "no Description"

# 2. The file list: what `cmake --install` puts under /usr, plus the
#    package's changelog and overrides, nothing else; all owned by root.
dpkg-deb -c "$deb" >"$tmp/contents" || fail "dpkg-deb -c failed"
awk '$1 !~ /^d/ {print $NF}' "$tmp/contents" | sed 's|^\./||' | sort >"$tmp/deb.files"
DESTDIR=$tmp/plain "$cmake_cmd" --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install failed"; }
(cd "$tmp/plain" && find . ! -type d | sed 's|^\./||') >"$tmp/plain.files"
printf '%s\n' usr/share/doc/greytools/changelog.Debian.gz usr/share/lintian/overrides/greytools >>"$tmp/plain.files"
sort -o "$tmp/plain.files" "$tmp/plain.files"
if ! cmp -s "$tmp/deb.files" "$tmp/plain.files"; then
  diff "$tmp/plain.files" "$tmp/deb.files"
  fail "the package's files differ from a plain install's plus the changelog and overrides ('>': the package's only)"
fi
if awk '$2 != "root/root"' "$tmp/contents" | grep .; then
  fail "files not owned by root (above)"
fi
for prog in usr/bin/greyscribe usr/bin/greypaint usr/libexec/greytools/greydecode; do
  grep -E "^-rwxr-xr-x .* \./$prog\$" "$tmp/contents" >/dev/null || fail "/$prog is not mode 755"
done
echo "package files (a plain install's, plus the changelog and overrides):"
sed 's/^/  /' "$tmp/deb.files"

dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x failed"
cmp -s "$tmp/root/usr/share/doc/greytools/copyright" "$src/debian/copyright" ||
  fail "the package's copyright file is not debian/copyright"
gzip -dc "$tmp/root/usr/share/doc/greytools/changelog.Debian.gz" | cmp -s - "$src/debian/changelog" ||
  fail "the package's changelog is not debian/changelog"
cmp -s "$tmp/root/usr/share/lintian/overrides/greytools" "$src/debian/greytools.lintian-overrides" ||
  fail "the package's overrides are not debian/greytools.lintian-overrides"

# 3. Depends: the package of every library a program links directly, found
#    on this system, and the libheif decoder plugins where libheif has them.
depends=$(field Depends)
echo "Depends: $depends"
printf '%s\n' "$depends" | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/^ +//; s/ +$//; s/:.*//' | sort -u >"$tmp/dep.names"
# owner PATH: the package that installed the library at PATH (also under its
# other name in a merged /usr).
owner() {
  for p in "$1" "$(readlink -f "$1")" "/usr${1#/usr}" "${1#/usr}"; do
    o=$(dpkg-query -S "$p" 2>/dev/null | sed -n '1s/:.*//p')
    [ -n "$o" ] && { echo "$o"; return 0; }
  done
  return 1
}
: >"$tmp/sonames"
# The window and the decoders are modules the programs load at run time:
# their libraries are Depends too.
modules=$(cd "$tmp/root" && ls usr/libexec/greytools/*.so) || fail "no modules in /usr/libexec/greytools"
for prog in usr/bin/greyscribe usr/bin/greypaint usr/libexec/greytools/greydecode $modules; do
  readelf -d "$tmp/root/$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$tmp/needed"
  [ -s "$tmp/needed" ] || fail "/$prog links no library"
  ldd "$tmp/root/$prog" >"$tmp/ldd" 2>&1 || { cat "$tmp/ldd"; fail "ldd /$prog failed"; }
  while IFS= read -r so; do
    echo "$so" >>"$tmp/sonames"
    # The dynamic loader: ldd shows it by its path alone; the C library's.
    case $so in ld-linux*) so=libc.so.6 ;; esac
    path=$(awk -v so="$so" '$1 == so && $2 == "=>" {print $3}' "$tmp/ldd")
    [ -n "$path" ] || fail "/$prog: $so not found on this system"
    pkg=$(owner "$path") || fail "/$prog: no package owns $path ($so)"
    grep -qxF "$pkg" "$tmp/dep.names" || fail "Depends lacks $pkg, the package of $so that /$prog links"
  done <"$tmp/needed"
done
libdir=$(pkg-config --variable=libdir libheif) || fail "pkg-config knows no libheif"
if [ -d "$libdir/libheif/plugins" ]; then
  for plugin in libheif-plugin-libde265 libheif-plugin-dav1d; do
    grep -qxF "$plugin" "$tmp/dep.names" || fail "Depends lacks $plugin, which libheif loads to decode"
  done
  echo "libheif loads its decoders as plugins: both named in Depends"
fi

# 4. debian/copyright: every stand-alone License paragraph is used by a Files
#    paragraph, every licence a Files paragraph names has its text, every
#    Files pattern matches a file of the tree, and every library a program
#    links is named.
awk -v out="$tmp" '
  function flush() {
    if (files != "") print files "\t" lic "\t" has_text >(out "/files.par")
    else if (lic != "" && !header) print lic >(out "/license.par")
    files = ""; lic = ""; has_text = 0; header = 0; in_lic = 0
  }
  /^$/ { flush(); next }
  /^Format:/ { header = 1 }
  /^Files:/ { files = substr($0, 8) }
  /^License:/ { lic = substr($0, 10); in_lic = 1; next }
  /^[^ ]/ { in_lic = 0 }
  /^ / && in_lic { has_text = 1 }
  END { flush() }
' "$src/debian/copyright"
[ -s "$tmp/files.par" ] || fail "debian/copyright has no Files paragraph"
tr '\t' '\n' <"$tmp/files.par" | awk 'NR % 3 == 2' | sed -E 's/[(),]/ /g; s/ (and|or) / /g' | tr ' ' '\n' |
  sed '/^$/d' | sort -u >"$tmp/used"
touch "$tmp/license.par"
while IFS= read -r lic; do
  grep -qxF "$lic" "$tmp/used" || fail "debian/copyright: the License paragraph '$lic' is used by no Files paragraph"
done <"$tmp/license.par"
while IFS="$(printf '\t')" read -r pattern lic has_text; do
  if [ "$has_text" = 0 ]; then
    for name in $(echo "$lic" | sed -E 's/[(),]/ /g; s/ (and|or) / /g'); do
      grep -qxF "$name" "$tmp/license.par" || fail "debian/copyright: no text for '$name' (Files: $pattern)"
    done
  fi
  set -f
  # shellcheck disable=SC2086
  set -- $pattern
  set +f
  for pat in "$@"; do
    [ "$pat" = "*" ] && continue
    # shellcheck disable=SC2086
    [ -n "$(find "$src" -path "$src/$pat" -print -quit)" ] || fail "debian/copyright: Files: $pat matches no file of the tree"
  done
done <"$tmp/files.par"
sort -u "$tmp/sonames" | while IFS= read -r so; do
  case $so in ld-linux*) continue ;; esac
  grep -qF "$so" "$src/debian/copyright" || fail "debian/copyright names no $so, which the programs link"
done || exit 1
echo "debian/copyright: $(wc -l <"$tmp/files.par") Files paragraphs, licences $(tr '\n' ' ' <"$tmp/license.par")all used; every linked library named"

# 5. Build-Depends holds the build list of scripts/install-deps.sh, less what
#    build-essential brings.
sed -n '/^BUILD=(/,/^)/p' "$src/scripts/install-deps.sh" | sed -e '1d;$d' -e 's/#.*//' | tr ' ' '\n' |
  sed '/^$/d' | sort -u >"$tmp/build.list"
[ -s "$tmp/build.list" ] || fail "cannot read the build list of scripts/install-deps.sh"
awk '/^#/ {next} /^Build-Depends:/ {on = 1; sub(/^Build-Depends:/, ""); print; next} on && /^[ \t]/ {print; next} {on = 0}' \
  "$src/debian/control" | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/^ +//; s/ +$//' | sed '/^$/d' |
  sort -u >"$tmp/bdeps"
while IFS= read -r pkg; do
  case $pkg in g++ | gcc | make | build-essential) continue ;; esac
  grep -qxF "$pkg" "$tmp/bdeps" || fail "Build-Depends lacks $pkg (in the build list of scripts/install-deps.sh)"
done <"$tmp/build.list"
echo "Build-Depends: the build list of scripts/install-deps.sh ($(wc -l <"$tmp/build.list") packages)"
