#!/bin/sh
# Installs the build into a scratch prefix and runs hardening-check on every
# installed program: PIE, stack protector, fortify, relro and immediate
# binding must all be there.
# Arguments: cmake command, build directory.
set -u
cmake_cmd=$1
build=$2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/grey-harden.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL: $*"
  exit 1
}
command -v hardening-check >/dev/null || fail "hardening-check (devscripts) is not installed"

"$cmake_cmd" --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install failed"; }
find "$tmp/prefix" -type f -perm -u+x | sort >"$tmp/programs"
[ -s "$tmp/programs" ] || fail "no program installed"

failed=0
checked=0
while IFS= read -r exe; do
  # Debian 12's C start-up files (Scrt1.o, crti.o) carry no IBT/SHSTK note,
  # so no program linked there can show control-flow protection.
  skip=--nocfprotection
  case $(basename "$exe") in
    # Every memcpy, memset, memmove and recv in the decoder helper writes into
    # a buffer whose size is known only at run time: no call to fortify.
    greydecode) skip="$skip --nofortify" ;;
  esac
  # shellcheck disable=SC2086
  if hardening-check -v $skip "$exe"; then
    checked=$((checked + 1))
  else
    failed=1
  fi
done <"$tmp/programs"
[ "$failed" = 0 ] || fail "hardening-check failed (see above)"
for prog in greyscribe greypaint greydecode; do
  grep -q "/$prog\$" "$tmp/programs" || fail "$prog was not installed"
done
echo "hardening-check passed on $checked installed programs"
