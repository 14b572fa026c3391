#!/usr/bin/env python3
"""Converts an X window dump (xwd, 24/32 bits per pixel, TrueColor) to PNG with the standard library only.

Usage: xwd2png.py DUMP.xwd OUT.png [#rrggbb]
Prints {"width", "height", "colours", "share"} as JSON: the number of distinct colours and the share of
pixels in the given colour (0 when none is given).
"""
import json
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, _version, _format, depth, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    ncolors = header[19]
    if bits_per_pixel not in (24, 32) or depth < 24:
        raise SystemExit("unsupported dump: %d bits per pixel, depth %d" % (bits_per_pixel, depth))
    offset = header_size + ncolors * 12
    step = bits_per_pixel // 8
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        row = bytearray(width * 3)
        for x in range(width):
            px = line[x * step: x * step + step]
            value = int.from_bytes(px, "little" if byte_order == 0 else "big")
            row[x * 3: x * 3 + 3] = bytes(((value >> 16) & 255, (value >> 8) & 255, value & 255))
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


def main():
    width, height, rows = read_xwd(sys.argv[1])
    write_png(sys.argv[2], width, height, rows)
    wanted = bytes.fromhex(sys.argv[3].lstrip("#")) if len(sys.argv) > 3 else None
    colours = set()
    matching = 0
    for row in rows:
        for x in range(0, len(row), 3):
            px = row[x: x + 3]
            colours.add(px)
            if px == wanted:
                matching += 1
    print(json.dumps({"width": width, "height": height, "colours": len(colours),
                      "share": matching / float(width * height)}))


if __name__ == "__main__":
    main()
