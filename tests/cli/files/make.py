#!/usr/bin/env python3
# Remakes the committed pictures of the command-line tests:
#   slow-decode.png  a 12000 x 12000 black grey PNG, 140 KB of file that
#                    takes a decoder a good part of a second to inflate
#                    (144 MB of rows), so that a test can interrupt a load
#                    while the helper is still decoding.
import struct
import zlib


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


side = 12000
rows = (b"\0" * (side + 1)) * side
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
with open("slow-decode.png", "wb") as f:
    f.write(png)
