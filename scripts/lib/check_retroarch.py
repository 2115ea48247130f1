#!/usr/bin/env python3
"""Checks a RetroArch run of the showcase disc: the log, the screenshot and the .info file.

check_retroarch.py CORE.so CORE.info RETROARCH.log SCREENSHOT.png SHOWCASE_SOURCE_DIR
The showcase shows a 320 x 224 picture (the middle 224 of 240 lines drawn): the sky's clear colour above the text
line, the title text in white in the showcase's font, and the scene below; the screenshot holds it scaled to the
window. The colours, the text and the font come from the program's own headers in SHOWCASE_SOURCE_DIR.
"""
import ctypes
import os
import re
import struct
import sys
import zlib

WIDTH, HEIGHT, DRAWN_HEIGHT = 320, 224, 240
TOP = (DRAWN_HEIGHT - HEIGHT) // 2


def read_showcase(source_dir):
    header = open(os.path.join(source_dir, "showcase.h")).read()
    define = lambda name: re.search(rf"#define {name} (\S+)", header).group(1)
    sky = int(define("SHOWCASE_SKY").rstrip("u"), 16)
    expand = lambda c: ((c >> 3) << 3) | ((c >> 3) >> 2)
    sky = (expand(sky & 0xFF), expand((sky >> 8) & 0xFF), expand((sky >> 16) & 0xFF))
    text = define("SHOWCASE_TEXT").strip('"')
    font = open(os.path.join(source_dir, "font.h")).read()
    chars = re.search(r'FONT_CHARS\[\] = "(.*)";', font).group(1)
    glyphs = [re.findall(r'"([.#]{5})"', line) for line in font.splitlines() if re.match(r'\s*\{"[.#]{5}"', line)]
    return sky, text, int(define("SHOWCASE_TEXT_X")), int(define("SHOWCASE_TEXT_Y")), chars, glyphs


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
    core, info, log, png, source_dir = sys.argv[1:6]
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
    sky, text, text_x, text_y, chars, glyphs = read_showcase(source_dir)
    sx, sy = width / WIDTH, height / HEIGHT
    at = lambda x, drawn_y: rows[int((drawn_y - TOP + 0.5) * sy)][int((x + 0.5) * sx)]
    for y in range(TOP, text_y):
        for x in range(0, WIDTH, 4):
            if not near(at(x, y), sky):
                failures.append(f"sky expected at ({x}, {y}), found {at(x, y)}")
                break
    wrong = 0
    for i, c in enumerate(text):
        glyph = glyphs[chars.index(c) if c in chars else 0]
        for row in range(8):
            for col in range(8):
                ink = row < 7 and col < 5 and glyph[row][col] == "#"
                if not near(at(text_x + 8 * i + col, text_y + row), (0xFF, 0xFF, 0xFF) if ink else sky):
                    wrong += 1
    if wrong:
        failures.append(f"{wrong} pixels of the text line {text!r} differ from the font")
    ground = sum(1 for y in range(150, TOP + HEIGHT) for x in range(0, WIDTH, 4) if not near(at(x, y), sky))
    if ground < 0.9 * (TOP + HEIGHT - 150) * (WIDTH // 4):
        failures.append(f"the scene covers only {ground} of the sampled pixels below line 150")

    for failure in failures:
        print(f"check-retroarch: {failure}")
    if failures:
        return 1
    print(f"check-retroarch: passed ({width}x{height} screenshot, text line {text!r} over the sky, scene below)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
