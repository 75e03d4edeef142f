#!/usr/bin/env python3
# Remakes the committed pictures of the command-line tests:
#   slow-decode.png  a 12000 x 12000 black grey PNG, 140 KB of file that
#                    takes a decoder a good part of a second to inflate
#                    (144 MB of rows), so that a test can interrupt a load
#                    while the helper is still decoding.
#   damaged-rows.png  a 64 x 48 grey PNG whose one IDAT holds 64 bytes that
#                    are no deflate stream: its header is sound, every
#                    decoder refuses its rows.
#   texture.dds      a 6 x 4 uncompressed 24-bit DDS texture, a format whose
#                    size the header step does not read.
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

png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 48, 8, 0, 0, 0, 0))
       + chunk(b"IDAT", b"\xab" * 64) + chunk(b"IEND", b""))
with open("damaged-rows.png", "wb") as f:
    f.write(png)

w, h = 6, 4
caps, height, width, pixelformat = 0x1, 0x2, 0x4, 0x1000
header = struct.pack("<4sIIIIIII44x", b"DDS ", 124, caps | height | width | pixelformat, h, w, w * 3, 0, 0)
header += struct.pack("<IIIIIIII", 32, 0x40, 0, 24, 0xFF0000, 0x00FF00, 0x0000FF, 0)
header += struct.pack("<IIII4x", 0x1000, 0, 0, 0)
pixels = bytes((x * 40 + y * 7 + c * 60) & 0xFF for y in range(h) for x in range(w) for c in range(3))
with open("texture.dds", "wb") as f:
    f.write(header + pixels)
