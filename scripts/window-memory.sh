#!/usr/bin/env bash
# Memory of both programs once their window shows the picture, for the
# figures in docs/SPEED.md (bench/compare.sh measures until the text is complete).
#
#   scripts/window-memory.sh [-B BUILD_DIR] [WIDTH HEIGHT]     (default 6000 4000)
#
# Needs a build with the benchmarks' helpers and the window driver
# (-DGREY_BENCH=ON and the tests, or -DGREY_XDRIVE=ON): it builds nothing.
# Under a private Xvfb it starts greyscribe on a smooth WIDTH x HEIGHT PNG
# (bench/make_picture), waits until the window shows the picture (xdrive
# shot), and reads the process's /proc status: RssAnon + RssShmem (the
# private pages, as bench/compare.sh counts them) and VmHWM (peak resident
# size, libraries' pages included). Then the same for greypaint on the text
# image greyscribe wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
if [ "${1:-}" = -B ]; then build=$2; shift 2; fi
w=${1:-6000}
h=${2:-4000}
for exe in converter/greyscribe loader/greypaint bench/make_picture tools/xdrive/xdrive; do
  [ -x "$build/$exe" ] || { echo "window-memory: $build/$exe is not built" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/grey-winmem.XXXXXX")
# shellcheck source=scripts/xvfb.sh
. "$root/scripts/xvfb.sh"
pid=
finish() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  stop_private_x
  rm -rf "$tmp"
}
trap finish EXIT
start_private_x

"$build/bench/make_picture" "$w" "$h" "$tmp/p.png"

# Prints the memory line for process $1 named $2.
report() {
  awk -v name="$2" '
    /^RssAnon:/ {a = $2} /^RssShmem:/ {s = $2} /^VmHWM:/ {p = $2}
    END {printf "%-10s %5d x %-5d  private %7.1f MiB   peak resident %7.1f MiB\n", name, W, H, (a + s) / 1024, p / 1024}
  ' W="$w" H="$h" "/proc/$1/status"
}

"$build/converter/greyscribe" "$tmp/p.png" >"$tmp/p.txt" 2>/dev/null &
pid=$!
"$build/tools/xdrive/xdrive" shot "Image Converter" "$tmp/shot.png" colour
report "$pid" greyscribe
"$build/tools/xdrive/xdrive" key "Image Converter" Escape
wait "$pid" || true
pid=

TERM=dumb "$build/loader/greypaint" <"$tmp/p.txt" >/dev/null 2>&1 &
pid=$!
"$build/tools/xdrive/xdrive" shot "Image Loader" "$tmp/shot.png" grey
report "$pid" greypaint
"$build/tools/xdrive/xdrive" key "Image Loader" Escape
wait "$pid" || true
pid=
