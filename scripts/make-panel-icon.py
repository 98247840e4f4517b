#!/usr/bin/env python3
"""Draws the side panel's window icon (a small window with a panel column, an orange gradient bar and
text lines) in 64, 48, 32 and 16 pixels and writes them as one .ico file of 32-bit images.

usage: make-panel-icon.py [OUTPUT]   (default desktop/win/icons/SidePanel.ico)
Needs only the Python standard library, so the picture can be redrawn anywhere."""
import struct
import sys

SIZES = (64, 48, 32, 16)
SUBSAMPLES = 6  # per axis, for smooth edges; the small sizes are sampled once a pixel, for crisp edges

FRAME = (52, 64, 92)
TITLE = (91, 123, 178)  # the information window's title strip colour
CREAM = (255, 251, 240)  # the panel's colour
COLUMN = (244, 236, 214)
BAR_START = (255, 184, 113)  # the progress bar's gradient
BAR_END = (79, 39, 0)
TEXT = (110, 110, 120)


def inside_rounded(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def shade(x, y, size):
    """The colour at (x, y) in unit coordinates, or None where the icon is transparent."""
    if not inside_rounded(x, y, 0.03, 0.06, 0.97, 0.94, 0.10):
        return None
    if not inside_rounded(x, y, 0.08, 0.11, 0.92, 0.89, 0.06):
        return FRAME
    if y < 0.27:
        # Title bar with a light caption mark.
        if 0.16 <= x <= 0.50 and 0.16 <= y <= 0.21:
            return CREAM
        return TITLE
    if x < 0.47:
        # The panel column: the gradient bar at its top, lines of text below.
        if 0.13 <= x <= 0.43 and 0.32 <= y <= 0.41:
            return mix(BAR_START, BAR_END, (x - 0.13) / 0.30)
        lines = (0.50, 0.61, 0.72) if size > 16 else (0.53, 0.70)
        for i, top in enumerate(lines):
            width = (0.27, 0.20, 0.24)[i]
            if 0.13 <= x <= 0.13 + width and top <= y <= top + 0.05:
                return TEXT
        return COLUMN
    if 0.47 <= x <= 0.49:
        return FRAME
    return CREAM


def render(size):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    n = SUBSAMPLES if size >= 48 else 1
    for py in range(size):
        row = []
        for px in range(size):
            total = [0, 0, 0]
            covered = 0
            for sy in range(n):
                for sx in range(n):
                    c = shade((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size, size)
                    if c is not None:
                        covered += 1
                        for i in range(3):
                            total[i] += c[i]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(t / covered) for t in total) + (round(255 * covered / (n * n)),))
        rows.append(row)
    return rows


def dib(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "desktop/win/icons/SidePanel.ico"
    images = [dib(size, render(size)) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, image in zip(SIZES, images):
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(output, "wb") as f:
        f.write(directory + entries + b"".join(images))


if __name__ == "__main__":
    main()
