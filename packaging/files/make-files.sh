#!/bin/sh
# Remakes the pictures the package test decodes with the installed programs:
# one 6 x 4 picture (primaries, greys and a skin tone, no two pixels alike
# in a row) as PNG, and losslessly as JPEG XL and HEIC, and their text
# images, worked out here by the grey-level rule of greyscribe(1) from the
# pixels written (picture.txt, for the PNG and the JPEG XL file) and from the
# HEIC file as heif-convert decodes it (picture-heic.txt). Run on Debian 12
# with libjxl-tools, libheif-examples and netpbm installed; the files are
# committed, the tests never run this.
set -eu
cd "$(dirname "$0")"
python3 - <<'PY'
import struct, zlib
rows = [
    [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (255, 0, 255)],
    [(0, 0, 0), (51, 51, 51), (102, 102, 102), (153, 153, 153), (204, 204, 204), (255, 255, 255)],
    [(224, 172, 105), (30, 60, 90), (200, 100, 50), (10, 200, 120), (128, 128, 128), (90, 30, 160)],
    [(1, 2, 3), (250, 240, 230), (70, 130, 180), (140, 70, 20), (255, 128, 0), (0, 100, 0)],
]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 6, 4, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
open("picture.png", "wb").write(png)
PY
cjxl --quiet -d 0 -e 7 picture.png picture.jxl
# The encoder rounds a few samples by one even so: the HEIC file has its own
# text image.
heif-enc -L -p chroma=444 --matrix_coefficients=0 -o picture.heic picture.png >/dev/null

# text IMAGE.ppm: the text image of a binary PPM, rows as greyscribe writes them.
text() {
  python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
fields = data.split(maxsplit=4)
assert fields[0] == b"P6" and fields[3] == b"255"
w, h, px = int(fields[1]), int(fields[2]), fields[4]
print(w, h)
for y in range(h):
    row = px[3 * w * y: 3 * w * (y + 1)]
    print("".join("%4d" % int(0.3 * row[i] + 0.59 * row[i + 1] + 0.11 * row[i + 2]) for i in range(0, 3 * w, 3)))
PY
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pngtopnm picture.png >"$tmp/png.ppm"
text "$tmp/png.ppm" >picture.txt
heif-convert picture.heic "$tmp/heic.png" >/dev/null
pngtopnm "$tmp/heic.png" >"$tmp/heic.ppm"
text "$tmp/heic.ppm" >picture-heic.txt
