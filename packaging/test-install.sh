#!/bin/sh
# Installs the build into a fresh prefix and runs the installed programs from
# there under a private Xvfb: greyscribe on a small picture, then greypaint on
# the text image it wrote, each ended with Esc.
# Arguments: cmake command, build directory, bin dir and man dir relative to
# the prefix.
set -u
cmake_cmd=$1
build=$2
bindir=$3
mandir=$4

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/xvfb.sh
. "$here/../scripts/xvfb.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/grey-install.XXXXXX") || exit 1
prefix=$tmp/prefix
jobpid=
cleanup() {
  [ -n "$jobpid" ] && kill "$jobpid" 2>/dev/null
  stop_private_x
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL: $*"
  exit 1
}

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
  [ -x "$prefix/$bindir/$prog" ] || fail "no $bindir/$prog in the prefix"
  page=$prefix/$mandir/man1/$prog.1.gz
  [ -f "$page" ] || fail "no manual page $mandir/man1/$prog.1.gz"
  gzip -t "$page" || fail "$page is not a valid gzip file"
done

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

# 2. A private X server on a free display.
command -v xdotool >/dev/null || fail "xdotool is not installed"
XVFB_LOG=$tmp/xvfb.log
start_private_x || fail "Xvfb did not start"

# Waits for the window titled $1 to be mapped, gives it the focus and sends
# Esc through XTest.
press_esc_in() {
  win=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
  [ -n "$win" ] || return 1
  xdotool windowfocus --sync "$win" mousemove --window "$win" 20 20 key Escape
}

# 3. greyscribe on a 2 x 2 uncompressed TGA, rows stored bottom first:
#    bottom row red, grey 128; top row white, black.
printf '\000\000\002\000\000\000\000\000\000\000\000\000\002\000\002\000\030\000' >"$tmp/pic.tga"
printf '\000\000\377\200\200\200\377\377\377\000\000\000' >>"$tmp/pic.tga"
printf '2 2\n 255   0\n  76 127\n' >"$tmp/expected.txt"

# Runs an installed program ($1) with the given standard input ($3; empty:
# none) and arguments, presses Esc in its window titled $2, and checks the
# exit status and that its output equals $4.
run_installed() {
  program=$1 title=$2 input=$3 expected=$4
  shift 4
  if [ -n "$input" ]; then
    env -u TERM PATH=/usr/bin:/bin timeout 60 "$prefix/$bindir/$program" "$@" <"$input" >"$tmp/$program.out" 2>"$tmp/$program.err" &
  else
    env PATH=/usr/bin:/bin timeout 60 "$prefix/$bindir/$program" "$@" >"$tmp/$program.out" 2>"$tmp/$program.err" &
  fi
  jobpid=$!
  press_esc_in "$title" || { cat "$tmp/$program.out" "$tmp/$program.err"; fail "$program window not seen"; }
  wait "$jobpid"
  status=$?
  jobpid=
  [ "$status" = 0 ] || { cat "$tmp/$program.out" "$tmp/$program.err"; fail "$program exit status $status after Esc"; }
  cmp -s "$expected" "$tmp/$program.out" || { od -c "$tmp/$program.out"; fail "$program output differs"; }
  echo "installed $program: output right, status 0 after Esc"
}

cd "$tmp" || exit 1
run_installed greyscribe "Image Converter" "" "$tmp/expected.txt" pic.tga

# 4. greypaint reads that text image back.
printf 'Digite a largura da imagem(Eixo X): Digite a altura da imagem(Eixo Y): Iniciou Leitura...\nLendo linha 0\nLendo linha 1\nConcluiu Leitura.\n' >"$tmp/expected-paint.txt"
run_installed greypaint "Image Loader" "$tmp/greyscribe.out" "$tmp/expected-paint.txt"
