#!/bin/sh
# Makes the seeds of fuzz_jpegpixels: a 61 x 47 picture of ramps and noise,
# written by cjpeg as progressive JPEGs at each sampling and as grey ones.
# Only these: on the baseline colour ones and those with restart intervals
# the fallback's pixels are not SOIL's, which a replay would stop at.
#   sh fuzz/corpus/make-jpegpixels.sh fuzz/corpus/jpegpixels
set -eu
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 -c "
import random
random.seed(7)
w, h = 61, 47
px = bytes(v for y in range(h) for x in range(w) for v in ((x * 4 + y) % 256, (y * 5 + random.randrange(40)) % 256, (x * y) % 256))
open('$tmp/src.ppm', 'wb').write(b'P6 %d %d 255\n' % (w, h) + px)
"
for q in 50 90; do
  for s in 1x1 2x1 2x2; do cjpeg -quality $q -sample $s -progressive "$tmp/src.ppm" >"$out/progressive-$q-$s.jpg"; done
  cjpeg -quality $q -grayscale "$tmp/src.ppm" >"$out/grey-$q.jpg"
  cjpeg -quality $q -grayscale -progressive "$tmp/src.ppm" >"$out/grey-progressive-$q.jpg"
done
