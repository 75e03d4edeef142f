#!/usr/bin/env bash
# Makes the fixtures of tests/fidelity with Debian's encoders, and beside
# each the reference decoder's picture of it (NAME.ref.pam, or .ref.ppm /
# .ref.pgm as the tool writes it). Run from anywhere; writes into this
# folder. Needs: python3 with python3-pil, imagemagick, libtiff-tools,
# netpbm, libjxl-tools, libopenjp2-tools, libjpeg-turbo-progs, libavif-bin.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
IM=/usr/bin/convert-im6.q16
PY=/usr/bin/python3

# The source pictures: 7 x 5 (odd, so that turns and subsampling show),
# samples that step unevenly through the range; at 16 bits, low bytes that
# round up where the high byte does not.
"$PY" - "$tmp" <<'PYEOF'
import sys
out = sys.argv[1]
w, h = 7, 5
def sample(x, y, k):
    return (x * 9173 + y * 6211 + k * 2749 + x * y * 131) % 65536
def pam(name, c, deep, f=sample):
    tt = {1: 'GRAYSCALE', 2: 'GRAYSCALE_ALPHA', 3: 'RGB', 4: 'RGB_ALPHA'}[c]
    b = bytearray(f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {c}\nMAXVAL {65535 if deep else 255}\nTUPLTYPE {tt}\nENDHDR\n".encode())
    for y in range(h):
        for x in range(w):
            for k in range(c):
                v = f(x, y, k)
                b += v.to_bytes(2, 'big') if deep else bytes([v >> 8])
    open(f"{out}/{name}", 'wb').write(b)
pam('rgb8.pam', 3, False)
pam('rgb16.pam', 3, True)
pam('grey16.pam', 1, True)
# Alpha 0 on one pixel, 255 on another, the rest between.
def alpha(x, y, k):
    if k < 3:
        return sample(x, y, k)
    return [0, 65535, 32768, 8192, 50000][(x + 2 * y) % 5]
pam('rgba16.pam', 4, True, alpha)
pam('rgba8.pam', 4, False, alpha)
PYEOF
pamtopnm "$tmp/rgb8.pam" > "$tmp/rgb8.ppm"
pamtopnm "$tmp/rgb16.pam" > "$tmp/rgb16.ppm"
pamtopnm "$tmp/grey16.pam" > "$tmp/grey16.pgm"
pnmtopng "$tmp/rgb8.ppm" > "$tmp/rgb8.png"
pnmtopng "$tmp/rgb16.ppm" > "$tmp/rgb16.png"
pamrgbatopng "$tmp/rgba8.pam" > "$tmp/rgba8.png" 2>/dev/null || "$IM" "$tmp/rgba8.pam" "$tmp/rgba8.png"

# TIFF: each orientation, against ImageMagick's -auto-orient.
for o in 1 2 3 4 5 6 7 8; do
  "$IM" "$tmp/rgb8.ppm" -compress none "tiff-orientation-$o.tif"
  tiffset -s 274 "$o" "tiff-orientation-$o.tif"
  "$IM" "tiff-orientation-$o.tif" -auto-orient "tiff-orientation-$o.ref.ppm"
done

# TIFF at 16 bits: grey, RGB, RGB with unassociated alpha, RGB in separate
# tiled planes (the same samples as the RGB one: tifftopnm reads no tiles
# at 16 bits), against tifftopnm's 16-bit samples; CMYK, against
# ImageMagick's 16-bit RGB (tifftopnm's is black here).
"$IM" "$tmp/grey16.pgm" -depth 16 -compress zip tiff-grey-16.tif
"$IM" "$tmp/rgb16.ppm" -depth 16 -compress zip tiff-rgb-16.tif
"$IM" "$tmp/rgb16.ppm" -depth 16 -compress lzw -interlace plane -define tiff:tile-geometry=16x16 tiff-rgb-16-separate-tiles.tif
"$IM" "$tmp/rgba16.pam" -depth 16 -compress lzw tiff-rgba-16.tif
"$IM" "$tmp/rgb16.ppm" -colorspace CMYK -depth 16 -compress zip tiff-cmyk-16.tif
for f in tiff-grey-16 tiff-rgb-16 tiff-rgba-16; do
  tifftopnm -byrow -quiet "$f.tif" > "$f.ref.pam"
done
"$IM" tiff-cmyk-16.tif -colorspace sRGB -depth 16 tiff-cmyk-16.ref.ppm
rm -f tiff-cmyk-16.ref.pam

# TIFF with alpha: associated (premultiplied samples written by Pillow, then
# said to be premultiplied with tiffset) and unassociated; the samples the
# files store beside them, ImageMagick's reading as the reference.
"$PY" - "$tmp/rgba8.pam" <<'PYEOF'
import sys
from PIL import Image
raw = open(sys.argv[1], 'rb').read()
body = raw[raw.index(b'ENDHDR\n') + 7:]
w, h = 7, 5
stored = bytearray(body)
for i in range(0, len(stored), 4):
    a = stored[i + 3]
    for k in range(3):
        stored[i + k] = (stored[i + k] * a + 127) // 255
Image.frombytes('RGBA', (w, h), bytes(stored)).save('tiff-alpha-associated.tif')
Image.frombytes('RGBA', (w, h), body).save('tiff-alpha-unassociated.tif')
head = f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n".encode()
open('tiff-alpha-associated.stored.pam', 'wb').write(head + bytes(stored))
open('tiff-alpha-unassociated.stored.pam', 'wb').write(head + body)
PYEOF
tiffset -s 338 1 1 tiff-alpha-associated.tif
for f in tiff-alpha-associated tiff-alpha-unassociated; do
  "$IM" "$f.tif" -depth 8 "pam:$f.ref.pam"
done

# JPEG XL and JPEG 2000 at 16 bits, and PNM at maxval 65535 (its own
# samples are the reference).
cjxl -q 100 "$tmp/rgb16.png" jxl-16.jxl >/dev/null 2>&1
djxl jxl-16.jxl jxl-16.ref.ppm >/dev/null 2>&1
opj_compress -n 3 -i "$tmp/rgb16.ppm" -o jp2-16.jp2 >/dev/null
opj_decompress -i jp2-16.jp2 -o jp2-16.ref.ppm >/dev/null
cp "$tmp/rgb16.ppm" pnm-16.ppm
cp pnm-16.ppm pnm-16.ref.ppm

# JPEG 2000 with every component subsampled 2 x 2, against -upsample.
opj_compress -i "$tmp/rgb8.ppm" -o jp2-subsampled.jp2 -s 2,2 -n 1 >/dev/null
opj_decompress -upsample -i jp2-subsampled.jp2 -o jp2-subsampled.ref.ppm >/dev/null

# Arithmetic-coded JPEG: baseline, progressive, grey, with restarts; djpeg.
cjpeg -arithmetic -quality 90 "$tmp/rgb8.ppm" > jpeg-arithmetic.jpg
cjpeg -arithmetic -progressive -quality 90 "$tmp/rgb8.ppm" > jpeg-arithmetic-progressive.jpg
cjpeg -arithmetic -grayscale -quality 90 "$tmp/rgb8.ppm" > jpeg-arithmetic-grey.jpg
cjpeg -arithmetic -restart 1 -sample 2x2 -quality 80 "$tmp/rgb8.ppm" > jpeg-arithmetic-restart.jpg
for f in jpeg-arithmetic jpeg-arithmetic-progressive jpeg-arithmetic-grey jpeg-arithmetic-restart; do
  djpeg -pnm "$f.jpg" > "$f.ref.pam"
done

# AVIF, lossless, mirrored and turned: the source itself is the reference
# (the tests turn it); and at 10 bits against avifdec's 8-bit output.
avifenc -s 10 -l --imir 0 "$tmp/rgb8.png" avif-imir-0.avif >/dev/null
avifenc -s 10 -l --imir 1 "$tmp/rgb8.png" avif-imir-1.avif >/dev/null
avifenc -s 10 -l --irot 1 --imir 0 "$tmp/rgb8.png" avif-irot-1-imir-0.avif >/dev/null
avifenc -s 10 -l --irot 3 --imir 1 "$tmp/rgba8.png" avif-irot-3-imir-1-alpha.avif >/dev/null
cp "$tmp/rgb8.ppm" avif-source.ppm
cp "$tmp/rgba8.pam" avif-source-alpha.pam
avifenc -s 10 -l -d 10 "$tmp/rgb16.png" avif-10-bit.avif >/dev/null
avifdec -d 8 avif-10-bit.avif "$tmp/avif10.png" >/dev/null
pngtopam "$tmp/avif10.png" > avif-10-bit.ref.pam

# A BMP with 8-bit run lengths, which no decoder here reads: refused as such.
"$IM" "$tmp/rgb8.ppm" -colors 16 -type Palette -compress RLE bmp3:bmp-rle8.bmp
