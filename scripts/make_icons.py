#!/usr/bin/env python3
"""Draws the application icon (the instrument symbol: a tinted rounded square holding an outline with a dot, in
the light theme's accent colour) and writes the bundle icons to icons/ and the page's favicon to ui/public/.
The outputs are committed; run this again only when the design changes."""
import pathlib
import struct
import zlib

ACCENT = (0x6E, 0x37, 0x59)
TOP = pathlib.Path(__file__).resolve().parent.parent
SAMPLES = 4  # per axis, for smooth edges


def rounded_rect_inside(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def coverage(x, y):
    """Opacity of the accent colour at a point of the 56-unit design."""
    # The outline: between the outer and inner edge of a 2-unit stroke around a 26-unit square with radius 4.
    if rounded_rect_inside(x, y, 14, 14, 42, 42, 5) and not rounded_rect_inside(x, y, 16, 16, 40, 40, 3):
        return 1.0
    if (x - 28) ** 2 + (y - 28) ** 2 <= 16:
        return 1.0
    if rounded_rect_inside(x, y, 0, 0, 56, 56, 12):
        return 0x22 / 255
    return 0.0


def render(size):
    pixels = bytearray()
    scale = 56 / size
    for py in range(size):
        for px in range(size):
            alpha = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    alpha += coverage((px + (sx + 0.5) / SAMPLES) * scale, (py + (sy + 0.5) / SAMPLES) * scale)
            pixels += bytes(ACCENT) + bytes([round(255 * alpha / SAMPLES ** 2)])
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An icon file whose entries are PNG images (sizes up to 256)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, bodies = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(bodies))
        bodies += data
    return head + entries + bodies


def icns(images):
    kinds = {32: b"icp5", 128: b"ic07", 256: b"ic08"}
    body = b"".join(kinds[size] + struct.pack(">I", len(data) + 8) + data for size, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    pngs = {size: png(size, render(size)) for size in (16, 32, 128, 256)}
    out = TOP / "icons"
    out.mkdir(exist_ok=True)
    (out / "32x32.png").write_bytes(pngs[32])
    (out / "128x128.png").write_bytes(pngs[128])
    (out / "128x128@2x.png").write_bytes(pngs[256])
    (out / "icon.icns").write_bytes(icns([(s, pngs[s]) for s in (32, 128, 256)]))
    (out / "icon.ico").write_bytes(ico([(s, pngs[s]) for s in (16, 32, 128, 256)]))
    public = TOP / "ui" / "public"
    public.mkdir(exist_ok=True)
    (public / "favicon.ico").write_bytes(ico([(s, pngs[s]) for s in (16, 32)]))


if __name__ == "__main__":
    main()
