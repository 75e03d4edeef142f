#!/usr/bin/env bash
# Writes the JPEG 2000 fixture of the answer tests: a 64 x 48 RGB ramp as a
# binary PPM, and the same picture coded losslessly by openjpeg in four
# 32 x 32 tiles. Run from this folder; the tests only read the results.
set -euo pipefail
python3 - <<'PY'
w, h = 64, 48
rows = bytearray()
for y in range(h):
    for x in range(w):
        rows += bytes(((x * 4) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255))
with open("tiles-64x48.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(rows))
PY
opj_compress -i tiles-64x48.ppm -o tiles-64x48.jp2 -t 32,32 > /dev/null
