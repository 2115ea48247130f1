#!/usr/bin/env python3
"""Checks a RetroArch run of the demo disc: the log, the screenshot and the .info file.

check_retroarch.py CORE.so CORE.info RETROARCH.log SCREENSHOT.png
The demo shows a 320 x 224 picture: a background and a 32-pixel square on lines 88 to 119 at x = 16 * k; the
screenshot holds it scaled to the window.
"""
import ctypes
import struct
import sys
import zlib

BACKGROUND = (0x10, 0x21, 0x84)
SQUARE = (0xFF, 0xFF, 0x00)
WIDTH, HEIGHT = 320, 224
SQUARE_TOP, SQUARE_SIZE = 88, 32


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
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
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"unexpected PNG format: depth {depth}, colour type {colour}, interlace {interlace}")
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def near(pixel, colour):
    return all(abs(p - c) <= 2 for p, c in zip(pixel, colour))


def main():
    core, info, log, png = sys.argv[1:5]
    failures = []

    if "[LibretroHost]" not in open(log, errors="replace").read():
        failures.append("the log holds no [LibretroHost] line of the core")

    class SystemInfo(ctypes.Structure):
        _fields_ = [("library_name", ctypes.c_char_p), ("library_version", ctypes.c_char_p),
                    ("valid_extensions", ctypes.c_char_p), ("need_fullpath", ctypes.c_bool),
                    ("block_extract", ctypes.c_bool)]

    lib = ctypes.CDLL(core)
    system_info = SystemInfo()
    lib.retro_get_system_info(ctypes.byref(system_info))
    extensions = system_info.valid_extensions.decode()
    info_extensions = None
    for line in open(info):
        key, _, value = line.partition("=")
        if key.strip() == "supported_extensions":
            info_extensions = value.strip().strip('"')
    if info_extensions != extensions:
        failures.append(f".info supported_extensions {info_extensions!r} differs from the core's {extensions!r}")

    width, height, rows = read_png(png)
    sx, sy = width / WIDTH, height / HEIGHT
    at = lambda x, y: rows[int((y + 0.5) * sy)][int((x + 0.5) * sx)]
    for x, y in ((2, 2), (317, 2), (2, 221), (317, 221), (160, 40), (160, 180)):
        if not near(at(x, y), BACKGROUND):
            failures.append(f"background expected at ({x}, {y}), found {at(x, y)}")
    # The square's line: one run of square pixels 32 wide at a multiple of 16.
    line = [near(at(x, SQUARE_TOP + SQUARE_SIZE // 2), SQUARE) for x in range(WIDTH)]
    inside = [x for x, hit in enumerate(line) if hit]
    if not inside:
        failures.append("no square on its line")
    elif (len(inside) != SQUARE_SIZE or inside[-1] - inside[0] + 1 != SQUARE_SIZE or inside[0] % 16 != 0):
        failures.append(f"square spans {inside[0]} to {inside[-1]} ({len(inside)} pixels)")
    else:
        for y in (SQUARE_TOP + 1, SQUARE_TOP + SQUARE_SIZE - 2):
            if not near(at(inside[0] + 16, y), SQUARE):
                failures.append(f"square expected at ({inside[0] + 16}, {y})")
        for y in (SQUARE_TOP - 2, SQUARE_TOP + SQUARE_SIZE + 1):
            if not near(at(inside[0] + 16, y), BACKGROUND):
                failures.append(f"background expected at ({inside[0] + 16}, {y})")

    for failure in failures:
        print(f"check-retroarch: {failure}")
    if failures:
        return 1
    print(f"check-retroarch: passed ({width}x{height} screenshot, square at x = {inside[0]})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
