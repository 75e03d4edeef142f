#!/usr/bin/env bash
# The whole road of a picture: makes the sample picture, writes its text image
# with greyscribe and paints it back with greypaint. With a display the two
# windows are yours (g greys, Esc quits); without one they run in a private
# X server, the keys are pressed for you and screenshots are saved.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
out="$root/out"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target greyscribe greypaint makesample xdrive >/dev/null
greyscribe="$build/converter/greyscribe"
greypaint="$build/loader/greypaint"
xdrive="$build/tests/xdrive"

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
# shellcheck source=scripts/xvfb.sh
. "$root/scripts/xvfb.sh"
start_private_x

"$greyscribe" "$out/sample.png" > "$out/sample.txt" &
conv=$!
"$xdrive" shot "Image Converter" "$out/converter-colour.png"
"$xdrive" key "Image Converter" g
"$xdrive" shot "Image Converter" "$out/converter-grey.png" grey
"$xdrive" key "Image Converter" Escape
wait "$conv" && status=0 || status=$?
echo "greyscribe ended with status $status"
echo "Text image: $out/sample.txt ($(head -n1 "$out/sample.txt"), $(wc -l < "$out/sample.txt") lines: size line, pixel rows, one size line for the g press)"
echo "Screenshots: $out/converter-colour.png $out/converter-grey.png"

TERM=dumb "$greypaint" < "$out/sample.txt" > "$out/greypaint.log" &
paint=$!
"$xdrive" shot "Image Loader" "$out/loader.png"
"$xdrive" key "Image Loader" Escape
wait "$paint" && status=0 || status=$?
echo "greypaint ended with status $status; what it printed is in $out/greypaint.log:"
head -c 200 "$out/greypaint.log" | head -n 3
echo "..."
tail -n 2 "$out/greypaint.log"
echo "Screenshot: $out/loader.png"
