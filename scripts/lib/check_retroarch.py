#!/usr/bin/env python3
"""Checks the RetroArch runs of scripts/check-retroarch on the showcase disc: the logs, the core info RetroArch read,
the screenshots and the .info file.

check_retroarch.py CORE.so CORE.info WORK_DIR SHOWCASE_SOURCE_DIR
WORK_DIR holds one folder per run (picture_R, reference_R, loaded_R and integer_R for each renderer option R, Software
and Automatic; stock, stock_runahead_R, no_bios) with its retroarch.log, and the screenshot of each run's last frame
as RUN.png.
The showcase shows a 320 x 224 picture (the middle 224 of 240 lines drawn): the sky's clear colour above the text
line, the title text in white in the showcase's font, and the scene below; the screenshot holds it scaled to the
window. The colours, the text and the font come from the program's own headers in SHOWCASE_SOURCE_DIR.
"""
import ctypes
import json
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


def read_core_info_cache(path):
    """RetroArch's core_info.cache: "#RZIPv" and a version byte, "#", the chunk size (u32), the total size (u64),
    then zlib chunks, each after its compressed size (u32); inside, JSON."""
    data = open(path, "rb").read()
    if not data.startswith(b"#RZIPv"):
        return json.loads(data)
    pos, text = 20, b""
    while pos < len(data):
        (length,) = struct.unpack("<I", data[pos:pos + 4])
        text += zlib.decompress(data[pos + 4:pos + 4 + length])
        pos += 4 + length
    return json.loads(text)


def read_info(path):
    values = {}
    for line in open(path):
        key, sep, value = line.partition("=")
        if sep and not key.lstrip().startswith("#"):
            values[key.strip()] = value.strip().strip('"')
    return values


def near(pixel, colour):
    return all(abs(p - c) <= 2 for p, c in zip(pixel, colour))


def check_picture(png, source_dir, failures):
    """The showcase picture; returns the screenshot's size and the text line."""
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

    return width, height, text


# The two renderers widen 5-bit channels to 8 bits by different rules (bit replication, rounding): fills and sprites
# may differ by 1.
FILL_TOLERANCE = 1
# One 5-bit step: Gouraud shading and dithering of the two renderers may round a step apart.
SCENE_TOLERANCE = 8
# Pixels of the scene allowed beyond that: polygon edges, where the two renderers' coverage rules differ.
SCENE_EDGE_SHARE = 0.02


def compare_renderers(work, source_dir, failures):
    """The hardware run's screenshot against the software run's: the sky and the text line within FILL_TOLERANCE
    per channel, the rest (the scene) within SCENE_TOLERANCE but for SCENE_EDGE_SHARE of its pixels."""
    log = open(os.path.join(work, "integer_Automatic", "retroarch.log"), errors="replace").read()
    if "Created an OpenGL context" not in log:
        failures.append("the core did not render through RetroArch's OpenGL context in the Automatic run")
    hw = read_png(os.path.join(work, "integer_Automatic.png"))
    sw = read_png(os.path.join(work, "integer_Software.png"))
    if hw[:2] != sw[:2]:
        failures.append(f"the hardware screenshot is {hw[0]}x{hw[1]}, the software one {sw[0]}x{sw[1]}")
        return
    width, height = sw[:2]
    _, _, _, text_y, _, _ = read_showcase(source_dir)
    text_bottom = int((text_y + 8 - TOP) * height / HEIGHT)
    upper = scene = beyond = worst_upper = worst = 0
    for y in range(height):
        for a, b in zip(hw[2][y], sw[2][y]):
            d = max(abs(p - q) for p, q in zip(a, b))
            if y < text_bottom:
                upper += d > FILL_TOLERANCE
                worst_upper = max(worst_upper, d)
            else:
                scene += 1
                beyond += d > SCENE_TOLERANCE
                worst = max(worst, d)
    differing = sum(1 for a, b in zip(hw[2], sw[2]) for p, q in zip(a, b) if p != q)
    print(f"check-retroarch: hardware against software at integer scale ({width}x{height}): {differing} pixels "
          f"differ; sky and text by at most {worst_upper}; {beyond} of {scene} pixels below differ by more than "
          f"{SCENE_TOLERANCE} (largest difference {worst})")
    if upper:
        failures.append(f"{upper} pixels of the sky and text differ by more than {FILL_TOLERANCE} between the "
                        "hardware and software renderers")
    if beyond > SCENE_EDGE_SHARE * scene:
        failures.append(f"{beyond} pixels of the scene differ by more than {SCENE_TOLERANCE} between the renderers")


def same_frame(work, a, b, what, failures):
    """Whether the last frames of runs a and b are the same picture; says what differs."""
    first = read_png(os.path.join(work, a + ".png"))
    second = read_png(os.path.join(work, b + ".png"))
    if first[:2] != second[:2]:
        failures.append(f"{what}: {a} is {first[0]}x{first[1]}, {b} {second[0]}x{second[1]}")
        return False
    differing = sum(1 for x, y in zip(first[2], second[2]) for p, q in zip(x, y) if p != q)
    if differing:
        failures.append(f"{what}: {a} differs from {b} in {differing} pixels")
        return False
    return True


RENDERERS = ("Software", "Automatic")
INTERPRETERS = ("CachedInterpreter", "Interpreter")
# What RetroArch and the core log about run-ahead's second instance.
SECOND_COPY_RUNS = "[LibretroHost] Loaded beside another copy of the core that runs a game"
SECOND_COPY_REFUSED = "[LibretroHost] Another copy of the core is running a game with the frontend's video context"
ONE_INSTANCE = "[Run-Ahead]: Failed to create second instance. Run-Ahead will now use only one instance."


def check_run_ahead(logs, failures):
    """The second instance on each renderer; returns the closing note on what RetroArch did."""
    notes = []
    for run in ["picture_Software", "stock_runahead_Software"] + [f"runahead_{mode}" for mode in INTERPRETERS]:
        if SECOND_COPY_RUNS not in logs[run]:
            failures.append(f"run-ahead's second instance did not run beside the first in the {run} run")
        if "[Run-Ahead]" in logs[run] or "Run-Ahead has been disabled" in logs[run]:
            failures.append(f"RetroArch gave up run-ahead's second instance in the {run} run")
    notes.append("software renderer: the second instance ran beside the first and drew the frames (recompiler and "
                 "both interpreters)")
    for run in ("picture_Automatic", "stock_runahead_Automatic"):
        if SECOND_COPY_REFUSED not in logs[run] or ONE_INSTANCE not in logs[run]:
            failures.append(f"with hardware output RetroArch did not run ahead in one instance in the {run} run")
        if "Run-Ahead has been disabled" in logs[run]:
            failures.append(f"RetroArch turned run-ahead off in the {run} run")
    notes.append("hardware renderer: RetroArch gives a second instance no context reset and would take the first's "
                 "hardware callbacks from it, so the second copy refuses to load and RetroArch runs ahead in the "
                 "first instance alone (its message: \"Failed to create second instance. Run-Ahead will now use only "
                 "one instance.\")")
    return notes


def main():
    core, info, work, source_dir = sys.argv[1:5]
    failures = []
    runs = [f"{kind}_{r}" for r in RENDERERS for kind in ("picture", "reference", "loaded", "integer")]
    runs += [f"runahead_{mode}" for mode in INTERPRETERS]
    runs += ["stock"] + [f"stock_runahead_{r}" for r in RENDERERS]
    logs = {run: open(os.path.join(work, run, "retroarch.log"), errors="replace").read() for run in runs}

    # The core's own lines reach RetroArch's log for the whole run, the program's TTY lines after the content loaded
    # among them, and none of them is an error.
    if "[LibretroHost]" not in logs["picture_Software"]:
        failures.append("the log holds no [LibretroHost] line of the core")
    for run, log in logs.items():
        loaded_at = log.find("[libretro INFO] [System] Boot Filename:")
        # The loaded runs have two frames: the program has printed nothing yet.
        tty = r"^\[libretro INFO\] \[TTY\] .*showcase: started"
        if not run.startswith("loaded") and (loaded_at < 0 or not re.search(tty, log[loaded_at:], re.M)):
            failures.append(f"the {run} run's log holds no TTY line of the showcase after the content loaded")
        for line in log.splitlines():
            if line.startswith("[libretro ERROR]"):
                failures.append(f"the core logged an error in the {run} run: {line}")

    # The stock configuration (RetroArch's font and widgets on, hardware output): its video driver started, and the
    # core rendered through its OpenGL context.
    for run in ("stock", "stock_runahead_Automatic"):
        if "Cannot open video driver" in logs[run]:
            failures.append(f"RetroArch could not open its video driver on its stock configuration ({run})")
        if "Created an OpenGL context" not in logs[run]:
            failures.append(f"the core did not render through RetroArch's OpenGL context on the stock configuration "
                            f"({run})")

    # A load without a BIOS fails with its reason handed to RetroArch as a message of one line, the folder first; the
    # whole reason is in the log.
    no_bios = open(os.path.join(work, "no_bios", "retroarch.log"), errors="replace").read()
    shown = re.search(r"SET_MESSAGE: (.*)$", no_bios, re.M)
    if not shown or not re.fullmatch(r"No PS1 BIOS in .*no_bios_system", shown.group(1)):
        failures.append("the failed load without a BIOS did not show its reason as a RetroArch message")
    elif len(shown.group(1)) > 80:
        failures.append(f"the failed load's message has {len(shown.group(1))} characters, more than fit one line")
    if not re.search(r"No PS1 BIOS image found: .*into the system folder '.*no_bios_system'", no_bios):
        failures.append("the failed load without a BIOS did not log its whole reason")

    # RetroArch read the .info: its cache of core information, written into the run's core folder, holds what the
    # .info says, and it offered rewind and run-ahead, which it refuses to cores whose save states it does not know.
    class SystemInfo(ctypes.Structure):
        _fields_ = [("library_name", ctypes.c_char_p), ("library_version", ctypes.c_char_p),
                    ("valid_extensions", ctypes.c_char_p), ("need_fullpath", ctypes.c_bool),
                    ("block_extract", ctypes.c_bool)]

    lib = ctypes.CDLL(core)
    system_info = SystemInfo()
    lib.retro_get_system_info(ctypes.byref(system_info))
    extensions = system_info.valid_extensions.decode()
    info_values = read_info(info)
    if info_values.get("supported_extensions") != extensions:
        failures.append(f".info supported_extensions {info_values.get('supported_extensions')!r} differs from the "
                        f"core's {extensions!r}")

    cache_path = os.path.join(work, "picture_Software", "cores", "core_info.cache")
    core_file = os.path.splitext(os.path.basename(core))[0]
    entry = None
    if os.path.exists(cache_path):
        for item in read_core_info_cache(cache_path).get("items", []):
            if item.get("core_file_id", {}).get("str") == core_file:
                entry = item
    if not entry or not entry.get("has_info"):
        failures.append(f"RetroArch read no .info for {core_file} (its cache: {cache_path})")
    else:
        display_name = entry.get("display_name")
        # Level 3 is RetroArch's "deterministic" save state support, which run-ahead needs.
        support = entry.get("savestate_support_level")
        print(f"check-retroarch: RetroArch read the .info: display name {display_name!r}, "
              f"save state support level {support}")
        if display_name != info_values.get("display_name"):
            failures.append(f"RetroArch names the core {display_name!r}, the .info {info_values.get('display_name')!r}")
        if support != 3:
            failures.append(f"RetroArch takes the core's save states for level {support}, not 3 (deterministic)")

    for renderer in RENDERERS:
        picture = f"picture_{renderer}"
        for refusal in ("lacks serialized save state support", "lacks deterministic save state support",
                        "does not support save states"):
            if refusal in logs[picture]:
                failures.append(f"RetroArch's log says the core {refusal} ({picture})")
        if "Initializing rewind buffer" not in logs[picture]:
            failures.append(f"RetroArch did not start rewinding in the {picture} run")
        width, height, text = check_picture(os.path.join(work, picture + ".png"), source_dir, failures)

        # Run-ahead shows the frame one ahead: the last frame of the run-ahead run is the next frame of a plain run.
        if same_frame(work, picture, f"reference_{renderer}", "run-ahead", failures):
            print(f"check-retroarch: {renderer}: the last frame with run-ahead (and rewind) is the plain run's next")

        # The state RetroArch saved when the picture run closed, loaded by RetroArch at the start of the next run: the
        # frame after the load is the frame after the save in a run that never stopped.
        loaded = logs[f"loaded_{renderer}"]
        if "Auto-loading save state from" not in loaded or "succeeded" not in loaded:
            failures.append(f"RetroArch did not load the state in the loaded_{renderer} run")
        if same_frame(work, f"reference_{renderer}", f"loaded_{renderer}", "state", failures):
            print(f"check-retroarch: {renderer}: the frame after loading the state equals the frame after saving it")

    for mode in INTERPRETERS:
        if same_frame(work, f"runahead_{mode}", "reference_Software", f"run-ahead under the {mode}", failures):
            print(f"check-retroarch: {mode}: the last frame with run-ahead's second instance is the plain run's next")
    notes = check_run_ahead(logs, failures)
    compare_renderers(work, source_dir, failures)

    for failure in failures:
        print(f"check-retroarch: {failure}")
    if failures:
        return 1
    for note in notes:
        print(f"check-retroarch: run-ahead with RetroArch's default second instance, {note}")
    print(f"check-retroarch: passed ({width}x{height} screenshot, text line {text!r} over the sky, scene below)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
