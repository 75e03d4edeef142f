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


for name, data, text in [pgm_maxval_1023()]:
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
    with open(os.path.join(HERE, name + ".txt"), "w") as f:
        f.write(text)
