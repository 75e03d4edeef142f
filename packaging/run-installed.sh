# shellcheck shell=sh
# Sourced by the tests of an installed tree (a cmake --install prefix, an
# unpacked or dpkg-installed package): runs its programs under a private Xvfb
# and checks their output byte for byte. The caller sets $tmp (a scratch
# folder it removes) and $bin (the installed bin folder), defines fail(),
# and calls stop_installed from its EXIT trap.
_here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/xvfb.sh
. "$_here/../scripts/xvfb.sh"
jobpid=

stop_installed() {
  [ -n "$jobpid" ] && kill "$jobpid" 2>/dev/null
  stop_private_x
}

start_installed_x() {
  command -v xdotool >/dev/null || fail "xdotool is not installed"
  XVFB_LOG=$tmp/xvfb.log
  start_private_x || fail "Xvfb did not start"
}

# Waits for the window titled $1 to be mapped, gives it the focus and sends
# Esc through XTest.
press_esc_in() {
  win=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
  [ -n "$win" ] || return 1
  xdotool windowfocus --sync "$win" mousemove --window "$win" 20 20 key Escape
}

# run_installed PROGRAM TITLE INPUT EXPECTED ARG...: runs the installed
# PROGRAM with standard input INPUT (empty: none) and the arguments; with a
# TITLE, presses Esc in its window of that title; checks status 0 and that
# standard output equals the file EXPECTED. Leaves it in $tmp/PROGRAM.out.
run_installed() {
  program=$1 title=$2 input=$3 expected=$4
  shift 4
  if [ -n "$input" ]; then
    env -u TERM PATH=/usr/bin:/bin timeout 60 "$bin/$program" "$@" <"$input" >"$tmp/$program.out" 2>"$tmp/$program.err" &
  else
    env PATH=/usr/bin:/bin timeout 60 "$bin/$program" "$@" >"$tmp/$program.out" 2>"$tmp/$program.err" </dev/null &
  fi
  jobpid=$!
  if [ -n "$title" ]; then
    press_esc_in "$title" || { cat "$tmp/$program.out" "$tmp/$program.err"; fail "$program window not seen"; }
  fi
  wait "$jobpid"
  status=$?
  jobpid=
  [ "$status" = 0 ] || { cat "$tmp/$program.out" "$tmp/$program.err"; fail "$program $* ended with status $status"; }
  cmp -s "$expected" "$tmp/$program.out" || { od -c "$tmp/$program.out"; fail "$program $*: output differs from $expected"; }
  echo "installed $program $*: output right, status 0"
}

# greypaint's output for a text image of $1 rows.
paint_expected() {
  printf 'Digite a largura da imagem(Eixo X): Digite a altura da imagem(Eixo Y): Iniciou Leitura...\n'
  row=0
  while [ "$row" -lt "$1" ]; do
    printf 'Lendo linha %d\n' "$row"
    row=$((row + 1))
  done
  printf 'Concluiu Leitura.\n'
}
