#!/bin/bash
# The large sizes of bench/compare.sh (bench/compare.sh --large runs this):
# greyscribe on smooth 96, 200 and 400 megapixel RGB PNGs against the bare
# decode of the decoder that reads them, under a private X server.
#
#   bench/compare_large.sh [-n RUNS] [-B BUILD_DIR] [-w WORK_DIR] [-s "96 200 400"]
#
# For each size it prints the bare decodes' time, cost a megapixel and peak
# private memory (SOIL_load_image where SOIL reads the file, and the libpng
# decoder on the file held in memory, as the helper does); greyscribe's time
# until its text image is complete, its cost a megapixel less its 1x1 time,
# its peak and how far that lies above the bare decode's; whether its text
# equals the one streamed from the file by bench/text_reference (sha256);
# and one redraw of the picture in the converter's window (bench/redraw_time:
# first and median redraw, window pixels left blue). A size greyscribe
# refuses is reported as refused, with what it printed. Memory as in
# compare.sh (bench/measure.cpp). Pictures and reference checksums are kept
# in WORK_DIR between runs; the text images take 1.6 GB at 400 MP.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
runs=1
build="$repo/build-compare"
work="${TMPDIR:-/tmp}/grey-compare"
sizes="96 200 400"
usage="$0 [-n RUNS] [-B BUILD_DIR] [-w WORK_DIR] [-s \"96 200 400\"]"
# shellcheck source=bench/options.sh
. "$here/options.sh"
bench_options "n:B:w:s:" "$@"

dims() {
  case $1 in
    96) echo "12000 8000" ;;
    200) echo "17320 11547" ;;  # wider than software OpenGL draws at once
    400) echo "24495 16330" ;;
    *) echo "unknown size $1 (96, 200 or 400)" >&2; exit 2 ;;
  esac
}
for mp in $sizes; do dims "$mp" >/dev/null; done

for tool in Xvfb cmake sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

echo "building in $build ..." >&2
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DGREY_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target greyscribe make_picture soil_load png_load text_reference measure redraw_time >/dev/null
greyscribe="$build/converter/greyscribe"
measure="$build/bench/measure"

mkdir -p "$work"
# shellcheck source=scripts/xvfb.sh
. "$repo/scripts/xvfb.sh"
cleanup() { stop_private_x; wait 2>/dev/null || true; }
trap cleanup EXIT
XVFB_LOG="$work/xvfb.log"
start_private_x
export TERM=${TERM:-xterm}

# measure ... >> FILE, one "seconds kib" line a run; false when the run failed.
run() {
  local out=$1
  shift
  sleep 0.3  # as compare.sh: a run right after a killed program is slower
  "$measure" "$@" >>"$out"
}
median() { sort -g -k"$2","$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# The window's own cost: a 1 x 1 picture.
"$build/bench/make_picture" 1 1 "$work/p0.png"
base="$work/large-base.greyscribe"
: >"$base"
for _ in $(seq "$runs"); do
  run "$base" --stdout "$work/out0.txt" --until-size 9 -- "$greyscribe" "$work/p0.png" || exit 1
done
base_s=$(median "$base" 1)

report="$work/large-report.txt"
: >"$report"
for mp in $sizes; do
  read -r w h <<<"$(dims "$mp")"
  png="$work/p$mp.png"
  if [ ! -s "$png" ]; then
    echo "making $png ($w x $h) ..." >&2
    "$build/bench/make_picture" "$w" "$h" "$png"
  fi
  sum="$work/p$mp.sha256"
  if [ ! -s "$sum" ]; then
    echo "streaming the reference text of $png ..." >&2
    "$build/bench/text_reference" "$png" | sha256sum | cut -d' ' -f1 >"$sum"
  fi
  px=$((w * h))
  bytes=$(($(printf '%d %d\n' "$w" "$h" | wc -c) + h * (4 * w + 1)))

  # The bare decoders: SOIL where it reads the file, and libpng, which
  # greyscribe reads every PNG with first.
  decoders=()
  for d in SOIL libpng; do
    bare="$work/large$mp.$d"
    : >"$bare"
    prog="$build/bench/$([ "$d" = SOIL ] && echo soil_load || echo png_load)"
    ok=1
    for _ in $(seq "$runs"); do
      run "$bare" -- "$prog" "$png" 2>/dev/null || { ok=0; break; }
    done
    [ "$ok" = 1 ] && decoders+=("$d")
  done

  echo "running greyscribe on $w x $h, $runs runs ..." >&2
  scribe="$work/large$mp.greyscribe"
  : >"$scribe"
  refused=
  for _ in $(seq "$runs"); do
    if ! run "$scribe" --stdout "$work/out$mp.txt" --until-size "$bytes" -- "$greyscribe" "$png" 2>"$work/large$mp.err"; then
      refused=$(head -c 200 "$work/out$mp.txt" | tr '\n' ' ')
      break
    fi
  done
  text="-"
  if [ -z "$refused" ]; then
    if [ "$(head -c "$bytes" "$work/out$mp.txt" | sha256sum | cut -d' ' -f1)" = "$(cat "$sum")" ]; then
      text="exact"
    else
      text="DIFFERS from the streamed reference"
    fi
  fi
  rm -f "$work/out$mp.txt"

  {
    printf '\n%dx%d (%s MP), %s runs, medians\n' "$w" "$h" "$mp" "$runs"
    if [ ${#decoders[@]} = 0 ]; then
      printf '  bare decode:  neither SOIL nor libpng reads the file\n'
    fi
    for d in "${decoders[@]}"; do
      bs=$(median "$work/large$mp.$d" 1)
      bk=$(median "$work/large$mp.$d" 2)
      printf '  bare decode (%s): %.3f s, %.1f ms/MP, peak %s MiB\n' "$d" "$bs" \
        "$(awk -v t="$bs" -v p="$px" 'BEGIN {print t * 1e3 / (p / 1e6)}')" "$(mib "$bk")"
    done
    if [ -n "$refused" ]; then
      printf '  greyscribe:   refused (%s)\n' "$refused"
    else
      gs=$(median "$scribe" 1)
      gk=$(median "$scribe" 2)
      printf '  greyscribe:   %.3f s until the text image is complete, %.1f ms/MP net of its 1x1 time, peak %s MiB' \
        "$gs" "$(awk -v t="$gs" -v b="$base_s" -v p="$px" 'BEGIN {print (t - b) * 1e3 / (p / 1e6)}')" "$(mib "$gk")"
      for d in "${decoders[@]}"; do
        bs=$(median "$work/large$mp.$d" 1)
        bk=$(median "$work/large$mp.$d" 2)
        printf '; %s MiB above the bare %s decode, %s x its time' "$(mib $((gk - bk)))" "$d" \
          "$(awk -v a="$gs" -v b="$bs" 'BEGIN {printf "%.2f", a / b}')"
      done
      printf '\n  text image:   %s\n' "$text"
    fi
    printf '  redraw in the converter'"'"'s window:\n'
    if ! "$build/bench/redraw_time" "$png" 7 2>&1 | sed -n '1,3s/^/    /p'; then
      printf '    not shown: the picture did not load\n'
    fi
  } | tee -a "$report"
done
printf '\n(report kept in %s)\n' "$report"
