#!/usr/bin/env python3
"""Compares the processed WAVs with the input sample by sample."""
import math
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
    ref = samples(sys.argv[1])
    through = samples(sys.argv[2])
    graph = samples(sys.argv[3])
    same = through == ref
    print("  pass-through output identical to the input, sample for sample:", "yes" if same else "NO")
    ratio = [g / r for g, r in zip(graph, ref) if abs(r) > 1e-3]
    worst = max(abs(x - math.cos(math.pi / 4)) for x in ratio)
    print(f"  gain -> pan output / input = {sum(ratio) / len(ratio):.6f} on every sample "
          f"(centred pan law cos(pi/4) = {math.cos(math.pi / 4):.6f}; worst deviation {worst:.1e})")


if __name__ == "__main__":
    main()
