#!/bin/sh
# The README's screenshots and the demo's: each must show the sample picture
# (see shot_check.cpp).
#   check-shots.sh docs MAKESAMPLE SHOT_CHECK DOCS_DIR
#   check-shots.sh demo MAKESAMPLE SHOT_CHECK DEMO_SCRIPT BUILD_DIR
# "demo" runs the demo's headless steps with the programs already built in
# BUILD_DIR into a scratch folder (no install, no build), then checks its
# shots.
set -u
mode=$1 makesample=$2 shot_check=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/grey-shots.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM

"$makesample" "$tmp/sample.png" || { echo "FAIL: makesample"; exit 1; }
case $mode in
  docs) dir=$4 ;;
  demo)
    dir=$tmp/out
    env -u DISPLAY bash "$4" --no-setup --build-dir "$5" --out "$dir" >"$tmp/demo.log" 2>&1 ||
      { cat "$tmp/demo.log"; echo "FAIL: the demo failed"; exit 1; }
    cmp -s "$tmp/sample.png" "$dir/sample.png" || { echo "FAIL: the demo's sample differs"; exit 1; }
    ;;
  *) echo "usage: check-shots.sh docs|demo ..." >&2; exit 2 ;;
esac
"$shot_check" "$tmp/sample.png" colour "$dir/converter-colour.png" grey "$dir/converter-grey.png" \
  grey "$dir/loader.png"
