#!/bin/bash
# The decoders beyond SOIL, side by side with ImageMagick on the same files:
# a 24 megapixel picture made by bench/make_picture, encoded by Debian's own
# tools as WebP, TIFF, HEIC and JPEG XL, then decoded by `greyscribe -n` (the
# whole road: header, helper, decoder, copy, text image to /dev/null) and by
# `convert FILE rgb:/dev/null` (`djxl` for JPEG XL: Debian 12's ImageMagick
# has no JPEG XL coder). Prints the median of RUNS and the ratio.
#
#   bench/compare_formats.sh [-n RUNS] [-B BUILD_DIR] [-w WORK_DIR]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
runs=3
build="$repo/build-compare"
work="${TMPDIR:-/tmp}/grey-compare"
usage="$0 [-n RUNS] [-B BUILD_DIR] [-w WORK_DIR]"
# shellcheck source=bench/options.sh
. "$here/options.sh"
bench_options "n:B:w:" "$@"
convert=/usr/bin/convert
for tool in cwebp pnmtotiff heif-enc cjxl djxl pngtopnm "$convert" cmake; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

echo "building in $build ..." >&2
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DGREY_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target greyscribe greydecode make_picture >/dev/null
greyscribe="$build/converter/greyscribe"

mkdir -p "$work"
png="$work/p24.png"
[ -s "$png" ] || "$build/bench/make_picture" 6000 4000 "$png"
echo "encoding $png ..." >&2
[ -s "$work/p24.webp" ] || cwebp -quiet -q 90 "$png" -o "$work/p24.webp"
[ -s "$work/p24.tiff" ] || pngtopnm "$png" | pnmtotiff -lzw >"$work/p24.tiff" 2>/dev/null
[ -s "$work/p24.heic" ] || heif-enc -q 90 "$png" -o "$work/p24.heic" >/dev/null
[ -s "$work/p24.jxl" ] || cjxl "$png" "$work/p24.jxl" -d 1 >/dev/null 2>&1

# Seconds of one run of the command, from start to end.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

printf '\n%s, 6000 x 4000, %s runs each, medians, %s cores\n' "$(date -u +%Y-%m-%d)" "$runs" "$(nproc)"
printf '%-6s %12s %12s  %s\n' format "greyscribe" "other" "other / greyscribe"
# JPEG XL twice: djxl on every core, and on one as the helper decodes.
for f in webp tiff heic jxl jxl1; do
  file="$work/p24.${f%1}"
  ours=()
  theirs=()
  for _ in $(seq "$runs"); do
    ours+=("$(seconds "$greyscribe" -n "$file")")
    if [ "$f" = jxl ]; then
      theirs+=("$(seconds djxl "$file" "$work/djxl.ppm")")
    elif [ "$f" = jxl1 ]; then
      theirs+=("$(seconds djxl --num_threads=0 "$file" "$work/djxl.ppm")")
    else
      theirs+=("$(seconds "$convert" "$file" rgb:/dev/null)")
    fi
  done
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  other=convert
  [ "$f" = jxl ] && other="djxl, $(nproc) threads"
  [ "$f" = jxl1 ] && other="djxl, one thread"
  printf '%-6s %10.3f s %10.3f s  %.2f (%s)\n' "$f" "$a" "$b" "$(echo "$b / $a" | bc -l)" "$other"
done
