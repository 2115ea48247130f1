#!/usr/bin/env python3
"""Writes the achievement sounds: short sine-tone chimes as 16-bit mono PCM WAV files at 44100 Hz.

Usage: mksounds.py OUTPUT_DIR
"""

import math
import struct
import sys
from pathlib import Path

RATE = 44100

# Each sound is a run of notes: (frequency in Hz, length in seconds).
SOUNDS = {
    "unlock.wav": [(659.25, 0.09), (783.99, 0.09), (1046.50, 0.22)],
    "lbsubmit.wav": [(523.25, 0.07), (659.25, 0.14)],
    "message.wav": [(880.00, 0.12)],
}


def note(frequency, length):
    """One note with a short attack and an exponential release, so that it starts and ends without a click."""
    count = int(RATE * length)
    attack = int(RATE * 0.005)
    samples = []
    for i in range(count):
        envelope = min(1.0, i / attack) * math.exp(-4.0 * i / count) * (1.0 - i / count)
        samples.append(int(0.4 * 32767 * envelope * math.sin(2.0 * math.pi * frequency * i / RATE)))
    return samples


def wav(samples):
    data = struct.pack("<%dh" % len(samples), *samples)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 1, 1, RATE, RATE * 2, 2,
                         16, b"data", len(data))
    return header + data


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, notes in SOUNDS.items():
        samples = []
        for frequency, length in notes:
            samples += note(frequency, length)
        (out / name).write_bytes(wav(samples))


if __name__ == "__main__":
    main()
