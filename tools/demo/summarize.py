#!/usr/bin/env python3
"""Prints what the demo measured, in words: zelmeter's JSON for the input and
for each processed output."""
import json
import sys


def load(path):
    with open(path) as f:
        return json.load(f)


def fmt(v, unit, digits=1):
    if v is None:
        return "n/a"
    return f"{v:.{digits}f} {unit}"


def describe(label, m):
    seconds = m["frames"] / m["sampleRate"]
    print(f"  {label}: {seconds:.1f} s at {m['sampleRate']} Hz")
    print(f"    loudness {fmt(m['integratedLufs'], 'LUFS')} integrated, "
          f"{fmt(m['shortTermMaxLufs'], 'LUFS')} short-term max, range {fmt(m['rangeLu'], 'LU')}")
    print(f"    true peak {fmt(m['truePeakDbtp'], 'dBTP')}, RMS {fmt(m['rmsDb'], 'dB')}, "
          f"tilt {fmt(m['tiltDbPerOctave'], 'dB/oct')}")
    print(f"    stereo correlation {m.get('correlation', 0):.2f}, "
          f"pitch {fmt(m['f0Hz'], 'Hz') if m.get('pitched') else 'none'}")


def main():
    inp = load(sys.argv[1])
    describe("input", inp)
    for arg in sys.argv[2:]:
        label, path = arg.split("=", 1)
        out = load(path)
        describe(label, out)
        li, lo = inp["integratedLufs"], out["integratedLufs"]
        if li is not None and lo is not None:
            print(f"    change against the input: {lo - li:+.2f} LU")


if __name__ == "__main__":
    main()
