#!/bin/sh
# Makes the seeds of fuzz_ownjpeg: small pictures of ramps and noise, odd
# sizes, written by cjpeg as baseline colour JPEGs at every sampling the
# decoder reads, with and without restart intervals and optimised tables;
# and one with its components numbered from 0 and an Adobe segment.
#   sh fuzz/corpus/make-ownjpeg.sh fuzz/corpus/ownjpeg
set -eu
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 -c "
import random
random.seed(11)
for name, w, h in (('a', 37, 23), ('b', 9, 70), ('c', 1, 1)):
    px = bytes(v for y in range(h) for x in range(w) for v in ((x * 7 + y) % 256, (y * 5 + random.randrange(60)) % 256, (x * y * 3) % 256))
    open('$tmp/%s.ppm' % name, 'wb').write(b'P6 %d %d 255\n' % (w, h) + px)
"
for s in 1x1 2x1 1x2 2x2 4x1 1x4 4x2 2x4 3x1 1x3; do
  cjpeg -quality 75 -sample $s "$tmp/a.ppm" >"$out/a-$s.jpg"
done
cjpeg -quality 90 -sample 2x2,2x1,1x1 "$tmp/a.ppm" >"$out/a-chroma-2x1.jpg"
cjpeg -quality 95 -restart 1 "$tmp/a.ppm" >"$out/a-restart-1.jpg"
cjpeg -quality 50 -restart 1B -sample 2x2 -optimize "$tmp/b.ppm" >"$out/b-restart-1b.jpg"
cjpeg -quality 100 -sample 1x1 "$tmp/b.ppm" >"$out/b-q100.jpg"
cjpeg -quality 90 -sample 2x2 "$tmp/c.ppm" >"$out/c-2x2.jpg"
python3 -c "
d = bytearray(open('$out/a-2x2.jpg', 'rb').read())
sof, sos = d.index(b'\\xff\\xc0'), d.index(b'\\xff\\xda')
for i in range(3):
    d[sof + 10 + 3 * i] = i
    d[sos + 5 + 2 * i] = i
adobe = b'\\xff\\xee\\x00\\x0eAdobe\\x00\\x64\\x00\\x00\\x00\\x00\\x01'
open('$out/a-2x2-from-0-adobe.jpg', 'wb').write(bytes(d[:2]) + adobe + bytes(d[2:]))
"
