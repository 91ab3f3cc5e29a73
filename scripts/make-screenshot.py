#!/usr/bin/env python3
"""Writes a screenshot-like test picture as a binary PPM: a flat desktop, two
windows with title bars, a sidebar, buttons, icons, black text on white and
highlighted code on a dark panel. Glyphs are 1-pixel strokes in 7 x 12
cells, so the picture has what screen captures have and photographs lack:
large flat areas and hard edges. Deterministic.

    scripts/make-screenshot.py OUT.ppm [WIDTH HEIGHT]
"""
import random
import sys


def main():
    out = sys.argv[1]
    width = int(sys.argv[2]) if len(sys.argv) > 2 else 1280
    height = int(sys.argv[3]) if len(sys.argv) > 3 else 800
    rng = random.Random(1)
    pixels = bytearray(width * height * 3)

    def fill(x0, y0, x1, y1, colour):
        x0, x1 = max(0, x0), min(width, x1)
        row = bytes(colour) * (x1 - x0)
        for y in range(max(0, y0), min(height, y1)):
            at = (y * width + x0) * 3
            pixels[at:at + len(row)] = row

    def dot(x, y, colour):
        if 0 <= x < width and 0 <= y < height:
            at = (y * width + x) * 3
            pixels[at:at + 3] = bytes(colour)

    # A small alphabet of glyphs: a few strokes each in a 5 x 9 box.
    glyphs = []
    for _ in range(40):
        strokes = []
        for _ in range(rng.randint(2, 4)):
            if rng.random() < 0.5:
                x = rng.randint(0, 4)
                y0, y1 = sorted(rng.sample(range(9), 2))
                strokes += [(x, y) for y in range(y0, y1 + 1)]
            else:
                y = rng.randint(0, 8)
                x0, x1 = sorted(rng.sample(range(5), 2))
                strokes += [(x, y) for x in range(x0, x1 + 1)]
        glyphs.append(strokes)

    def text(x, y, words, colour, colours=None):
        for w in range(words):
            length = rng.randint(2, 9)
            ink = colour if colours is None else rng.choice(colours)
            for _ in range(length):
                for gx, gy in rng.choice(glyphs):
                    dot(x + gx, y + 2 + gy, ink)
                x += 7
            x += 7

    fill(0, 0, width, height, (45, 95, 138))  # desktop
    for i in range(6):  # desktop icons
        fill(24, 24 + i * 90, 72, 72 + i * 90, [(230, 180, 40), (200, 60, 50), (90, 170, 90)][i % 3])
        text(18, 76 + i * 90, 1, (255, 255, 255))

    # A document window.
    wx, wy, ww, wh = 120, 40, width * 11 // 20, height - 100
    fill(wx - 1, wy - 1, wx + ww + 1, wy + wh + 1, (30, 30, 30))
    fill(wx, wy, wx + ww, wy + 28, (60, 63, 65))
    text(wx + 12, wy + 7, 4, (235, 235, 235))
    for i, c in enumerate([(237, 106, 94), (245, 191, 79), (98, 197, 84)]):
        fill(wx + ww - 70 + i * 22, wy + 8, wx + ww - 56 + i * 22, wy + 22, c)
    fill(wx, wy + 28, wx + ww, wy + 60, (242, 242, 242))  # toolbar
    for i in range(8):
        fill(wx + 10 + i * 40, wy + 34, wx + 38 + i * 40, wy + 54, (210, 214, 220))
    fill(wx, wy + 60, wx + 180, wy + wh, (232, 236, 240))  # sidebar
    for i in range((wh - 80) // 22):
        text(wx + 12, wy + 70 + i * 22, rng.randint(1, 2), (70, 70, 80))
    fill(wx + 180, wy + 60, wx + ww, wy + wh, (255, 255, 255))
    y = wy + 76
    while y < wy + wh - 20:
        if rng.random() < 0.12:
            y += 10  # paragraph break
        text(wx + 200, y, rng.randint(6, (ww - 220) // 45), (20, 20, 20))
        y += 16
    fill(wx + ww - 120, wy + wh - 44, wx + ww - 20, wy + wh - 16, (0, 120, 215))  # button
    text(wx + ww - 104, wy + wh - 38, 1, (255, 255, 255))

    # A code editor: highlighted text on a dark panel.
    ex, ey, ew, eh = wx + ww + 30, 80, width - (wx + ww + 30) - 30, height - 160
    fill(ex, ey, ex + ew, ey + 28, (50, 50, 50))
    text(ex + 12, ey + 7, 2, (200, 200, 200))
    fill(ex, ey + 28, ex + ew, ey + eh, (30, 30, 36))
    fill(ex, ey + 28, ex + 36, ey + eh, (40, 40, 48))
    syntax = [(86, 156, 214), (206, 145, 120), (220, 220, 170), (106, 153, 85), (212, 212, 212)]
    y = ey + 36
    while y < ey + eh - 16:
        text(ex + 6, y, 1, (110, 110, 120))
        text(ex + 44 + 14 * rng.randint(0, 3), y, rng.randint(1, max(1, ew // 70)), None, syntax)
        y += 16

    with open(out, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(pixels)


if __name__ == "__main__":
    main()
