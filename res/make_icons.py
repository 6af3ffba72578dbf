#!/usr/bin/python3
"""Draws the program icon (a grey ramp behind a lens on a dark tile) at every size the
window and the desktop's icon theme use and writes icon_<size>.png beside this script."""
import os

from PIL import Image, ImageDraw

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
SCALE = 4  # drawn larger, then reduced, for smooth edges


def draw(size):
    s = size * SCALE
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    r = s // 8
    d.rounded_rectangle((0, 0, s - 1, s - 1), radius=r, fill=(68, 68, 68, 255))
    # A 16-bit image seen through the viewer: a ramp of greys in vertical bands.
    bands = 8
    left, top, right, bottom = s * 0.12, s * 0.14, s * 0.88, s * 0.70
    width = (right - left) / bands
    for i in range(bands):
        g = int(255 * i / (bands - 1))
        d.rectangle((left + i * width, top, left + (i + 1) * width, bottom), fill=(g, g, g, 255))
    # The histogram strip below it.
    heights = (0.2, 0.45, 0.8, 1.0, 0.7, 0.5, 0.3, 0.15)
    base = s * 0.88
    for i, h in enumerate(heights):
        x0 = left + i * width
        d.rectangle((x0 + width * 0.15, base - h * s * 0.14, x0 + width * 0.85, base),
                    fill=(255, 85, 85, 255))
    # The lens.
    cx, cy, cr = s * 0.62, s * 0.42, s * 0.2
    d.ellipse((cx - cr, cy - cr, cx + cr, cy + cr), outline=(170, 170, 170, 255),
              width=max(SCALE, s // 24))
    return img.resize((size, size), Image.LANCZOS)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for size in SIZES:
        draw(size).save(os.path.join(here, "icon_%d.png" % size), optimize=True)


if __name__ == "__main__":
    main()
