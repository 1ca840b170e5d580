#!/usr/bin/env python3
"""Draws the theme's pictures: brand.png (the logo, 300 x 121, RGBA) and
favicon.ico (16, 32 and 48 pixels, 32 bits per pixel).

    images.py OUTDIR

The logo is three rising bars in the brand's three logo colours beside the
word "VAMO" in the palette's lightest tint, which reads on the header bar it
stands on (8.3:1 on #203864; the logo colours give 2:1 at best); the icon is
the bars alone. Plain Python,
so that the build needs no image tools.
"""
import os
import struct
import sys
import zlib

LOGO = [(0x2b, 0x2f, 0x66), (0x3d, 0x44, 0x98), (0x52, 0x5b, 0xc6)]
LETTERS = (0xd7, 0xd9, 0xe8)  # --oruval-1

# 5 x 7 letters, one string per row, "#" is ink.
FONT = {
    "V": ["#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
}


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def rect(self, x0, y0, x1, y1, rgb):
        for y in range(max(0, y0), min(self.h, y1)):
            row = self.px[y]
            for x in range(max(0, x0), min(self.w, x1)):
                row[x] = rgb + (255,)

    def bars(self, x, y, size):
        """Three bars rising left to right inside a size x size square at (x, y)."""
        gap = max(1, size // 12)
        width = (size - 2 * gap) // 3
        for i, rgb in enumerate(LOGO):
            top = y + size - size * (i + 1) // 3
            left = x + i * (width + gap)
            self.rect(left, top, left + width, y + size, rgb)

    def text(self, x, y, word, scale, rgb):
        for letter in word:
            for r, row in enumerate(FONT[letter]):
                for c, cell in enumerate(row):
                    if cell == "#":
                        self.rect(x + c * scale, y + r * scale, x + (c + 1) * scale, y + (r + 1) * scale, rgb)
            x += 6 * scale


def png(canvas):
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in canvas.px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(sizes):
    """An icon file of 32-bit bitmaps (BGRA rows bottom up, then the AND mask)."""
    images = []
    for n in sizes:
        c = Canvas(n, n)
        c.bars(n // 8, n // 8, n - n // 4)
        pixels = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(c.px) for p in row)
        mask_row = ((n + 31) // 32) * 4
        info = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(pixels), 0, 0, 0, 0)
        images.append((n, info + pixels + b"\0" * mask_row * n))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in images:
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main(outdir):
    logo = Canvas(300, 121)
    logo.bars(10, 20, 81)
    logo.text(110, 36, "VAMO", 7, LETTERS)
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "brand.png"), "wb") as f:
        f.write(png(logo))
    with open(os.path.join(outdir, "favicon.ico"), "wb") as f:
        f.write(ico([16, 32, 48]))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: images.py OUTDIR")
    main(sys.argv[1])
