#!/bin/bash
# Peak private memory of `greyscribe -n` (it and its helpers together, as
# bench/measure sums them) on large pictures of every format it reads, each
# made from the smooth picture of bench/make_picture by Debian's own
# encoders, against twice the picture plus 256 MiB. The picture is
# width x height x 3 bytes, x 4 with alpha. The text image goes to
# /dev/null and to a file in WORK_DIR; RUNS runs of each, one at a time.
# Prints one line a file: the peaks in MiB, the larger one's
# (peak - 256 MiB) / picture and peak / picture (what the format needs), and
# whether it is within the bound. A file greyscribe refuses gets its reason
# and the peak until it says so.
#
#   bench/memory_formats.sh [-n RUNS] [-B BUILD_DIR] [-w WORK_DIR] [-s "WxH ..."] [FORMAT ...]
#
# FORMATs (the first column, e.g. png-rgba heic) limit the run to those.
# Each file is kept in WORK_DIR and made again only when missing. The
# encoders that cannot make a size (WebP past 16383 a side, ImageMagick's
# PSD and HDR past its resource policy) leave their lines out with a note.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
runs=2
build="$repo/build-memory"
work="${TMPDIR:-/tmp}/grey-memory"
sizes="12000x8000"
usage="$0 [-n RUNS] [-B BUILD_DIR] [-w WORK_DIR] [-s \"WxH ...\"] [FORMAT ...]"
# shellcheck source=bench/options.sh
. "$here/options.sh"
bench_options "n:B:w:s:" "$@"
# bench_options keeps its OPTIND to itself: the formats are what follows
# the options, each of which takes a value.
while [ $# -gt 0 ]; do
  case $1 in
    -[nBws]) shift 2 ;;
    -?*) shift ;;
    *) break ;;
  esac
done
only=" $* "
convert=/usr/bin/convert
for tool in pngtopnm ppmtopgm pnmtopng pngtopam pamdepth pnmdepth ppmtogif ppmtobmp ppmtotga pnmtotiff pamtotiff \
  cjpeg cwebp heif-enc avifenc cjxl opj_compress "$convert" cmake; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

echo "building in $build ..." >&2
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DGREY_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j8 --target greyscribe greydecode make_picture measure >/dev/null
greyscribe="$build/converter/greyscribe"
measure="$build/bench/measure"
mkdir -p "$work"

# format, the decoder the format table gives it, channels of the picture
# (a GIF's is RGBA whatever its palette), file suffix.
formats="
png-rgb     libpng                3 .png
png-rgba    libpng                4 a.png
png-grey    libpng                3 g.png
jpeg        own-JPEG              3 .jpg
jpeg-prog   stb_image             3 p.jpg
jpeg-p444   stb_image             3 p444.jpg
jpeg-grey   stb_image             3 g.jpg
bmp         SOIL                  3 .bmp
tga         SOIL                  3 .tga
psd         SOIL                  3 .psd
gif         giflib                4 .gif
hdr         stb_image             3 .hdr
pnm-255     stb_image             3 .ppm
pnm-65535   netpbm                3 _16.ppm
webp        libwebp               3 .webp
webp-lossl  libwebp               3 l.webp
tiff-rgb    libtiff               3 .tif
tiff-rgba   libtiff               4 a.tif
heic        libheif               3 .heic
avif        libheif               3 .avif
jxl         libjxl                3 .jxl
jxl-lossl   libjxl                3 l.jxl
jp2         openjpeg              3 .jp2
"

# Makes $1 (a base name in $work, without suffix) for format $2, from its
# PNG, PPM and PGM; false where the encoder cannot.
encode() {
  local p=$1 out="$1$3"
  [ -s "$out" ] && return 0
  case $2 in
    png-rgb | pnm-255) return 0 ;;
    png-rgba) pnmtopng -alpha="$p.pgm" "$p.ppm" >"$out" ;;
    png-grey) pnmtopng "$p.pgm" >"$out" ;;
    jpeg) cjpeg -quality 90 "$p.ppm" >"$out" ;;
    jpeg-prog) cjpeg -quality 90 -progressive "$p.ppm" >"$out" ;;
    jpeg-p444) cjpeg -quality 90 -progressive -sample 1x1 "$p.ppm" >"$out" ;;
    jpeg-grey) cjpeg -quality 90 "$p.pgm" >"$out" ;;
    bmp) ppmtobmp "$p.ppm" >"$out" 2>/dev/null ;;
    tga) ppmtotga -rgb "$p.ppm" >"$out" ;;
    # Fewer than 256 colours, so that no quantizer runs on the whole picture.
    gif) pnmdepth 5 "$p.ppm" | ppmtogif >"$out" 2>/dev/null ;;
    psd | hdr) "$convert" "$p.ppm" "$out" ;;
    pnm-65535) pamdepth 65535 "$p.ppm" >"$out" ;;
    webp) cwebp -quiet -q 90 "$p.png" -o "$out" ;;
    webp-lossl) cwebp -quiet -lossless -z 0 "$p.png" -o "$out" ;;
    tiff-rgb) pnmtotiff -lzw "$p.ppm" >"$out" 2>/dev/null ;;
    tiff-rgba) encode "$p" png-rgba a.png && pngtopam -alphapam "${p}a.png" | pamtotiff -lzw >"$out" 2>/dev/null ;;
    heic) heif-enc -q 50 "$p.png" -o "$out" >/dev/null ;;
    avif) avifenc -s 10 -j 4 --min 20 --max 30 "$p.png" "$out" >/dev/null ;;
    jxl) cjxl "$p.png" "$out" -d 1 -e 1 >/dev/null 2>&1 ;;
    jxl-lossl) cjxl "$p.png" "$out" -d 0 -e 1 >/dev/null 2>&1 ;;
    jp2) opj_compress -i "$p.ppm" -o "$out" -r 20 >/dev/null 2>&1 ;;
  esac
}

mib() { echo "scale=1; $1 / 1024" | bc -l; }

printf '\n%s, %s runs each, one at a time, %s cores, load %s\n' "$(date -u +%Y-%m-%d)" "$runs" "$(nproc)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-11s %-10s %-12s %9s  %-19s %-19s %6s %6s  %s\n' format decoder size "picture" "peak, /dev/null" \
  "peak, file" "ratio" "need" "2 x picture + 256 MiB"
for size in $sizes; do
  w=${size%x*}
  h=${size#*x}
  p="$work/p$size"
  [ -s "$p.png" ] || "$build/bench/make_picture" "$w" "$h" "$p.png"
  [ -s "$p.ppm" ] || pngtopnm "$p.png" >"$p.ppm"
  [ -s "$p.pgm" ] || ppmtopgm "$p.ppm" >"$p.pgm"
  while read -r format decoder channels suffix; do
    [ -n "$format" ] || continue
    [ "$only" = "  " ] || [[ "$only" == *" $format "* ]] || continue
    if ! encode "$p" "$format" "$suffix" || [ ! -s "$p$suffix" ]; then
      rm -f "$p$suffix"
      printf '%-11s %-10s %-12s (the encoder cannot make it)\n' "$format" "$decoder" "$size"
      continue
    fi
    picture=$((w * h * channels))  # bytes
    null=()
    file=()
    worst=0
    why=""
    for _ in $(seq "$runs"); do
      for out in /dev/null "$work/text.txt"; do
        if ! line=$("$measure" --stdout "$out" -- "$greyscribe" -n "$p$suffix" 2>"$work/measure.err"); then
          line="- 0"
          # greyscribe's own reason, which measure passes on.
          why=$(grep -m1 '^greyscribe:' "$work/measure.err" || tail -1 "$work/measure.err")
        fi
        kib=${line#* }
        [ "$kib" -le "$worst" ] || worst=$kib
        if [ "$out" = /dev/null ]; then null+=("$(mib "$kib")"); else file+=("$(mib "$kib")"); fi
      done
    done
    rm -f "$work/text.txt"
    if [ -n "$why" ]; then
      # What the refusal cost: the peak until the message on standard output.
      line=$("$measure" --until-text "Error loading" -- "$greyscribe" -n "$p$suffix" 2>/dev/null || echo "- 0")
      printf '%-11s %-10s %-12s failed, %s MiB until then: %s\n' "$format" "$decoder" "$size" \
        "$(mib "${line#* }")" "$why"
      continue
    fi
    ratio=$(echo "scale=2; ($worst * 1024 - 268435456) / $picture" | bc -l)
    need=$(echo "scale=2; $worst * 1024 / $picture" | bc -l)
    within=yes
    [ "$((worst * 1024))" -le "$((2 * picture + 268435456))" ] || within=NO
    printf '%-11s %-10s %-12s %7.1f M  %-19s %-19s %6s %6s  %s\n' "$format" "$decoder" "$size" \
      "$(echo "$picture / 1048576" | bc -l)" "$(IFS=/; echo "${null[*]}")" "$(IFS=/; echo "${file[*]}")" \
      "$ratio" "$need" "$within"
  done <<<"$formats"
done
