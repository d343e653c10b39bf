#!/usr/bin/env python3
"""Draws the launcher's icon, assets/velmora.ico: a rounded window with a title bar and a "V",
at 16, 24, 32, 48, 64, 128 and 256 pixels, each stored as a PNG image."""
import struct
import zlib
from pathlib import Path

SIZES = [16, 24, 32, 48, 64, 128, 256]
SAMPLES = 4  # per axis, for smooth edges


def inside_rounded_square(x, y, margin, radius):
    lo, hi = margin, 1 - margin
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return ((px - ax - t * dx) ** 2 + (py - ay - t * dy) ** 2) ** 0.5


def colour_at(x, y):
    """The colour (r, g, b, a) of a point of the unit square."""
    if not inside_rounded_square(x, y, 0.04, 0.16):
        return (0, 0, 0, 0)
    stroke = 0.075
    if (distance_to_segment(x, y, 0.30, 0.40, 0.50, 0.80) < stroke
            or distance_to_segment(x, y, 0.70, 0.40, 0.50, 0.80) < stroke):
        return (255, 255, 255, 255)
    if y < 0.26:  # the title bar
        return (20, 60, 120, 255)
    shade = 1 - 0.35 * y
    return (int(40 * shade), int(130 * shade), int(220 * shade), 255)


def image(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = colour_at((px + (sx + 0.5) / SAMPLES) / size,
                                           (py + (sy + 0.5) / SAMPLES) / size)
                    total = [total[0] + r * a, total[1] + g * a, total[2] + b * a, total[3] + a]
            alpha = total[3]
            if alpha == 0:
                row += bytes(4)
            else:
                row += bytes([total[0] // alpha, total[1] // alpha, total[2] // alpha,
                              alpha // (SAMPLES * SAMPLES)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    images = [image(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    Path(__file__).with_name("velmora.ico").write_bytes(out + b"".join(images))


if __name__ == "__main__":
    main()
