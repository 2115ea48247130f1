#!/usr/bin/env python3
"""Draws the UI's controller and keyboard glyph face: key caps, face buttons, the d-pad, sticks, shoulder buttons,
mouse buttons and a few device pictures, one glyph for every code point the UI's button range holds.

Usage: mkbuttonfont.py LABEL_FONT OUTPUT

LABEL_FONT is a TrueType face whose outlines write the labels on keys and buttons (DejaVu Sans Bold from Debian's
fonts-dejavu-core). The output is a TrueType font; the UI merges it into its text fonts at 1.2 times their size and
centres every glyph in one text-size advance, so each drawing keeps within an 800-unit square of a 1000-unit em.
"""

import math
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.recordingPen import RecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

EM = 1000
# The drawing square: x 0..800, y -100..700 (the baseline at 0, so the glyphs sit a little below text's cap height
# at both ends).
LEFT, RIGHT, BOTTOM, TOP = 0, 800, -100, 700
CX, CY = 400, 300
ADVANCE = 800
STROKE = 64


class Shape:
    """Closed contours of (x, y, on_curve) points; filled by the non-zero rule, so a hole runs against its outline."""

    def __init__(self):
        self.contours = []

    def add(self, points, clockwise=True):
        area = 0.0
        for i, (x0, y0, _) in enumerate(points):
            x1, y1, _ = points[(i + 1) % len(points)]
            area += x0 * y1 - x1 * y0
        # TrueType outlines run clockwise (negative area with y up).
        if (area < 0) != clockwise:
            points = list(reversed(points))
        self.contours.append(points)

    def fill(self, points):
        self.add(points, True)

    def cut(self, points):
        self.add(points, False)

    def ring(self, outer, inner):
        self.fill(outer)
        self.cut(inner)


def poly(*xy):
    return [(x, y, True) for x, y in xy]


def rect(x0, y0, x1, y1, r=0):
    r = min(r, (x1 - x0) / 2, (y1 - y0) / 2)
    if r <= 0:
        return poly((x0, y0), (x1, y0), (x1, y1), (x0, y1))
    # Each corner is one quadratic arc with its control point on the corner.
    return [(x0 + r, y0, True), (x1 - r, y0, True), (x1, y0, False), (x1, y0 + r, True), (x1, y1 - r, True),
            (x1, y1, False), (x1 - r, y1, True), (x0 + r, y1, True), (x0, y1, False), (x0, y1 - r, True),
            (x0, y0 + r, True), (x0, y0, False)]


def arc_points(cx, cy, r, a0, a1, segments):
    """On-curve ends and off-curve controls of a circular arc from angle a0 to a1 (degrees) in quadratic pieces."""
    points = []
    step = (a1 - a0) / segments
    k = r / math.cos(math.radians(step / 2))
    for i in range(segments):
        a = math.radians(a0 + step * i)
        m = math.radians(a0 + step * (i + 0.5))
        points.append((cx + r * math.cos(a), cy + r * math.sin(a), True))
        points.append((cx + k * math.cos(m), cy + k * math.sin(m), False))
    end = math.radians(a1)
    points.append((cx + r * math.cos(end), cy + r * math.sin(end), True))
    return points


def circle(cx, cy, r):
    return arc_points(cx, cy, r, 0, 360, 8)[:-1]


def ellipse(cx, cy, rx, ry):
    return [(cx + (x - cx) * rx / ry, y, on) for x, y, on in circle(cx, cy, ry)]


def arc_band(cx, cy, r_in, r_out, a0, a1):
    """A thick arc: the outer arc one way, the inner one back."""
    segments = max(1, int(abs(a1 - a0) / 30))
    outer = arc_points(cx, cy, r_out, a0, a1, segments)
    inner = arc_points(cx, cy, r_in, a1, a0, segments)
    return outer + inner


def triangle(cx, cy, size, direction):
    """A filled arrow head pointing left, up, right or down, centred on (cx, cy)."""
    h = size / 2
    pts = {
        "left": ((cx - h, cy), (cx + h, cy + h), (cx + h, cy - h)),
        "right": ((cx + h, cy), (cx - h, cy - h), (cx - h, cy + h)),
        "up": ((cx, cy + h), (cx + h, cy - h), (cx - h, cy - h)),
        "down": ((cx, cy - h), (cx - h, cy + h), (cx + h, cy + h)),
    }[direction]
    return poly(*pts)


def plus(cx, cy, arm, half):
    """A plus sign whose arms reach arm from the centre and are 2 * half wide."""
    return poly((cx - half, cy - arm), (cx + half, cy - arm), (cx + half, cy - half), (cx + arm, cy - half),
                (cx + arm, cy + half), (cx + half, cy + half), (cx + half, cy + arm), (cx - half, cy + arm),
                (cx - half, cy + half), (cx - arm, cy + half), (cx - arm, cy - half), (cx - half, cy - half))


class Labels:
    """Writes text with the outlines of the label face."""

    def __init__(self, path):
        self.font = TTFont(path)
        self.cmap = self.font.getBestCmap()
        self.glyphs = self.font.getGlyphSet()
        self.hmtx = self.font["hmtx"]
        # DejaVu's OS/2 table predates the cap height field: measure "H".
        self.cap = self._height("H")

    def _height(self, char):
        rec = RecordingPen()
        self.glyphs[self.cmap[ord(char)]].draw(rec)
        ys = [p[1] for _, args in rec.value for p in args if p is not None]
        return max(ys) - min(ys)

    def draw(self, shape, text, box, knockout=False, height=None):
        """Centres text in box (x0, y0, x1, y1), as tall as the box (or height) allows and no wider than it."""
        names = [self.cmap[ord(c)] for c in text]
        width = sum(self.hmtx[n][0] for n in names)
        x0, y0, x1, y1 = box
        scale = min((height or (y1 - y0)) / self.cap, (x1 - x0) / width)
        rec = RecordingPen()
        pen_x = 0
        for n in names:
            self.glyphs[n].draw(TransformPen(rec, (1, 0, 0, 1, pen_x, 0)))
            pen_x += self.hmtx[n][0]
        xs = [p[0] for _, args in rec.value for p in args if p is not None]
        ys = [p[1] for _, args in rec.value for p in args if p is not None]
        if not xs:
            return
        bx0, bx1, by0, by1 = min(xs), max(xs), min(ys), max(ys)
        # Symbols taller than a capital are held to the box by their own bounds.
        scale = min(scale, (x1 - x0) / max(bx1 - bx0, 1), (y1 - y0) / max(by1 - by0, 1))
        dx = (x0 + x1) / 2 - (bx0 + bx1) / 2 * scale
        dy = (y0 + y1) / 2 - (by0 + by1) / 2 * scale
        contour = []
        for op, args in rec.value:
            if op == "moveTo":
                contour = [(args[0], True)]
            elif op == "lineTo":
                contour.append((args[0], True))
            elif op == "qCurveTo":
                pts = list(args)
                closed_off = pts[-1] is None
                if closed_off:
                    pts = pts[:-1]
                for p in pts[:-1]:
                    contour.append((p, False))
                contour.append((pts[-1], not closed_off))
            elif op in ("closePath", "endPath"):
                # A closed path repeats its start point at the end; drop the copy.
                if len(contour) > 1 and contour[-1][1] and contour[-1][0] == contour[0][0]:
                    contour.pop()
                pts = [(dx + p[0] * scale, dy + p[1] * scale, on) for p, on in contour]
                if pts:
                    # The face's own directions (holes in "A" or "8") are kept; a knockout reverses all of them.
                    shape.contours.append(list(reversed(pts)) if knockout else pts)
                contour = []
            elif op == "curveTo":
                raise ValueError("the label face must be a TrueType (quadratic) face")


def key(labels, text, height=None):
    s = Shape()
    s.ring(rect(LEFT + 20, BOTTOM + 20, RIGHT - 20, TOP - 20, 150),
           rect(LEFT + 20 + STROKE, BOTTOM + 20 + STROKE, RIGHT - 20 - STROKE, TOP - 20 - STROKE, 150 - STROKE))
    # The label fills most of the cap: footers show these at text size.
    labels.draw(s, text, (LEFT + 115, BOTTOM + 130, RIGHT - 115, TOP - 130), height=height)
    return s


def button_ring(s, r=390):
    s.ring(circle(CX, CY, r), circle(CX, CY, r - STROKE))


def button(labels, text):
    s = Shape()
    button_ring(s)
    labels.draw(s, text, (CX - 220, CY - 200, CX + 220, CY + 200))
    return s


def face_symbol(kind):
    s = Shape()
    button_ring(s)
    if kind == "square":
        s.ring(rect(CX - 170, CY - 170, CX + 170, CY + 170), rect(CX - 120, CY - 120, CX + 120, CY + 120))
    elif kind == "triangle":
        outer = poly((CX, CY + 210), (CX + 200, CY - 140), (CX - 200, CY - 140))
        inner = poly((CX, CY + 110), (CX + 115, CY - 95), (CX - 115, CY - 95))
        s.ring(outer, inner)
    elif kind == "circle":
        s.ring(circle(CX, CY, 190), circle(CX, CY, 135))
    elif kind == "cross":
        w = 40
        for a in (45, 135):
            c, d = math.cos(math.radians(a)), math.sin(math.radians(a))
            s.fill(poly((CX - 200 * c + w * d, CY - 200 * d - w * c), (CX + 200 * c + w * d, CY + 200 * d - w * c),
                        (CX + 200 * c - w * d, CY + 200 * d + w * c), (CX - 200 * c - w * d, CY - 200 * d + w * c)))
    return s


def face_position(which):
    """Four buttons in a diamond; the one in the given place is filled."""
    s = Shape()
    places = {"left": (-250, 0), "up": (0, 250), "right": (250, 0), "down": (0, -250)}
    for name, (ox, oy) in places.items():
        if name == which:
            s.fill(circle(CX + ox, CY + oy, 150))
        else:
            s.ring(circle(CX + ox, CY + oy, 130), circle(CX + ox, CY + oy, 80))
    return s


def dpad(directions):
    """The d-pad's outline with the pressed arms filled."""
    s = Shape()
    s.ring(plus(CX, CY, 390, 140), plus(CX, CY, 390 - 50, 90))
    arms = {
        "left": rect(CX - 320, CY - 70, CX - 110, CY + 70),
        "right": rect(CX + 110, CY - 70, CX + 320, CY + 70),
        "up": rect(CX - 70, CY + 110, CX + 70, CY + 320),
        "down": rect(CX - 70, CY - 320, CX + 70, CY - 110),
    }
    for d in directions:
        s.fill(arms[d])
    return s


def stick(labels, side, directions=(), pressed=False):
    """A stick seen from above with its letter; arrow heads outside it for the directions it is pushed."""
    s = Shape()
    r = 280 if directions else 390
    if pressed:
        s.fill(circle(CX, CY, r))
        labels.draw(s, side, (CX - 150, CY - 150, CX + 150, CY + 150), knockout=True)
    else:
        s.ring(circle(CX, CY, r), circle(CX, CY, r - STROKE))
        labels.draw(s, side, (CX - 140, CY - 140, CX + 140, CY + 140))
    offsets = {"left": (-340, 0), "right": (340, 0), "up": (0, 340), "down": (0, -340)}
    for d in directions:
        ox, oy = offsets[d]
        s.fill(triangle(CX + ox, CY + oy, 120, d))
    return s


def shoulder(labels, text, trigger):
    """A shoulder button (flat) or a trigger (taller, rounded on top) with its label."""
    s = Shape()
    if trigger:
        outer = rect(LEFT + 40, BOTTOM + 60, RIGHT - 40, TOP - 20, 260)
        inner = rect(LEFT + 40 + STROKE, BOTTOM + 60 + STROKE, RIGHT - 40 - STROKE, TOP - 20 - STROKE, 260 - STROKE)
    else:
        outer = rect(LEFT + 20, CY - 260, RIGHT - 20, CY + 260, 120)
        inner = rect(LEFT + 20 + STROKE, CY - 260 + STROKE, RIGHT - 20 - STROKE, CY + 260 - STROKE, 120 - STROKE)
    s.ring(outer, inner)
    labels.draw(s, text, (LEFT + 150, CY - 150, RIGHT - 150, CY + 150))
    return s


def pill(symbol):
    s = Shape()
    s.ring(rect(LEFT + 20, CY - 220, RIGHT - 20, CY + 220, 220),
           rect(LEFT + 20 + STROKE, CY - 220 + STROKE, RIGHT - 20 - STROKE, CY + 220 - STROKE, 220 - STROKE))
    if symbol == "select":
        s.fill(rect(CX - 150, CY - 60, CX + 150, CY + 60, 30))
    else:
        s.fill(triangle(CX + 10, CY, 240, "right"))
    return s


def pointer_arrows(direction):
    """A moving pointer: an arrow in a dashed ring."""
    s = Shape()
    for a in range(0, 360, 45):
        s.fill(arc_band(CX, CY, 330, 390, a + 8, a + 37))
    shaft = {"left": rect(CX - 40, CY - 45, CX + 200, CY + 45), "right": rect(CX - 200, CY - 45, CX + 40, CY + 45),
             "up": rect(CX - 45, CY - 200, CX + 45, CY + 40), "down": rect(CX - 45, CY - 40, CX + 45, CY + 200)}
    head = {"left": (CX - 100, CY), "right": (CX + 100, CY), "up": (CX, CY + 100), "down": (CX, CY - 100)}
    s.fill(shaft[direction])
    s.fill(triangle(head[direction][0], head[direction][1], 240, direction))
    return s


def negative_digit(labels, digit):
    s = Shape()
    s.fill(circle(CX, CY, 390))
    labels.draw(s, digit, (CX - 200, CY - 220, CX + 200, CY + 220), knockout=True)
    return s


def gamepad():
    s = Shape()
    s.fill(rect(60, 160, 740, 560, 170))
    s.fill(circle(200, 170, 150))
    s.fill(circle(600, 170, 150))
    s.cut(plus(215, 400, 105, 35))
    for ox, oy in ((0, 75), (75, 0), (0, -75), (-75, 0)):
        s.cut(circle(585 + ox, 400 + oy, 38))
    return s


def keyboard():
    s = Shape()
    s.fill(rect(0, 60, 800, 540, 60))
    for row, y in enumerate((400, 300, 200)):
        for i in range(7):
            x = 70 + i * 97
            s.cut(rect(x, y, x + 70, y + 70, 10))
    s.cut(rect(220, 110, 580, 170, 10))
    return s


def mouse():
    s = Shape()
    s.fill(rect(190, -100, 610, 700, 210))
    s.cut(rect(190 - 1, 400, 610 + 1, 440))
    s.cut(rect(382, 440, 418, 701))
    return s


def chip():
    s = Shape()
    s.fill(rect(170, 60, 630, 540, 30))
    s.cut(circle(250, 460, 35))
    for i in range(5):
        y = 90 + i * 92
        s.fill(rect(60, y, 170, y + 45))
        s.fill(rect(630, y, 740, y + 45))
    return s


def memory_card():
    s = Shape()
    s.fill(poly((150, -80), (650, -80), (650, 560), (530, 680), (150, 680)))
    s.cut(rect(230, 260, 570, 560, 20))
    for i in range(5):
        x = 220 + i * 75
        s.cut(rect(x, -30, x + 45, 120))
    return s


def speaker():
    s = Shape()
    s.fill(poly((20, 180), (170, 180), (400, -20), (400, 620), (170, 420), (20, 420)))
    s.fill(arc_band(420, 300, 120, 190, -50, 50))
    s.fill(arc_band(420, 300, 260, 330, -55, 55))
    return s


def monitor():
    s = Shape()
    s.ring(rect(0, 120, 800, 680, 40), rect(70, 190, 730, 610, 10))
    s.fill(rect(340, 20, 460, 120))
    s.fill(rect(180, -60, 620, 20, 20))
    return s


def pointer():
    s = Shape()
    s.fill(poly((150, 700), (150, 40), (300, 190), (410, -60), (520, -10), (410, 230), (620, 230)))
    return s


def view_button():
    s = Shape()
    button_ring(s)
    s.ring(rect(CX - 180, CY - 60, CX + 60, CY + 140), rect(CX - 135, CY - 15, CX + 15, CY + 95))
    s.fill(rect(CX - 60, CY - 150, CX + 180, CY + 50))
    return s


def menu_button():
    s = Shape()
    button_ring(s)
    for dy in (-120, 0, 120):
        s.fill(rect(CX - 190, CY + dy - 35, CX + 190, CY + dy + 35, 20))
    return s


def home_button():
    s = Shape()
    button_ring(s)
    s.fill(circle(CX, CY, 150))
    return s


def touchpad():
    s = Shape()
    s.ring(rect(0, 60, 800, 540, 80), rect(STROKE, 60 + STROKE, 800 - STROKE, 540 - STROKE, 80 - STROKE))
    s.fill(circle(CX, CY, 70))
    return s


def share_button():
    s = Shape()
    button_ring(s)
    s.fill(rect(CX - 40, CY - 180, CX + 40, CY + 80))
    s.fill(triangle(CX, CY + 110, 220, "up"))
    return s


def any_button():
    s = Shape()
    button_ring(s)
    for ox, oy in ((0, 150), (150, 0), (0, -150), (-150, 0)):
        s.fill(circle(CX + ox, CY + oy, 70))
    return s


def trigger_cross():
    s = Shape()
    w = 70
    for a in (45, 135):
        c, d = math.cos(math.radians(a)), math.sin(math.radians(a))
        s.fill(poly((CX - 380 * c + w * d, CY - 380 * d - w * c), (CX + 380 * c + w * d, CY + 380 * d - w * c),
                    (CX + 380 * c - w * d, CY + 380 * d + w * c), (CX - 380 * c - w * d, CY - 380 * d + w * c)))
    return s


def glyph_table(labels):
    """Code point -> drawing. Gamepad places follow the UI's use: U+21D0..U+21D3 the face button on the left, top,
    right and bottom; U+21E0..U+21E3 square, triangle, circle and cross; U+219E..U+21A1 the d-pad's left, up, right
    and down."""
    g = {}
    # Shoulders and triggers.
    g[0x2196] = shoulder(labels, "L", True)
    g[0x2197] = shoulder(labels, "R", True)
    g[0x2198] = shoulder(labels, "L", False)
    g[0x2199] = shoulder(labels, "R", False)
    for cp, text in zip(range(0x21B0, 0x21B4), ("L1", "R1", "L2", "R2")):
        g[cp] = shoulder(labels, text, text.endswith("2"))
    # D-pad.
    for cp, d in zip(range(0x219E, 0x21A2), ("left", "up", "right", "down")):
        g[cp] = dpad([d])
    g[0x227E] = dpad(["left", "right"])
    g[0x227F] = dpad(["up", "down"])
    g[0x2284] = dpad(["left", "up", "right", "down"])
    # Sticks: pressed, pushed one way, pushed along an axis, pushed any way.
    g[0x21BA] = stick(labels, "L", pressed=True)
    g[0x21BB] = stick(labels, "R", pressed=True)
    for cp, (side, d) in zip(range(0x21BC, 0x21C4), (("L", "left"), ("R", "left"), ("L", "up"), ("R", "up"),
                                                     ("L", "right"), ("R", "right"), ("L", "down"), ("R", "down"))):
        g[cp] = stick(labels, side, [d])
    g[0x21DC] = stick(labels, "L", ["left", "up", "right", "down"])
    g[0x21DD] = stick(labels, "R", ["left", "up", "right", "down"])
    g[0x227A] = stick(labels, "L", ["left", "right"])
    g[0x227B] = stick(labels, "L", ["up", "down"])
    g[0x227C] = stick(labels, "R", ["left", "right"])
    g[0x227D] = stick(labels, "R", ["up", "down"])
    # Relative pointer movement.
    for cp, d in zip(range(0x21C7, 0x21CB), ("left", "up", "right", "down")):
        g[cp] = pointer_arrows(d)
    # Face buttons.
    for cp, d in zip(range(0x21D0, 0x21D4), ("left", "up", "right", "down")):
        g[cp] = face_position(d)
    g[0x21D4] = home_button()
    for cp, kind in zip(range(0x21E0, 0x21E4), ("square", "triangle", "circle", "cross")):
        g[cp] = face_symbol(kind)
    g[0x21ED] = button(labels, "I")
    g[0x21EE] = button(labels, "II")
    g[0x21F7] = pill("select")
    g[0x21F8] = pill("start")
    g[0x21FA] = view_button()
    g[0x21FB] = menu_button()
    # Device pictures.
    g[0x235E] = chip()
    g[0x2360] = gamepad()
    g[0x2361] = keyboard()
    g[0x2364] = memory_card()
    g[0x2365] = speaker()
    g[0x2366] = monitor()
    g[0x243C] = gamepad()
    # The input dialog's "Enter Value" hint: the keyboard's Enter key, as U+23CE.
    g[0x243D] = key(labels, "\u21B5")
    g[0x243E] = mouse()
    g[0x23B2] = touchpad()
    g[0x23B3] = share_button()
    g[0x23B4] = menu_button()
    g[0xE001] = any_button()
    # Keyboard keys.
    g[0x23CE] = key(labels, "\u21B5")
    for cp, d in zip(range(0x23F4, 0x23F8), ("\u25C0", "\u25B2", "\u25B6", "\u25BC")):
        g[cp] = key(labels, d, height=330)
    keys = ("Tab", "\u21E7", "Ctrl", "Alt", "\u2423", "Caps", "\u232B", "\u21B5", "Esc", "Ins", "Del", "Home", "End",
            "PgUp", "PgDn", "\u21DE", "\u21DF", "Menu", "Win", "Num")
    for cp, text in zip(range(0x2427, 0x243B), keys):
        g[cp] = key(labels, text)
    for i, cp in enumerate(range(0x2460, 0x246C)):
        g[cp] = key(labels, f"F{i + 1}")
    for i, cp in enumerate(range(0x24F5, 0x24FE)):
        g[cp] = key(labels, str(i + 1))
    g[0x24FF] = key(labels, "0")
    for i, cp in enumerate(range(0xFF21, 0xFF3B)):
        g[cp] = key(labels, chr(ord("A") + i))
    # Mouse and guns.
    g[0x2717] = trigger_cross()
    for i, cp in enumerate(range(0x278A, 0x278F)):
        g[cp] = negative_digit(labels, str(i + 1))
    g[0x27FC] = pointer()
    return g


def to_glyph(shape):
    pen = TTGlyphPen(None)
    for contour in shape.contours:
        start = next((i for i, p in enumerate(contour) if p[2]), None)
        if start is None:
            pen.qCurveTo(*[(x, y) for x, y, _ in contour], None)
            pen.closePath()
            continue
        pts = contour[start:] + contour[:start]
        pen.moveTo(pts[0][:2])
        offs = []
        for x, y, on in pts[1:] + [pts[0]]:
            if on:
                if offs:
                    pen.qCurveTo(*offs, (x, y))
                else:
                    pen.lineTo((x, y))
                offs = []
            else:
                offs.append((x, y))
        pen.closePath()
    return pen.glyph()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    labels = Labels(sys.argv[1])
    table = glyph_table(labels)

    order = [".notdef"] + [f"uni{cp:04X}" for cp in sorted(table)]
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    metrics = {".notdef": (ADVANCE, 0)}
    cmap = {}
    for cp in sorted(table):
        name = f"uni{cp:04X}"
        glyph = to_glyph(table[cp])
        glyph.recalcBounds(None)
        glyphs[name] = glyph
        metrics[name] = (ADVANCE, glyph.xMin)
        cmap[cp] = name

    fb = FontBuilder(EM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Quellbrook Buttons", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    fb.save(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
