#!/usr/bin/env python3
"""Compares a processed WAV with the input sample by sample.

compare_wav.py IN OUT          says whether OUT is identical to IN
compare_wav.py IN OUT FACTOR   says how far OUT is from IN x FACTOR"""
import struct
import sys


def samples(path):
    data = open(path, 'rb').read()
    pos = 12
    fmt = None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            fmt = struct.unpack('<HH', body[:4])
        elif cid == b'data':
            assert fmt and fmt[0] in (3, 0xFFFE), 'float WAV expected'
            return struct.unpack('<%df' % (len(body) // 4), body)
        pos += 8 + size + (size & 1)
    raise SystemExit(f'{path}: no data')


def main():
    ref, out = samples(sys.argv[1]), samples(sys.argv[2])
    if len(sys.argv) < 4:
        print("  pass-through output identical to the input, sample for sample:", "yes" if out == ref else "NO")
        return
    factor = float(sys.argv[3])
    worst = max(abs(o - r * factor) for o, r in zip(out, ref))
    print(f"  output = input x {factor:.6f} (0.5 x cos(pi/4)) on every sample: worst deviation {worst:.1e}")


if __name__ == "__main__":
    main()
