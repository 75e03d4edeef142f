#!/usr/bin/env bash
# The whole road of a picture: makes the sample picture, writes its text image
# with greyscribe and paints it back with greypaint. With a display the two
# windows are yours (g greys, Esc quits); without one they run in a private
# X server, the keys are pressed for you and screenshots are saved, each once
# the window shows the picture.
#
#   scripts/demo.sh [--build-dir DIR] [--out DIR] [--no-setup]
#
# It installs the Debian packages it needs (build and run, and for the
# headless run Xvfb and the window driver's headers), configures and builds
# into DIR (default build/) and writes into out/. --no-setup skips the
# install and the build and uses the programs already built in DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
out="$root/out"
setup=1
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-setup) setup=0; shift ;;
    *) echo "usage: $0 [--build-dir DIR] [--out DIR] [--no-setup]" >&2; exit 2 ;;
  esac
done

targets=(greyscribe greypaint makesample)
if [ -n "${DISPLAY:-}" ]; then
  needs=(build run)
  configure=()
else
  # The window driver needs the XTest headers, which the programs do not.
  needs=(demo)
  configure=(-DGREY_XDRIVE=ON)
  targets+=(xdrive)
fi
if [ "$setup" = 1 ]; then
  bash "$root/scripts/install-deps.sh" "${needs[@]}"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${configure[@]}" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null
fi
greyscribe="$build/converter/greyscribe"
greypaint="$build/loader/greypaint"
xdrive="$build/tools/xdrive/xdrive"
for exe in "$greyscribe" "$greypaint" "$build/tools/makesample"; do
  [ -x "$exe" ] || { echo "demo: $exe is not built" >&2; exit 1; }
done

mkdir -p "$out"
"$build/tools/makesample" "$out/sample.png"
echo "Sample picture: $out/sample.png"

if [ -n "${DISPLAY:-}" ]; then
  echo "greyscribe $out/sample.png > $out/sample.txt   (g greys the picture, Esc quits)"
  "$greyscribe" "$out/sample.png" > "$out/sample.txt"
  echo "Text image: $out/sample.txt"
  echo "greypaint < $out/sample.txt   (Esc quits)"
  "$greypaint" < "$out/sample.txt"
  exit 0
fi

echo "No display: using a private X server and pressing the keys myself."
[ -x "$xdrive" ] || { echo "demo: $xdrive is not built (configure with -DGREY_XDRIVE=ON)" >&2; exit 1; }
# shellcheck source=scripts/xvfb.sh
. "$root/scripts/xvfb.sh"
jobs_to_end=()
finish() {
  for pid in "${jobs_to_end[@]}"; do kill "$pid" 2>/dev/null || true; done
  stop_private_x
}
trap finish EXIT
start_private_x

"$greyscribe" "$out/sample.png" > "$out/sample.txt" &
conv=$!
jobs_to_end+=("$conv")
"$xdrive" shot "Image Converter" "$out/converter-colour.png" colour
"$xdrive" key "Image Converter" g
"$xdrive" shot "Image Converter" "$out/converter-grey.png" grey
"$xdrive" key "Image Converter" Escape
wait "$conv" && status=0 || status=$?
echo "greyscribe ended with status $status"
[ "$status" = 0 ] || exit 1
echo "Text image: $out/sample.txt ($(head -n1 "$out/sample.txt"), $(wc -l < "$out/sample.txt") lines: size line, pixel rows, one size line for the g press)"
echo "Screenshots: $out/converter-colour.png $out/converter-grey.png"

TERM=dumb "$greypaint" < "$out/sample.txt" > "$out/greypaint.log" &
paint=$!
jobs_to_end+=("$paint")
"$xdrive" shot "Image Loader" "$out/loader.png" grey
"$xdrive" key "Image Loader" Escape
wait "$paint" && status=0 || status=$?
echo "greypaint ended with status $status; what it printed is in $out/greypaint.log:"
head -c 200 "$out/greypaint.log" | head -n 3
echo "..."
tail -n 2 "$out/greypaint.log"
echo "Screenshot: $out/loader.png"
[ "$status" = 0 ] || exit 1
