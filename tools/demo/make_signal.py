#!/usr/bin/env python3
"""Writes a short programme-like stereo test signal as a 32-bit float WAV:
a chord, a bass line, pink-ish noise and drum-like transients, 48 kHz."""
import math
import random
import struct
import sys


def main():
    path = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 6.0
    rate = 48000
    n = int(seconds * rate)
    rnd = random.Random(2119)
    frames = []
    b = [[0.0] * 3, [0.0] * 3]  # a simple pink-noise filter per side
    for i in range(n):
        t = i / rate
        chord = sum(math.sin(2 * math.pi * f * t) for f in (220.0, 277.18, 329.63)) * 0.08
        bass = math.sin(2 * math.pi * (55.0 if int(t * 2) % 2 == 0 else 73.42) * t) * 0.18
        pink = []
        for f in b:
            white = rnd.uniform(-1.0, 1.0)
            f[0] = 0.99765 * f[0] + white * 0.0990460
            f[1] = 0.96300 * f[1] + white * 0.2965164
            f[2] = 0.57000 * f[2] + white * 1.0526913
            pink.append((f[0] + f[1] + f[2] + white * 0.1848) * 0.05)
        beat = t % 0.5
        kick = math.sin(2 * math.pi * 60.0 * beat) * math.exp(-beat * 18.0) * 0.5
        left = chord + bass + pink[0] + kick
        right = chord * 0.8 + bass + pink[1] + kick
        frames.append(struct.pack('<ff', left, right))
    data = b''.join(frames)
    fmt = struct.pack('<HHIIHH', 3, 2, rate, rate * 8, 8, 32)
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 4 + 8 + 16 + 8 + len(data)) + b'WAVE')
        f.write(b'fmt ' + struct.pack('<I', 16) + fmt)
        f.write(b'data' + struct.pack('<I', len(data)) + data)


if __name__ == '__main__':
    main()
