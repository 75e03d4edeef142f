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
#   streamed-rgb.png, streamed-grey.png, streamed-grey-alpha-adam7.png
#                    pictures of many rows whose samples follow the formulas
#                    below (the tests compute the same), in IDAT chunks of
#                    8 KiB: RGB, grey, and interlaced grey with alpha.
#   damaged-last-idat.png  streamed-rgb.png with the body of its last IDAT
#                    chunk spoilt (its CRC made right again): the rows before
#                    it decode, the last ones cannot.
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


def sample(x, y, c):
    """The formulas of the streamed pictures, channel c of pixel (x, y)."""
    if c == 0:
        return (x + 2 * y) & 0xFF
    if c == 1:
        return (3 * x + y) & 0xFF
    if c == 2:
        return ((x * y) >> 5) & 0xFF
    return (x ^ y) & 0xFF


def grey(x, y):
    return (x * 7 + y * 3 + ((x * y) >> 6)) & 0xFF


def sub_filtered(pixels, bpp):
    """One row with the Sub filter: each byte less the byte one pixel left."""
    out = bytearray([1])
    for i, v in enumerate(pixels):
        out.append((v - (pixels[i - bpp] if i >= bpp else 0)) & 0xFF)
    return bytes(out)


def png_of(width, height, colour, channels, pixel, interlace=0):
    if interlace == 0:
        passes = [(0, 0, 1, 1)]
    else:
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    raw = bytearray()
    for x0, y0, dx, dy in passes:
        if x0 >= width:
            continue
        for y in range(y0, height, dy):
            row = []
            for x in range(x0, width, dx):
                row.extend(pixel(x, y))
            raw += sub_filtered(row, channels)
    data = zlib.compress(bytes(raw), 9)
    idats = b"".join(chunk(b"IDAT", data[i:i + 8192]) for i in range(0, len(data), 8192))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, interlace))
            + idats + chunk(b"IEND", b""))


rgb = png_of(1200, 900, 2, 3, lambda x, y: (sample(x, y, 0), sample(x, y, 1), sample(x, y, 2)))
with open("streamed-rgb.png", "wb") as f:
    f.write(rgb)
with open("streamed-grey.png", "wb") as f:
    f.write(png_of(1000, 700, 0, 1, lambda x, y: (grey(x, y),)))
with open("streamed-grey-alpha-adam7.png", "wb") as f:
    f.write(png_of(500, 300, 4, 2, lambda x, y: (grey(x, y), sample(x, y, 3)), interlace=1))

# The last IDAT: found by walking the chunks, its body spoilt with a byte
# that makes no deflate block, its CRC made right again.
at, last = 8, None
while at < len(rgb):
    length, kind = struct.unpack(">I4s", rgb[at:at + 8])
    if kind == b"IDAT":
        last = (at, length)
    at += 12 + length
at, length = last
body = bytes([0xFF]) * length
damaged = rgb[:at] + chunk(b"IDAT", body) + rgb[at + 12 + length:]
with open("damaged-last-idat.png", "wb") as f:
    f.write(damaged)
