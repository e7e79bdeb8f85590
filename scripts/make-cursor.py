#!/usr/bin/env python3
"""Draws Tallyfold's pointing-hand cursor and writes it as a Windows .cur file (32x32, 32-bit).

Run: scripts/make-cursor.py assets/HAND-M.CUR   (the result is committed; the build copies it)
"""
import struct
import sys

# '#' outline, '.' fill, ' ' transparent. The hot spot is the tip of the index finger.
ART = [
    "      ##                        ",
    "     #..#                       ",
    "     #..#                       ",
    "     #..#                       ",
    "     #..#                       ",
    "     #..###                     ",
    "     #..#..###                  ",
    "     #..#..#..##                ",
    "     #..#..#..#.#               ",
    " ### #..#..#..#..#              ",
    " #..##........#..#              ",
    " #...#...........#              ",
    "  #..#...........#              ",
    "   #.............#              ",
    "   #.............#              ",
    "    #............#              ",
    "    #...........#               ",
    "     #..........#               ",
    "     #.........#                ",
    "      #........#                ",
    "      #........#                ",
    "      ##########                ",
]
HOTSPOT = (6, 0)
SIZE = 32


def pixels():
    rows = [line.ljust(SIZE) for line in ART] + [" " * SIZE] * (SIZE - len(ART))
    colour = {"#": (0, 0, 0, 255), ".": (255, 255, 255, 255), " ": (0, 0, 0, 0)}
    return [[colour[ch] for ch in row] for row in rows]


def cur_bytes():
    grid = pixels()
    xor = bytearray()
    for row in reversed(grid):  # bitmaps run bottom-up
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    and_mask = bytearray()
    for row in reversed(grid):
        bits = 0
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits |= 1 << (SIZE - 1 - x)
        and_mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, HOTSPOT[0], HOTSPOT[1], len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(cur_bytes())
