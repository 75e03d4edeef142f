#!/bin/bash
# Every bar greyscribe's and greypaint's speed and memory are held to, in one
# run (bench/compare.sh --bars runs this), one line a bar: the figure, the
# bar, PASS or MISS, and the load average when its rounds began.
#
#   bench/compare_bars.sh [--quick] [-n RUNS] [-r SETS] [-B BUILD_DIR] [-w WORK_DIR]
#
# A time figure is the median of SETS ratios (3), each the ratio of the
# median times of one set of RUNS rounds (5) in which the commands take
# turns. A memory figure is greyscribe's peak private memory with its helper
# (RssAnon + RssShmem over the processes, bench/measure.cpp) less the bare
# decoder's own, medians of all their rounds. greyscribe and greypaint run
# with -n (no window, no X server); greyscribe's text goes to a file in
# WORK_DIR, on disk.
#   JPEG, 24 MP at quality 90 (cjpeg, from the smooth picture): greyscribe
#     <= 1.25 x libjpeg-turbo's tjDecompress2 to RGB (bench/tj_load); the
#     same on two cores (taskset -c TWO_CORES, default 0,1), for information.
#   PNG at 24 and 200 MP: greyscribe <= 1.0 x the bare libpng decode
#     (bench/png_load); at 400 MP for information.
#   Small PNGs, one process each: greyscribe <= 1.0 x netpbm's chain through
#     a shell (bench/compare_small.sh, run SETS times with -n RUNS).
#   greypaint reading the 24 MP text >= 10 x faster than pamtopnm reading the
#     same numbers as a plain PGM.
#   Memory at 24, 200 and 400 MP, PNG and JPEG: greyscribe <= 16 MiB over the
#     bare decoder's peak: libpng's for a PNG; for a JPEG the decoder
#     greyscribe reads it with, SOIL (bench/soil_load) where SOIL reads the
#     file, the fallback (bench/fallback_load) where it refuses it.
# --quick puts 1, 3 and 6 MP in place of 24, 200 and 400, to try the script.
#
# Pictures are made in WORK_DIR by bench/make_picture (the JPEGs from them by
# cjpeg). The 200 and 400 MP files this script makes are deleted once their
# size is done (1.2 GB of pixels, 0.3 GB of PNG and 1.6 GB of text at 400 MP);
# the others are kept for the next run. The report is also left in
# WORK_DIR/bars-report.txt.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
runs=5
sets=3
build="$repo/build-compare"
work="${TMPDIR:-/tmp}/grey-compare"
quick=0
args=()
for a in "$@"; do
  if [ "$a" = --quick ]; then quick=1; else args+=("$a"); fi
done
usage="$0 [--quick] [-n RUNS] [-r SETS] [-B BUILD_DIR] [-w WORK_DIR]"
# shellcheck source=bench/options.sh
. "$here/options.sh"
bench_options "n:r:B:w:" "${args[@]}"
[ "$sets" -ge 1 ] || { echo "sets must be at least 1" >&2; exit 2; }
two=${TWO_CORES:-0,1}
if [ "$quick" = 1 ]; then small=1 middle=3 large=6; else small=24 middle=200 large=400; fi

for tool in cjpeg pngtopnm ppmtopgm pnmtoplainpnm pamtopnm taskset cmake; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

echo "building in $build ..." >&2
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DGREY_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --parallel 4 --target greyscribe greydecode greypaint make_picture measure \
  png_load tj_load soil_load fallback_load >/dev/null
greyscribe="$build/converter/greyscribe"
greypaint="$build/loader/greypaint"
measure="$build/bench/measure"
bench="$build/bench"

dims() {
  case $1 in
    1) echo "1224 816" ;;
    3) echo "2000 1500" ;;
    6) echo "3000 2000" ;;
    24) echo "6000 4000" ;;
    200) echo "17320 11547" ;;
    400) echo "24495 16330" ;;
  esac
}

dir="$work/bars"
mkdir -p "$dir"
report="$work/bars-report.txt"
: >"$report"
out="$dir/out.txt"  # greyscribe's text, on disk

# one NAME FILE: one measured run of NAME on the current picture ($png, $jpg,
# $txt, $pgm), its "seconds kib" line appended to FILE.
one() {
  case $1 in
    greyscribe-png) "$measure" --stdout "$out" -- "$greyscribe" -n "$png" ;;
    greyscribe-jpg) "$measure" --stdout "$out" -- "$greyscribe" -n "$jpg" ;;
    greyscribe-jpg-2) "$measure" --stdout "$out" -- taskset -c "$two" "$greyscribe" -n "$jpg" ;;
    libpng) "$measure" -- "$bench/png_load" "$png" ;;
    tj) "$measure" -- "$bench/tj_load" "$jpg" ;;
    tj-2) "$measure" -- taskset -c "$two" "$bench/tj_load" "$jpg" ;;
    SOIL) "$measure" -- "$bench/soil_load" "$jpg" ;;
    fallback) "$measure" -- "$bench/fallback_load" "$jpg" ;;
    greypaint) "$measure" --stdin "$txt" -- "$greypaint" -n ;;
    pamtopnm) "$measure" --stdin "$pgm" -- pamtopnm ;;
    *) echo "no bare decoder reads $jpg" >&2; return 1 ;;
  esac >>"$2"
}

# rounds KEY NAME...: SETS sets of RUNS rounds, the NAMEs in turn in each
# round, into $dir/KEY.SET.NAME; the load average at the start in KEY.load.
# greyscribe's text must have its full size after each of its runs. A run
# that fails ends the rounds of KEY, the reason kept in KEY.failed for its
# lines, and the other sizes go on.
rounds() {
  local key=$1 s r n why
  shift
  rm -f "$dir/$key".*
  cut -d' ' -f1 /proc/loadavg >"$dir/$key.load"
  echo "running $key: $*, $sets x $runs rounds ..." >&2
  for s in $(seq "$sets"); do
    for n in "$@"; do : >"$dir/$key.$s.$n"; done
    for r in $(seq "$runs"); do
      for n in "$@"; do
        why=
        if ! one "$n" "$dir/$key.$s.$n" 2>"$dir/$key.err"; then
          why="$n failed: $(tail -n 2 "$dir/$key.err" | tr '\n' ' ')"
        elif [[ $n = greyscribe-* ]] && [ "$(stat -c %s "$out")" != "$bytes" ]; then
          why="greyscribe's text has $(stat -c %s "$out") bytes, not $bytes"
        fi
        if [ -n "$why" ]; then
          echo "$why" | tee "$dir/$key.failed" >&2
          return 0
        fi
      done
    done
  done
}

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# The set ratios of A's median time over B's, in order: KEY A B.
set_ratios() {
  local s a b
  for s in $(seq "$sets"); do
    a=$(cut -d' ' -f1 "$dir/$1.$s.$2" | median)
    b=$(cut -d' ' -f1 "$dir/$1.$s.$3" | median)
    awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f\n", a / b}'
  done
}
# The median time (s) or peak (KiB) of NAME over all sets: KEY NAME COLUMN.
overall() { cat "$dir/$1".*."$2" | cut -d' ' -f"$3" | median; }

# line WHAT FIGURE OP BAR UNIT NOTE: one bar's line. OP is <=, >= or "-"
# (a figure given for information, without a bar). FIGURE "failed": a MISS.
line() {
  local verdict=info bar=-
  if [ "$2" = failed ]; then
    verdict=MISS
    [ "$3" = - ] || bar="$3 $4$5"
    set -- "$1" failed "$3" "$4" "" "$6"
  elif [ "$3" != - ]; then
    verdict=$(awk -v f="$2" -v b="$4" -v op="$3" 'BEGIN {ok = op == "<=" ? f + 0 <= b + 0 : f + 0 >= b + 0; print ok ? "PASS" : "MISS"}')
    bar="$3 $4$5"
  fi
  printf '%-62s %10s  %-11s %-4s  %s\n' "$1" "$2$5" "$bar" "$verdict" "$6" | tee -a "$report"
}
# failed_line WHAT KEY OP BAR UNIT: the line of a bar whose rounds failed;
# false when they did not.
failed_line() {
  [ -s "$dir/$2.failed" ] || return 1
  line "$1" failed "$3" "$4" "$5" "$(cat "$dir/$2.failed")"
}
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
# time_line WHAT KEY A B OP BAR: A's time over B's.
time_line() {
  local r
  failed_line "$1" "$2" "$5" "$6" " x" && return
  r=$(set_ratios "$2" "$3" "$4")
  line "$1" "$(printf '%.2f' "$(echo "$r" | median)")" "$5" "$6" " x" \
    "sets $(echo "$r" | tr '\n' ' ')| $(overall "$2" "$3" 1) s / $(overall "$2" "$4" 1) s | load $(cat "$dir/$2.load")"
}
# memory_line WHAT KEY GREYSCRIBE BARE MP: greyscribe's peak over BARE's,
# with the RGB picture's own size beside them.
memory_line() {
  local g b
  failed_line "$1" "$2" "<=" 16 " MiB" && return
  g=$(overall "$2" "$3" 2)
  b=$(overall "$2" "$4" 2)
  line "$1" "$(awk -v g="$g" -v b="$b" 'BEGIN {printf "%+.1f", (g - b) / 1024}')" "<=" 16 " MiB" \
    "peaks $(mib "$g") / $(mib "$b") MiB, the picture $(mib $((3 * ${pixels[$5]} / 1024))) MiB | load $(cat "$dir/$2.load")"
}

# small_line WHAT: the small files' figure, from bench/compare_small.sh's
# ratio line of each set.
small_line() {
  local r
  failed_line "$1" files "<=" 1.0 " x" && return
  r=$(for s in $(seq "$sets"); do sed -n 's/^greyscribe -n over the netpbm chain: \([0-9.]*\) x$/\1/p' "$dir/files.$s"; done)
  line "$1" "$(printf '%.2f' "$(echo "$r" | median)")" "<=" 1.0 " x" \
    "sets $(echo "$r" | tr '\n' ' ')| $(sed -n 's/^greyscribe  *\([0-9.]*\) ms$/\1/p' "$dir/files.1") ms / $(sed -n 's/^netpbm  *\([0-9.]*\) ms$/\1/p' "$dir/files.1") ms a file (set 1) | load $(cat "$dir/files.load")"
}

# picture MP: sets w, h, bytes (the text's size), png and jpg, making the
# files that are missing; those made are listed in $made.
picture() {
  read -r w h <<<"$(dims "$1")"
  bytes=$(($(printf '%d %d\n' "$w" "$h" | wc -c) + h * (4 * w + 1)))
  png="$work/p$1.png"
  jpg="$work/p$1.q90.jpg"
  made=()
  if [ ! -s "$png" ]; then
    echo "making $png ($w x $h) ..." >&2
    "$bench/make_picture" "$w" "$h" "$png"
    made+=("$png")
  fi
  if [ ! -s "$jpg" ]; then
    echo "making $jpg ..." >&2
    pngtopnm "$png" | cjpeg -quality 90 -outfile "$jpg"
    made+=("$jpg")
  fi
}

# The decoder greyscribe reads the JPEG with, run once bare (which also
# brings the file into the page cache): SOIL where it reads it.
jpeg_decoder() {
  if "$bench/soil_load" "$jpg" 2>/dev/null; then echo SOIL
  elif "$bench/fallback_load" "$jpg" 2>/dev/null; then echo fallback
  else echo none
  fi
}

declare -A label pixels bare  # by size: the picture's WxH and pixels, the JPEG's bare decoder
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
clock_start=$(date -u '+%Y-%m-%d %H:%M')

# 24 MP: PNG, JPEG (all cores and two), greypaint.
picture "$small"
label[$small]="${w}x$h" pixels[$small]=$((w * h))
rounds "png$small" greyscribe-png libpng
txt="$dir/p$small.txt"
pgm="$dir/p$small.pgm"
cp "$out" "$txt"
{ printf 'P2\n%d %d\n255\n' "$w" "$h"; tail -n +2 "$txt"; } >"$pgm"
jd=$(jpeg_decoder)
bare[$small]=$jd
rounds "jpg$small" greyscribe-jpg tj "$jd"
rounds "two$small" greyscribe-jpg-2 tj-2
rounds "paint$small" greypaint pamtopnm
rm -f "$pgm" "$txt"

# Small files.
echo "running the small files, $sets x bench/compare_small.sh -n $runs ..." >&2
rm -f "$dir"/files.*
cut -d' ' -f1 /proc/loadavg >"$dir/files.load"
for s in $(seq "$sets"); do
  "$here/compare_small.sh" -n "$runs" -B "$build" -w "$work" >"$dir/files.$s" ||
    echo "bench/compare_small.sh failed" >"$dir/files.failed"
done

# The large sizes one at a time, their files deleted after.
for mp in "$middle" "$large"; do
  picture "$mp"
  label[$mp]="${w}x$h" pixels[$mp]=$((w * h))
  rounds "png$mp" greyscribe-png libpng
  jd=$(jpeg_decoder)
  bare[$mp]=$jd
  rounds "jpg$mp" greyscribe-jpg "$jd"
  rm -f "$out" "${made[@]}"
done
rm -f "$out"

{
  printf '\n%s UTC, %s cores, %s sets of %s rounds (medians); load average %s at the start, %s at the end\n' \
    "$clock_start" "$(nproc)" "$sets" "$runs" "$load_start" "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf 'bench/compare.sh --bars%s -n %s -r %s\n\n' "$([ "$quick" = 1 ] && echo ' --quick')" "$runs" "$sets"
  printf '%-62s %10s  %-11s %-4s  %s\n' "bar" "figure" "bar" "" "sets, medians, load"
} | tee -a "$report"
time_line "JPEG ${label[$small]} q90: greyscribe -n / tjDecompress2" "jpg$small" greyscribe-jpg tj "<=" 1.25
time_line "JPEG ${label[$small]} q90, cores $two: greyscribe -n / tjDecompress2" "two$small" greyscribe-jpg-2 tj-2 - ""
time_line "PNG ${label[$small]}: greyscribe -n / libpng" "png$small" greyscribe-png libpng "<=" 1.0
time_line "PNG ${label[$middle]}: greyscribe -n / libpng" "png$middle" greyscribe-png libpng "<=" 1.0
time_line "PNG ${label[$large]}: greyscribe -n / libpng" "png$large" greyscribe-png libpng - ""
small_line "small PNGs, a file: greyscribe -n / netpbm's chain"
time_line "text ${label[$small]}: pamtopnm / greypaint -n" "paint$small" pamtopnm greypaint ">=" 10
for mp in "$small" "$middle" "$large"; do
  memory_line "memory PNG ${label[$mp]}: greyscribe + helper - libpng" "png$mp" greyscribe-png libpng "$mp"
  memory_line "memory JPEG ${label[$mp]}: greyscribe + helper - ${bare[$mp]}" "jpg$mp" greyscribe-jpg "${bare[$mp]}" "$mp"
done
printf '\n(report kept in %s)\n' "$report"
