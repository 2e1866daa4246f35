#!/usr/bin/env python3
"""Draws the tool's two pictures as RGBA PNG files with the standard library only:
box.png (128x128), a closed cardboard box with a white downward arrow at its lower
left, and icon.png (48x48), the same picture at window-icon size.  Run it from any
folder; it writes beside itself.  Edges are smoothed by 4x4 supersampling."""

import os
import struct
import zlib

SUPERSAMPLE = 4

# Shapes in a 128x128 design space, painted in order; each is (colour, polygon).
# The box is drawn in a two-point view: front face, right side face, top with the
# flaps' seam and a strip of tape over it running down the side.
BOX_OUTLINE = (112, 72, 34, 255)
SHAPES = [
    (BOX_OUTLINE, [(8, 44), (56, 27), (121, 38), (121, 100), (72, 121), (8, 106)]),
    ((214, 160, 98, 255), [(11, 47), (71, 59), (71, 117), (11, 103)]),      # front
    ((176, 122, 66, 255), [(74, 58), (118, 41), (118, 98), (74, 117)]),     # side
    ((232, 186, 128, 255), [(12, 44), (56, 31), (116, 40), (72, 55)]),      # top
    ((190, 138, 80, 255), [(30, 40), (37, 37.5), (97, 46.5), (90, 50)]),    # tape on seam
    ((190, 138, 80, 255), [(90, 50), (97, 46.5), (97, 68), (90, 71)]),      # tape down side
    ((150, 100, 52, 255), [(33, 38.5), (34, 38.2), (94, 48.4), (93, 48.7)]),  # seam line
]
ARROW_OUTLINE = (64, 64, 64, 255)
ARROW_FILL = (255, 255, 255, 255)
ARROW = [(15, 62), (33, 62), (33, 92), (45, 92), (24, 121), (3, 92), (15, 92)]
ARROW_INNER = [(18, 65), (30, 65), (30, 95), (39, 95), (24, 116), (9, 95), (18, 95)]


def inside(polygon, x, y):
    """Even-odd rule: a point is inside when a ray to the right crosses an odd count of edges."""
    result = False
    n = len(polygon)
    for i in range(n):
        x1, y1 = polygon[i]
        x2, y2 = polygon[(i + 1) % n]
        if (y1 > y) != (y2 > y):
            cross_x = x1 + (y - y1) * (x2 - x1) / (y2 - y1)
            if x < cross_x:
                result = not result
    return result


def paint(size):
    scale = size / 128.0
    shapes = SHAPES + [(ARROW_OUTLINE, ARROW), (ARROW_FILL, ARROW_INNER)]
    shapes = [(colour, [(x * scale, y * scale) for x, y in poly]) for colour, poly in shapes]
    pixels = bytearray()
    step = 1.0 / SUPERSAMPLE
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = px + (sx + 0.5) * step
                    y = py + (sy + 0.5) * step
                    sample = (0, 0, 0, 0)
                    for colour, poly in shapes:
                        if inside(poly, x, y):
                            sample = colour
                    # Premultiply so that transparent samples do not darken the edges.
                    a = sample[3] / 255.0
                    acc[0] += sample[0] * a
                    acc[1] += sample[1] * a
                    acc[2] += sample[2] * a
                    acc[3] += a
            count = SUPERSAMPLE * SUPERSAMPLE
            alpha = acc[3] / count
            if alpha > 0:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            pixels += bytes(rgb + [round(alpha * 255)])
    return pixels


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\x00" + bytes(rgba[y * size * 4:(y + 1) * size * 4]) for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, size in (("box.png", 128), ("icon.png", 48)):
        with open(os.path.join(here, name), "wb") as out:
            out.write(png(size, paint(size)))


if __name__ == "__main__":
    main()
