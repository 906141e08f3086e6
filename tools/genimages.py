#!/usr/bin/env python3
"""Usage: tools/genimages.py
Draws the program's images into resources/images/ (standard library only).

Run it again after changing a drawing; the PNG files are checked in, so the
build does not need Python.
"""
import math
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_rgba(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples, 0-255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_palette(path, width, height, depth, palette, indices):
    """palette: list of (r, g, b, a); indices: rows of palette indices."""
    per_byte = 8 // depth
    raw = bytearray()
    for row in indices:
        raw.append(0)
        for x in range(0, width, per_byte):
            byte = 0
            for k in range(per_byte):
                value = row[x + k] if x + k < width else 0
                byte |= value << (8 - depth * (k + 1))
            raw.append(byte)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 3, 0, 0, 0))
    png += chunk(b"PLTE", b"".join(bytes(c[:3]) for c in palette))
    png += chunk(b"tRNS", bytes(c[3] for c in palette))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def supersample(width, height, shade, n=4):
    """shade(x, y) -> (r, g, b, a) with premultiplication done here; x, y in pixels."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = shade(x + (sx + 0.5) / n, y + (sy + 0.5) / n)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / (n * n)
            if a <= 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(min(255, c / acc[3]))) for c in acc[:3]) + (int(round(a * 255)),))
        rows.append(row)
    return rows


def lamp(color):
    """A glossy round lamp, 24 x 24."""
    cx, cy, radius = 12.0, 12.0, 10.5
    dark = tuple(int(c * 0.55) for c in color)

    def shade(x, y):
        d = math.hypot(x - cx, y - cy)
        if d > radius:
            return (0, 0, 0, 0)
        if d > radius - 1.2:
            return dark + (1.0,)
        # light from the upper left
        hx, hy = cx - 3.5, cy - 4.0
        h = max(0.0, 1.0 - math.hypot(x - hx, y - hy) / 7.5)
        base = [c * (0.78 + 0.22 * (1 - d / radius)) for c in color]
        return tuple(b + (255 - b) * h * h for b in base) + (1.0,)

    return supersample(24, 24, shade)


def refresh():
    """Two-thirds of a ring ending in an arrow head, 24 x 24."""
    cx, cy = 12.0, 12.5
    outer, inner = 9.0, 5.6
    color = (40, 110, 60)
    start, end = math.radians(-60), math.radians(230)   # the gap sits upper right
    tip = (cx + (outer + inner) / 2 * math.cos(start), cy - (outer + inner) / 2 * math.sin(start))

    def in_arrow(x, y):
        # a triangle pointing clockwise at the start of the ring
        ax, ay = cx + 7.3 * math.cos(math.radians(-20)), cy - 7.3 * math.sin(math.radians(-20))
        p1 = (ax + 5.5, ay - 2.0)
        p2 = (ax - 5.0, ay - 2.8)
        p3 = (tip[0] + 0.5, tip[1] + 4.5)

        def side(a, b, p):
            return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])
        s1, s2, s3 = side(p1, p2, (x, y)), side(p2, p3, (x, y)), side(p3, p1, (x, y))
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)

    def shade(x, y):
        d = math.hypot(x - cx, y - cy)
        angle = math.atan2(cy - y, x - cx)
        if angle < start:
            angle += 2 * math.pi
        if inner <= d <= outer and start + math.radians(25) <= angle <= end + math.radians(0):
            return color + (1.0,)
        if in_arrow(x, y):
            return color + (1.0,)
        return (0, 0, 0, 0)

    return supersample(24, 24, shade)


def line_image(width, height, vertical, horizontal):
    """Tree branch lines for a border image that is stretched over the branch area.

    vertical: None, "full" or "top" (down to the middle); horizontal: whether a
    line runs from the middle to the right edge. The lines are as thick as the
    image is larger than a branch area of about 20 x 17 pixels.
    """
    mx, my = width // 2, height // 2
    thick_v, thick_h = max(1, round(width / 20)), max(1, round(height / 17))
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            on = False
            if vertical and mx - thick_v // 2 <= x < mx - thick_v // 2 + thick_v:
                on = vertical == "full" or y < my + (thick_h + 1) // 2
            if horizontal and x >= mx - thick_v // 2 and my - thick_h // 2 <= y < my - thick_h // 2 + thick_h:
                on = True
            row.append(1 if on else 0)
        rows.append(row)
    return rows


def triangle(width, height, pointing):
    """A filled arrow head for closed ("right") and open ("down") parents."""
    color = (90, 90, 90)

    def shade(x, y):
        if pointing == "right":
            u, v, length, span = x - 1.5, y - height / 2, width - 3.0, height / 2 - 1.5
        else:
            u, v, length, span = y - 1.5, x - width / 2, height - 3.0, width / 2 - 1.5
        if 0 <= u <= length and abs(v) <= span * (1 - u / length):
            return color + (1.0,)
        return (0, 0, 0, 0)

    return supersample(width, height, shade)


def program_icon(size):
    """The panel: a rounded slate with a display, a keypad and a green lamp."""
    s = size / 64.0

    def rounded(x, y, x0, y0, x1, y1, r):
        qx = max(x0 + r - x, 0, x - (x1 - r))
        qy = max(y0 + r - y, 0, y - (y1 - r))
        return math.hypot(qx, qy) <= r and x0 <= x <= x1 and y0 <= y <= y1

    def shade(x, y):
        u, v = x / s, y / s
        if not rounded(u, v, 8, 2, 56, 62, 7):
            return (0, 0, 0, 0)
        if not rounded(u, v, 10, 4, 54, 60, 5.5):
            return (45, 55, 70, 1.0)
        if rounded(u, v, 15, 9, 49, 22, 2):           # display
            if 18 <= u <= 46 and 14 <= v <= 17 and int(u) % 4 != 1:
                return (30, 70, 40, 1.0)
            return (150, 215, 160, 1.0)
        for row in range(4):                         # keypad 3 x 4
            for col in range(3):
                kx, ky = 17 + col * 11, 27 + row * 8
                if rounded(u, v, kx, ky, kx + 8, ky + 6, 1.5):
                    return (235, 238, 242, 1.0)
        if math.hypot(u - 32, v - 57.5) <= 2.2:      # link lamp
            return (60, 200, 80, 1.0)
        shine = 0.12 * max(0.0, 1 - v / 40)
        return (int(80 + 175 * shine), int(92 + 163 * shine), int(110 + 145 * shine), 1.0)

    return supersample(size, size, shade)


def main(args):
    if any(a in ("-h", "--help") for a in args):
        print(__doc__.strip())
        return 0
    if args:
        print("genimages.py: unknown argument '%s': it takes none (see tools/genimages.py --help)" % args[0],
              file=sys.stderr)
        return 2
    os.makedirs(OUT, exist_ok=True)
    lamps = {
        "circle_white": (236, 236, 236),
        "circle_yellow": (245, 200, 30),
        "circle_green": (40, 185, 60),
        "circle_red": (215, 40, 35),
    }
    for name, color in lamps.items():
        write_rgba(os.path.join(OUT, name + ".png"), 24, 24, lamp(color))
    write_rgba(os.path.join(OUT, "refresh.png"), 24, 24, refresh())

    grey = (160, 160, 160, 255)
    clear = (255, 255, 255, 0)
    write_palette(os.path.join(OUT, "vline.png"), 81, 58, 2, [clear, grey],
                  line_image(81, 58, "full", False))
    write_palette(os.path.join(OUT, "branch-more.png"), 24, 17, 4, [clear, grey],
                  line_image(24, 17, "full", True))
    write_palette(os.path.join(OUT, "branch-end.png"), 81, 58, 4, [clear, grey],
                  line_image(81, 58, "top", True))
    write_rgba(os.path.join(OUT, "branch-closed.png"), 8, 12, triangle(8, 12, "right"))
    write_rgba(os.path.join(OUT, "branch-open.png"), 12, 8, triangle(12, 8, "down"))

    for size in (48, 256):
        write_rgba(os.path.join(OUT, "zorvik-%d.png" % size), size, size, program_icon(size))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
