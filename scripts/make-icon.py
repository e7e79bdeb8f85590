#!/usr/bin/env python3
"""Draws Tallyfold's window icon (a tally of five on a blue tile) as a 64x64 PNG.

Run: scripts/make-icon.py assets/tallyfold.png   (the result is committed)
"""
import struct
import sys
import zlib

SIZE = 64


def inside_tile(x, y):
    r = 10  # rounded corners
    cx = min(max(x, r), SIZE - 1 - r)
    cy = min(max(y, r), SIZE - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def on_stroke(x, y):
    for sx in (16, 25, 34, 43):
        if sx <= x <= sx + 4 and 14 <= y <= 50:
            return True
    # the fifth stroke crosses the four
    return 10 <= x <= 54 and abs((y - 50) + (x - 10) * 36 / 44) <= 3.2


def pixel(x, y):
    if not inside_tile(x, y):
        return (0, 0, 0, 0)
    if on_stroke(x, y):
        return (255, 255, 255, 255)
    return (31, 94, 168, 255)


def png_bytes():
    raw = bytearray()
    for y in range(SIZE):
        raw.append(0)
        for x in range(SIZE):
            raw += bytes(pixel(x, y))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(png_bytes())
