#!/usr/bin/env python3
"""Writes the routing regression files that are not cut from a decoder's
output: each is a few bytes written here, with the text image of its true
picture beside it (the grey level of each pixel, as greyscribe computes it).

Run from anywhere: python3 tests/routing/files/make.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def text_image(width, height, levels):
    out = "%d %d\n" % (width, height)
    for y in range(height):
        out += "".join("%4d" % int((0.3 * v + 0.59 * v) + 0.11 * v) for v in levels[y * width:(y + 1) * width]) + "\n"
    return out


def pgm_maxval_1023():
    # A binary PGM at maxval 1023: the fallback hands its 16-bit samples out
    # unscaled, netpbm reads them; each becomes v * 255 / 1023, rounded.
    w, h, top = 7, 5, 1023
    samples = [(x * 151 + y * 389 + 17 * x * y) % (top + 1) for y in range(h) for x in range(w)]
    head = b"P5\n# maxval 1023: netpbm's, as the fallback reads it unscaled\n%d %d\n%d\n" % (w, h, top)
    body = b"".join(bytes([s >> 8, s & 255]) for s in samples)
    levels = [(s * 255 + top // 2) // top for s in samples]
    return "pnm-maxval-1023.pgm", head + body, text_image(w, h, levels)


def grey(r, g, b):
    return int((0.3 * r + 0.59 * g) + 0.11 * b)


def tga_short_map():
    # A colour-mapped TGA of 8-bit indices with a map of three entries, some
    # indices past it: the fallback reads those as the map's first entry,
    # SOIL from past its palette.
    w, h = 6, 3
    entries = [(40, 120, 200), (10, 250, 90), (230, 30, 160)]  # stored blue, green, red
    indices = [0, 1, 2, 7, 1, 200, 2, 2, 255, 0, 1, 3, 9, 0, 2, 1, 128, 0]
    head = bytes([0, 1, 1, 0, 0, len(entries), 0, 24, 0, 0, 0, 0, w, 0, h, 0, 8, 0x20])
    data = head + b"".join(bytes(e) for e in entries) + bytes(indices)
    levels = []
    for i in indices:
        b, g, r = entries[i] if i < len(entries) else entries[0]
        levels.append(grey(r, g, b))
    out = "%d %d\n" % (w, h)
    for y in range(h):
        out += "".join("%4d" % v for v in levels[y * w:(y + 1) * w]) + "\n"
    return "tga-short-map.tga", data, out


for name, data, text in [pgm_maxval_1023(), tga_short_map()]:
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
    with open(os.path.join(HERE, name + ".txt"), "w") as f:
        f.write(text)
