#!/usr/bin/env python3
"""Draws the plugin icon, assets/icon.png: a 128 x 128, 8-bit RGBA PNG.

A dark rounded tile with a ring and a tail (a "Q"), and a small grid of
coloured keys inside the ring, the panel in miniature. Only the standard
library is used, so the picture can be redrawn anywhere:

    python3 scripts/make_icon.py assets/icon.png
"""
import math
import struct
import sys
import zlib

SIZE = 128
SAMPLES = 4  # supersampling per axis, for smooth edges


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(x, y):
    """Colour (r, g, b, a) of one sample point, or None where transparent."""
    if not rounded_rect(x, y, 4, 4, 124, 124, 24):
        return None
    colour = (34, 38, 46, 255)
    d = math.hypot(x - 60, y - 60)
    if 36 <= d <= 48:
        colour = (55, 90, 127, 255)  # ring
    # the tail of the Q, a thick stroke towards the lower right
    t = ((x - 82) + (y - 82)) / 2
    off = abs((x - 82) - (y - 82)) / math.sqrt(2)
    if -6 <= t <= 22 and off <= 7:
        colour = (0, 188, 140, 255)
    # a 2 x 2 grid of keys inside the ring
    keys = {(0, 0): (0, 188, 140), (1, 0): (243, 156, 18), (0, 1): (231, 76, 60), (1, 1): (173, 181, 189)}
    for (i, j), rgb in keys.items():
        kx, ky = 44 + i * 18, 44 + j * 18
        if rounded_rect(x, y, kx, ky, kx + 14, ky + 14, 3):
            colour = rgb + (255,)
    return colour


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter type: none
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = shade(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if c:
                        for k in range(3):
                            acc[k] += c[k] * c[3]
                        acc[3] += c[3]
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if acc[3]:
                rgb = [round(acc[k] / acc[3]) for k in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha)])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(render(), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "assets/icon.png")
