#!/bin/bash
# Runs greyscribe and greypaint side by side with a bare SOIL decode, a bare
# libpng decode (the decoder greyscribe reads a PNG with), netpbm and
# ImageMagick on smooth 1, 6 and 24 megapixel pictures under a private X
# server, and prints one table: median times, ratios and peak private memory.
#
#   bench/compare.sh [-n RUNS] [-B BUILD_DIR] [-w WORK_DIR] [-s "1 6 24"]
#   bench/compare.sh --large [-n RUNS] [-B BUILD_DIR] [-w WORK_DIR] [-s "96 200 400"]
#   bench/compare.sh --formats [-n RUNS] [-B BUILD_DIR] [-w WORK_DIR]
#   bench/compare.sh --small [-n RUNS] [-B BUILD_DIR] [-w WORK_DIR] [-s FILES_PER_SIZE]
#   bench/compare.sh --bars [--quick] [-n RUNS] [-r SETS] [-B BUILD_DIR] [-w WORK_DIR]
#
# --large runs bench/compare_large.sh instead: greyscribe at 96, 200 and 400
# megapixels against the bare decode of the decoder that reads them, its
# text checked against a streamed reference, and the redraw time. Here -s
# also takes 96 and 200.
# --formats runs bench/compare_formats.sh instead: WebP, TIFF, HEIC and JPEG XL
# at 24 megapixels, greyscribe -n against ImageMagick (djxl for JPEG XL).
# --small runs bench/compare_small.sh instead: small PNGs one process each,
# greyscribe -n against netpbm's chain through a shell, a time a file.
# --bars runs bench/compare_bars.sh instead: every speed and memory bar in
# one run (JPEG against libjpeg-turbo, PNG against libpng at 24 and 200
# megapixels, small files against netpbm, greypaint against pamtopnm, the
# memory over the bare decoders at 24, 200 and 400), one PASS/MISS line each.
#
# It builds what it runs in its own tree (build-compare, Release, without the
# tests) and keeps the pictures in WORK_DIR between runs.
#
# Times: greyscribe from start until its text image is complete (the output
# file holds all height + 1 lines; its window is still open and is then
# killed); greypaint from start until "Concluiu Leitura." is on its output;
# the others until they end. Peak memory: RssAnon + RssShmem summed over all
# processes of the command (see bench/measure.cpp), the largest such sum seen
# until the time was taken; GL and X libraries' own pages included (the 1x1
# rows show them). "net s/MP": seconds a megapixel, for greyscribe and
# greypaint less their 1x1 time.
# With 24 among the sizes: greyscribe --size against identify -format '%w %h'
# on a 24 megapixel JPEG made from the PNG, in turns, 5 x RUNS runs each,
# their outputs checked against each other (--size's bar: at most 2 x
# identify's time); and identify -ping, which reads no pixels either.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
runs=3
build="$repo/build-compare"
work="${TMPDIR:-/tmp}/grey-compare"
sizes="1 6 24"
for arg in "$@"; do
  if [ "$arg" = --large ] || [ "$arg" = --formats ] || [ "$arg" = --small ] || [ "$arg" = --bars ]; then
    rest=()
    for a in "$@"; do [ "$a" = "$arg" ] || rest+=("$a"); done
    exec "$here/compare_${arg#--}.sh" "${rest[@]}"
  fi
done
usage="$0 [--large | --formats | --small | --bars] [-n RUNS] [-B BUILD_DIR] [-w WORK_DIR] [-s \"1 6 24\"]"
# shellcheck source=bench/options.sh
. "$here/options.sh"
bench_options "n:B:w:s:" "$@"

# Debian's ImageMagick by its own path, whatever else PATH may offer.
convert=/usr/bin/convert
identify=/usr/bin/identify
for tool in Xvfb pngtopnm ppmtopgm pnmtoplainpnm pamtopnm "$convert" "$identify" cmake; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

echo "building in $build ..." >&2
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DGREY_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target greyscribe greypaint make_picture soil_load png_load measure redraw_time >/dev/null
greyscribe="$build/converter/greyscribe"
greypaint="$build/loader/greypaint"
measure="$build/bench/measure"

mkdir -p "$work"
# A private X server on a free display; it names the display itself.
# shellcheck source=scripts/xvfb.sh
. "$repo/scripts/xvfb.sh"
cleanup() { stop_private_x; wait 2>/dev/null || true; }
trap cleanup EXIT
XVFB_LOG="$work/xvfb.log"
start_private_x
export TERM=${TERM:-xterm}  # greypaint clears the terminal through "clear"

dims() {
  case $1 in
    1) echo "1224 816" ;;
    6) echo "3000 2000" ;;
    24) echo "6000 4000" ;;
    96) echo "12000 8000" ;;
    200) echo "17320 11547" ;;
    *) echo "unknown size $1 (1, 6, 24, 96 or 200; --large for 400)" >&2; exit 2 ;;
  esac
}

# measure ... >> FILE, one "seconds kib" line a run.
# A short pause first: a run started right after a killed program (its
# window in the X server, its memory) measured up to 40 ms slower.
run() {
  local out=$1
  shift
  sleep 0.3
  "$measure" "$@" >>"$out" || { echo "run failed: $*" >&2; exit 1; }
}

# CPU time the host takes from this machine (a virtual one) while we run:
# threaded work suffers from it more than a one-thread decode does.
steal() { awk '/^cpu / {print $9 + 0}' /proc/stat; }
steal_start=$(steal)
clock_start=$(date +%s.%N)

# The window's own cost: a 1 x 1 picture.
"$build/bench/make_picture" 1 1 "$work/p0.png"
base_s="$work/base.greyscribe"
base_p="$work/base.greypaint"
: >"$base_s"
: >"$base_p"
printf '1 1\n   0\n' >"$work/p0.txt"
for _ in $(seq "$runs"); do
  run "$base_s" --stdout "$work/out0.txt" --until-size 9 -- "$greyscribe" "$work/p0.png"
  run "$base_p" --stdin "$work/p0.txt" --until-text "Concluiu Leitura." -- "$greypaint"
done

for mp in $sizes; do
  read -r w h <<<"$(dims "$mp")"
  png="$work/p$mp.png"
  if [ ! -s "$png" ]; then
    echo "making $png ($w x $h) ..." >&2
    "$build/bench/make_picture" "$w" "$h" "$png"
  fi
  bytes=$(($(printf '%d %d\n' "$w" "$h" | wc -c) + h * (4 * w + 1)))
  ref="$work/p$mp.txt"
  rm -f "$ref"
  for prog in greyscribe greypaint soil libpng netpbm magick pamtopnm; do : >"$work/r$mp.$prog"; done
  echo "running $w x $h, $runs runs ..." >&2
  for r in $(seq "$runs"); do
    run "$work/r$mp.greyscribe" --stdout "$work/out$mp.txt" --until-size "$bytes" -- "$greyscribe" "$png"
    if [ "$r" = 1 ]; then
      mv "$work/out$mp.txt" "$ref"
      # The same numbers as a plain PGM, for pamtopnm.
      { printf 'P2\n%d %d\n255\n' "$w" "$h"; tail -n +2 "$ref"; } >"$work/p$mp.pgm"
    else
      cmp -s "$work/out$mp.txt" "$ref" || { echo "greyscribe's output differs between runs" >&2; exit 1; }
    fi
    run "$work/r$mp.greypaint" --stdin "$ref" --until-text "Concluiu Leitura." -- "$greypaint"
    run "$work/r$mp.soil" -- "$build/bench/soil_load" "$png"
    run "$work/r$mp.libpng" -- "$build/bench/png_load" "$png"
    run "$work/r$mp.netpbm" -- sh -c 'pngtopnm "$1" | ppmtopgm | pnmtoplainpnm > "$2"' sh "$png" "$work/netpbm.pgm"
    run "$work/r$mp.magick" -- "$convert" "$png" -colorspace gray -compress none "$work/magick.pgm"
    run "$work/r$mp.pamtopnm" --stdin "$work/p$mp.pgm" -- pamtopnm
  done
done

# The size alone, from a JPEG's header: ours and identify's, in turns.
if [[ " $sizes " == *" 24 "* ]]; then
  jpg="$work/p24.jpg"
  [ -s "$jpg" ] || "$convert" "$work/p24.png" -quality 90 "$jpg"
  said=$("$greyscribe" --size "$jpg")
  [ "$said" = "$("$identify" -format '%w %h' "$jpg")" ] || { echo "greyscribe --size and identify disagree" >&2; exit 1; }
  [ "$said" = "$(head -n 1 "$work/p24.txt")" ] || { echo "greyscribe --size is not the text image's size line" >&2; exit 1; }
  : >"$work/size.greyscribe"
  : >"$work/size.identify"
  : >"$work/size.ping"
  echo "running greyscribe --size and identify on $jpg, $((5 * runs)) runs each ..." >&2
  for _ in $(seq $((5 * runs))); do
    run "$work/size.greyscribe" -- "$greyscribe" --size "$jpg"
    run "$work/size.identify" -- "$identify" -format '%w %h' "$jpg"
    run "$work/size.ping" -- "$identify" -ping -format '%w %h' "$jpg"
  done
fi

# Median of column $2 of file $1.
median() { sort -g -k"$2","$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'; }

stolen=$(awk -v a="$steal_start" -v b="$(steal)" -v t0="$clock_start" -v t1="$(date +%s.%N)" -v n="$(nproc)" \
  -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.1f", 100 * (b - a) / hz / ((t1 - t0) * n)}')
printf '\n%s, %s runs each, medians; Xvfb %s, %s; %s %% of CPU time stolen by the host\n' \
  "$(date -u +%Y-%m-%d)" "$runs" "$DISPLAY" "$(nproc) cores" "$stolen"
printf '%-10s %-36s %8s %8s %9s  %s\n' picture program "time s" "net s/MP" "peak MiB" "against"
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
printf '%-10s %-36s %8s %8s %9s  %s\n' "1x1" "greyscribe (window, 1x1 picture)" "$(median "$base_s" 1)" "" "$(mib "$(median "$base_s" 2)")" "what the window and GL cost alone"
printf '%-10s %-36s %8s %8s %9s  %s\n' "1x1" "greypaint (window, 1x1 picture)" "$(median "$base_p" 1)" "" "$(mib "$(median "$base_p" 2)")" ""
for mp in $sizes; do
  read -r w h <<<"$(dims "$mp")"
  px=$((w * h))
  declare -A t m
  for prog in greyscribe greypaint soil libpng netpbm magick pamtopnm; do
    t[$prog]=$(median "$work/r$mp.$prog" 1)
    m[$prog]=$(median "$work/r$mp.$prog" 2)
  done
  row() {  # label prog note
    # Seconds a megapixel, less the window's own cost for our two programs.
    local per base=0
    [ "$2" = greyscribe ] && base=$(median "$base_s" 1)
    [ "$2" = greypaint ] && base=$(median "$base_p" 1)
    per=$(awk -v t="${t[$2]}" -v b="$base" -v p="$px" 'BEGIN {printf "%.3f", (t - b) / (p / 1e6)}')
    printf '%-10s %-36s %8.3f %8s %9s  %s\n' "${w}x$h" "$1" "${t[$2]}" "$per" "$(mib "${m[$2]}")" "$3"
  }
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
  # greyscribe's memory above SOIL's own peak, beside what its window costs
  # alone (the 1x1 row); greypaint's limit: the picture + 64 MiB.
  over_s=$(awk -v g="${m[greyscribe]}" -v s="${m[soil]}" 'BEGIN {printf "%+.1f", (g - s) / 1024}')
  lim_p=$(awk -v p="$px" 'BEGIN {printf "%.1f", 3 * p / 1048576 + 64}')
  row "greyscribe (text image complete)" greyscribe \
    "$(ratio "${t[greyscribe]}" "${t[soil]}") x SOIL (<= 1.10), $(ratio "${t[greyscribe]}" "${t[libpng]}") x libpng; netpbm $(ratio "${t[netpbm]}" "${t[greyscribe]}") x slower; memory $over_s MiB over SOIL (the window's own $(mib "$(median "$base_s" 2)"))"
  row "SOIL_load_image alone" soil ""
  row "libpng alone (PNG's first decoder)" libpng ""
  row "pngtopnm | ppmtopgm | pnmtoplainpnm" netpbm ""
  row "convert -colorspace gray -compress none" magick "$(ratio "${t[magick]}" "${t[greyscribe]}") x greyscribe"
  row "greypaint (until Concluiu Leitura.)" greypaint \
    "pamtopnm $(ratio "${t[pamtopnm]}" "${t[greypaint]}") x slower (>= 5); memory limit $lim_p"
  row "pamtopnm (same numbers, plain PGM)" pamtopnm ""
done

if [ -s "$work/size.greyscribe" ]; then
  ts=$(median "$work/size.greyscribe" 1)
  ti=$(median "$work/size.identify" 1)
  tp=$(median "$work/size.ping" 1)
  printf '%-10s %-36s %8.4f %8s %9s  %s\n' "6000x4000" "greyscribe --size (JPEG)" "$ts" "" \
    "$(mib "$(median "$work/size.greyscribe" 2)")" \
    "$(ratio "$ts" "$ti") x identify (<= 2), $(ratio "$ts" "$tp") x identify -ping"
  printf '%-10s %-36s %8.4f %8s %9s  %s\n' "6000x4000" "identify -format '%w %h' (JPEG)" "$ti" "" \
    "$(mib "$(median "$work/size.identify" 2)")" ""
  printf '%-10s %-36s %8.4f %8s %9s  %s\n' "6000x4000" "identify -ping -format '%w %h'" "$tp" "" \
    "$(mib "$(median "$work/size.ping" 2)")" ""
fi

for mp in $sizes; do
  if [ "$mp" = 24 ]; then
    printf '\nOne redraw of the 6000x4000 picture in the converter'"'"'s window:\n'
    "$build/bench/redraw_time" "$work/p24.png" 7
  fi
done
