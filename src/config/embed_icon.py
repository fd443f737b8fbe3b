#!/usr/bin/env python3
"""Turns the 32 x 32 bundle icon (an 8-bit RGBA PNG) into raw RGBA pixels in a C++ source file, so the default
window icon is embedded at build time. Usage: embed_icon.py <icon.png> <out.cpp>"""
import struct
import sys
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def decode_rgba(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        sys.exit("the icon must be an 8-bit RGBA PNG without interlacing")
    raw, stride, out = zlib.decompress(idat), width * 4, bytearray()
    prev = bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, corner = prev[i], prev[i - 4] if i >= 4 else 0
            line[i] = (line[i] + (0, left, up, (left + up) // 2, paeth(left, up, corner))[kind]) & 0xFF
        out += line
        prev = line
    return width, height, bytes(out)


def main():
    width, height, pixels = decode_rgba(open(sys.argv[1], "rb").read())
    if (width, height) != (32, 32):
        sys.exit(f"the window icon must be 32 x 32 (got {width} x {height})")
    rows = ",\n".join("  " + ", ".join(str(b) for b in pixels[i:i + 32]) for i in range(0, len(pixels), 32))
    with open(sys.argv[2], "w") as f:
        f.write("// Generated from the 32 x 32 bundle icon at build time.\n"
                "#include \"config/window_icon.hpp\"\n\nnamespace sluice::config {\n\n"
                f"const std::array<unsigned char, {len(pixels)}> kWindowIconRgba = {{\n{rows}\n}};\n\n"
                "}  // namespace sluice::config\n")


if __name__ == "__main__":
    main()
