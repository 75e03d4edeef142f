#!/bin/sh
# Runs hardening-check on every program of a plain install of the build and
# of the Debian package: PIE, stack protector, fortify, relro, immediate
# binding and whatever else this hardening-check knows. A check passes or is
# let go only where the system's own programs fail it too (as /usr/bin/ls
# does for a check its release's start-up files cannot pass), and the test
# says which.
# Arguments: cmake command, build directory, package output directory.
set -u
cmake_cmd=$1
build=$2
out=$3

tmp=$(mktemp -d "${TMPDIR:-/tmp}/grey-harden.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL: $*"
  exit 1
}
command -v hardening-check >/dev/null || fail "hardening-check (devscripts) is not installed"

# The checks a program fails: one name a line, from lines like
# " Immediate binding: no, not found!".
# A check the tool itself says does not apply ("(ignored)": PIE of a shared
# module) is not failed.
failed_checks() {
  hardening-check "$1" 2>&1 | grep -v '(ignored)$' | sed -n 's/^ \(.*\): no\b.*/\1/p'
}
references="/usr/bin/ls /usr/bin/cp /usr/bin/dpkg"
: >"$tmp/system.fails"
for ref in $references; do
  [ -x "$ref" ] || fail "no $ref to compare with"
  failed_checks "$ref" >>"$tmp/system.fails"
done
sort -o "$tmp/system.fails" "$tmp/system.fails"
# A check counts as one the system cannot pass when every reference fails it.
n=$(echo "$references" | wc -w)
uniq -c "$tmp/system.fails" | awk -v n="$n" '$1 == n {$1 = ""; sub(/^ /, ""); print}' >"$tmp/system.cannot"

"$cmake_cmd" --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install failed"; }
set -- "$out"/greytools_*.deb
[ $# = 1 ] && [ -f "$1" ] || fail "expected one greytools .deb in $out, found: $*"
dpkg-deb -x "$1" "$tmp/deb" || fail "dpkg-deb -x failed"
find "$tmp/prefix" "$tmp/deb" -type f -perm -u+x | sort >"$tmp/programs"
for where in prefix deb; do
  for prog in bin/greyscribe bin/greypaint libexec/greytools/greydecode; do
    grep -q "^$tmp/$where/\(usr/\)\?$prog\$" "$tmp/programs" || fail "no $prog in the $where tree"
  done
done

bad=0
let_go=
module_let_go=
while IFS= read -r exe; do
  name=${exe#"$tmp"/}
  hardening-check -v "$exe" >"$tmp/check.log" 2>&1
  failed_checks "$exe" >"$tmp/fails"
  while IFS= read -r check; do
    # The window and decoder modules (loaded by the programs at run time):
    # one whose code has no call the compiler could check (sizes known only
    # at run time) has no fortified function to find, as the programs do.
    case $name in
      *.so)
        if [ "$check" = "Fortify Source functions" ] && grep -q 'only unprotected functions found' "$tmp/check.log"; then
          case " $module_let_go " in *" [$name] "*) ;; *) module_let_go="$module_let_go [$name]" ;; esac
          continue
        fi ;;
    esac
    if grep -qxF "$check" "$tmp/system.cannot"; then
      case " $let_go " in *" [$check] "*) ;; *) let_go="$let_go [$check]" ;; esac
    else
      cat "$tmp/check.log"
      echo "$name fails '$check', which $references pass"
      bad=1
    fi
  done <"$tmp/fails"
  grep -q . "$tmp/check.log" || { bad=1; echo "hardening-check printed nothing for $name"; }
  echo "checked $name"
done <"$tmp/programs"
[ "$bad" = 0 ] || fail "hardening-check failed (see above)"
if [ -n "$module_let_go" ]; then
  echo "let go, modules whose code has no call the compiler could fortify:$module_let_go"
fi
if [ -n "$let_go" ]; then
  echo "let go, because $references fail them too on this system:$let_go"
fi
echo "hardening-check passed on $(wc -l <"$tmp/programs") programs (a plain install and the package)"
