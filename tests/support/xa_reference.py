#!/usr/bin/env python3
"""Reference XA-ADPCM decoder and 44100 Hz resampler for the CD-ROM tests, written from the hardware description
alone. Reads sectors, writes the frames the audio queue should receive.

Input file: for each sector one coding byte followed by its 2304 audio bytes. Output file: for each sector a
little-endian u32 count of frames, then the frames as two little-endian s16 (left first). State (decoder history, resampler ring and phase) carries across sectors and
starts from reset: history 0, ring 0, position 0, phase 6."""

import struct
import sys

POS = [0, 60, 115, 98] + [0] * 12
NEG = [0, 0, -52, -55] + [0] * 12

T18 = [
    [0, -5, 17, -35, 70, -23, -68, 347, -839, 2062, -4681, 15367, 21472, -5882, 2810, -1352, 635, -235, 26, 43, -35, 16, -8, 2, 0],
    [0, -2, 10, -34, 65, -84, 52, 9, -266, 1024, -2680, 9036, 26516, -6016, 3021, -1571, 848, -365, 107, 10, -16, 17, -8, 3, -1],
    [-2, 0, 3, -19, 60, -75, 162, -227, 306, -67, -615, 3229, 29883, -4532, 2488, -1471, 882, -424, 166, -27, 5, 6, -8, 3, -1],
    [-1, 3, -2, -5, 31, -74, 179, -402, 689, -926, 1272, -1446, 31033, -1446, 1272, -926, 689, -402, 179, -74, 31, -5, -2, 3, -1],
    [-1, 3, -8, 6, 5, -27, 166, -424, 882, -1471, 2488, -4532, 29883, 3229, -615, -67, 306, -227, 162, -75, 60, -19, 3, 0, -2],
    [-1, 3, -8, 17, -16, 10, 107, -365, 848, -1571, 3021, -6016, 26516, 9036, -2680, 1024, -266, 9, 52, -84, 65, -34, 10, -2, 0],
    [0, 2, -8, 16, -35, 43, 26, -235, 635, -1352, 2810, -5882, 21472, 15367, -4681, 2062, -839, 347, -68, -23, 70, -35, 17, -5, 0],
]

T37 = [
    [0, 0, 0, 0, 0, -2, 10, -34, 65, -84, 52, 9, -266, 1024, -2680, 9036, 26516, -6016, 3021, -1571, 848, -365, 107, 10, -16, 17, -8, 3, -1],
    [0, 0, 0, -2, 0, 3, -19, 60, -75, 162, -227, 306, -67, -615, 3229, 29883, -4532, 2488, -1471, 882, -424, 166, -27, 5, 6, -8, 3, -1, 0],
    [0, 0, -1, 3, -2, -5, 31, -74, 179, -402, 689, -926, 1272, -1446, 31033, -1446, 1272, -926, 689, -402, 179, -74, 31, -5, -2, 3, -1, 0, 0],
    [0, -1, 3, -8, 6, 5, -27, 166, -424, 882, -1471, 2488, -4532, 29883, 3229, -615, -67, 306, -227, 162, -75, 60, -19, 3, 0, -2, 0, 0, 0],
    [-1, 3, -8, 17, -16, 10, 107, -365, 848, -1571, 3021, -6016, 26516, 9036, -2680, 1024, -266, 9, 52, -84, 65, -34, 10, -1, 0, 1, 0, 0, 0],
    [2, -8, 16, -35, 43, 26, -235, 635, -1352, 2810, -5882, 21472, 15367, -4681, 2062, -839, 347, -68, -23, 70, -35, 17, -5, 0, 0, 0, 0, 0, 0],
    [-5, 17, -35, 70, -23, -68, 347, -839, 2062, -4681, 15367, 21472, -5882, 2810, -1352, 635, -235, 26, 43, -35, 16, -8, 2, 0, 0, 0, 0, 0, 0],
]


def clamp16(v):
    return max(-32768, min(32767, v))


def as_s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


class State:
    def __init__(self):
        self.hist = [[0, 0], [0, 0]]  # newest, previous per channel
        self.ring = [[0] * 32, [0] * 32]
        self.p = 0
        self.sixstep = 6


def decode(state, data, stereo, eight_bit):
    """Returns a list of channels' samples: [left, right] for stereo, [mono] otherwise."""
    units = 4 if eight_bit else 8
    out = [[], []] if stereo else [[]]
    for group in range(18):
        g = data[group * 128:(group + 1) * 128]
        unit_samples = []
        for u in range(units):
            header = g[4 + u]
            shift = header & 0x0F
            if shift >= 13:
                shift = 9
            flt = header >> 4
            ch = (u & 1) if stereo else 0
            h = state.hist[ch]
            samples = []
            for t in range(28):
                if eight_bit:
                    raw = as_s16(g[16 + 4 * t + u] << 8)
                else:
                    nibble = (g[16 + 4 * t + u // 2] >> (4 * (u & 1))) & 0x0F
                    raw = as_s16(nibble << 12)
                value = (raw >> shift) + ((h[0] * POS[flt]) >> 6) + ((h[1] * NEG[flt]) >> 6)
                value = clamp16(value)
                h[1] = h[0]
                h[0] = value
                samples.append(value)
            unit_samples.append(samples)
        if stereo:
            for k in range(units // 2):
                out[0].extend(unit_samples[2 * k])
                out[1].extend(unit_samples[2 * k + 1])
        else:
            for s in unit_samples:
                out[0].extend(s)
    return out


def resample37800(state, channels, frames_out):
    n = len(channels[0])
    for i in range(n):
        for c in range(len(channels)):
            state.ring[c][state.p] = channels[c][i]
        state.p = (state.p + 1) & 31
        state.sixstep -= 1
        if state.sixstep == 0:
            for phase in range(7):
                vals = []
                for c in range(len(channels)):
                    acc = 0
                    for k in range(29):
                        acc += (state.ring[c][(state.p - k) & 31] * T37[phase][k]) >> 15
                    vals.append(clamp16(acc))
                frames_out.append((vals[0], vals[-1]))
            state.sixstep = 6


def resample18900(state, channels, frames_out):
    n = len(channels[0])
    if n == 0:
        return
    taken = 0
    while True:
        if state.sixstep >= 7:
            state.sixstep -= 7
            state.p = (state.p + 1) & 31
            for c in range(len(channels)):
                state.ring[c][state.p] = channels[c][taken]
            taken += 1
        vals = []
        for c in range(len(channels)):
            acc = 0
            for k in range(25):
                acc += state.ring[c][(state.p - 25 + k) & 31] * T18[state.sixstep][k]
            vals.append(clamp16(acc >> 15))
        frames_out.append((vals[0], vals[-1]))
        state.sixstep += 3
        if taken == n:
            break


def main():
    data = open(sys.argv[1], 'rb').read()
    state = State()
    out = open(sys.argv[2], 'wb')
    for offset in range(0, len(data), 2305):
        frames = []
        coding = data[offset]
        payload = data[offset + 1:offset + 2305]
        stereo = bool(coding & 0x01)
        eight_bit = bool(coding & 0x10)
        channels = decode(state, payload, stereo, eight_bit)
        if coding & 0x04:
            resample18900(state, channels, frames)
        else:
            resample37800(state, channels, frames)
        out.write(struct.pack('<I', len(frames)))
        for left, right in frames:
            out.write(struct.pack('<hh', left, right))
    out.close()


if __name__ == '__main__':
    main()
