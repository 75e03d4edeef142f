#!/bin/bash
# Small files one process each, as a script converting a folder runs them:
# greyscribe -n against netpbm's `pngtopnm | ppmtopgm | pnmtoplainpnm` started
# through a shell, on smooth PNGs of 16 to 256 pixels a side made by
# bench/make_picture, interleaved round by round. Prints the median time a
# file of RUNS rounds, the ratio, and the load of the machine.
#
#   bench/compare_small.sh [-n RUNS] [-B BUILD_DIR] [-w WORK_DIR] [-s FILES_PER_SIZE]
#
# GREYSCRIBE_BEFORE=PROGRAM adds another greyscribe (an earlier build) to
# the same rounds, as "before".
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
runs=5
build="$repo/build-compare"
work="${TMPDIR:-/tmp}/grey-compare"
sizes=40
usage="$0 [-n RUNS] [-B BUILD_DIR] [-w WORK_DIR] [-s FILES_PER_SIZE]"
# shellcheck source=bench/options.sh
. "$here/options.sh"
bench_options "n:B:w:s:" "$@"
per_size=$sizes
for tool in pngtopnm ppmtopgm pnmtoplainpnm cmake; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

echo "building in $build ..." >&2
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DGREY_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --parallel 4 --target greyscribe greydecode make_picture >/dev/null
greyscribe="$build/converter/greyscribe"

mkdir -p "$work/small"
files=()
for side in 16 32 64 128 256; do
  f="$work/small/smooth-$side.png"
  [ -s "$f" ] || "$build/bench/make_picture" "$side" "$side" "$f"
  for ((i = 0; i < per_size; i++)); do files+=("$f"); done
done

# now_ns: the monotonic clock.
now_ns() { date +%s%N; }
# run_all KIND: every file once, one process (chain) each; prints ns taken.
run_all() {
  local start end f
  start=$(now_ns)
  case $1 in
    greyscribe) for f in "${files[@]}"; do "$greyscribe" -n "$f" >/dev/null; done ;;
    netpbm) for f in "${files[@]}"; do sh -c 'pngtopnm "$1" | ppmtopgm | pnmtoplainpnm' sh "$f" >/dev/null 2>&1; done ;;
    before) for f in "${files[@]}"; do "$GREYSCRIBE_BEFORE" -n "$f" >/dev/null; done ;;
    true) for f in "${files[@]}"; do /bin/true "$f"; done ;;
  esac
  end=$(now_ns)
  echo $((end - start))
}

load_before=$(cut -d" " -f1-3 /proc/loadavg)
declare -A times
kinds="greyscribe netpbm true"
[ -z "${GREYSCRIBE_BEFORE:-}" ] || kinds="greyscribe before netpbm true"
for ((r = 0; r < runs; r++)); do
  for k in $kinds; do times[$k]+="$(run_all "$k") "; done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
n=${#files[@]}
echo "small PNGs (16, 32, 64, 128, 256 px a side, $per_size each): $n files a round, $runs rounds, median ms a file"
echo "load average before and after: $load_before / $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for k in $kinds; do
  m=$(echo "${times[$k]}" | median)
  awk -v k="$k" -v m="$m" -v n="$n" 'BEGIN {printf "%-34s %8.3f ms\n", k, m / n / 1e6}'
  eval "med_$k=$m"
done
awk -v g="$med_greyscribe" -v p="$med_netpbm" 'BEGIN {printf "greyscribe -n over the netpbm chain: %.2f x\n", g / p}'
[ -z "${GREYSCRIBE_BEFORE:-}" ] ||
  awk -v g="$med_before" -v p="$med_netpbm" 'BEGIN {printf "before over the netpbm chain: %.2f x\n", g / p}'
