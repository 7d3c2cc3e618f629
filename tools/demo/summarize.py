#!/usr/bin/env python3
"""Prints what the demo measured, in words.

Arguments: the zelhost summary of the graph run (with the analyzer's report
and the offline render), then zelmeter's JSON of the input and of the output."""
import json
import sys


def load(path):
    with open(path) as f:
        return json.load(f)


def db(v, unit, digits=1):
    return "n/a" if v is None else f"{v:.{digits}f} {unit}"


def issues(r):
    found = []
    if r.get("silent"):
        found.append("silence")
    if r.get("clippedRunCount", 0) > 0:
        found.append(f"{r['clippedRunCount']} clipped runs")
    if abs(r.get("dcOffset", 0.0)) > 0.01:
        found.append(f"DC offset {r['dcOffset']:.3f}")
    if r.get("truePeakDbtp", -120) > -1.0:
        found.append(f"true peak above -1 dBTP ({r['truePeakDbtp']:.1f})")
    return ", ".join(found) if found else "none"


def main():
    run, meter_in, meter_out = load(sys.argv[1]), load(sys.argv[2]), load(sys.argv[3])
    r = run["report"]
    print(f"  the analyzer's own report on the newest {r['frames'] / r['sampleRate']:.1f} s "
          f"(of {r['captureSeconds']:.1f} s captured):")
    print(f"    integrated {db(r['integratedLufs'], 'LUFS')}, short-term max {db(r['shortTermMaxLufs'], 'LUFS')}, "
          f"loudness range {db(r['rangeLu'], 'LU')}")
    print(f"    true peak {db(r['truePeakDbtp'], 'dBTP')}, RMS {db(r['rmsDb'], 'dB')}, "
          f"PLR {db(r['plrDb'], 'dB')}, crest {db(r['crestDb'], 'dB')}")
    print(f"    spectral centroid {db(r['centroidHz'], 'Hz', 0)}, tilt {meter_out['tiltDbPerOctave']:.2f} dB/oct, "
          f"{int(r['transientCount'])} transients")
    print(f"    stereo correlation {r['correlation']:.2f}, width {r['width']:.2f}; "
          f"pitch {db(r['f0Hz'], 'Hz') if r['pitched'] else 'none (not a pitched signal)'}")
    print(f"    issues: {issues(r)}")
    print(f"  zelmeter on the whole output file: integrated {db(meter_out['integratedLufs'], 'LUFS', 2)} "
          f"(input {db(meter_in['integratedLufs'], 'LUFS', 2)}: "
          f"the graph changed it by {meter_out['integratedLufs'] - meter_in['integratedLufs']:+.2f} LU)")
    x = run["render"]
    print(f"  offline render of the newest {x['seconds']:.1f} s of the capture through the graph once more:")
    print(f"    before (captured) {x['dryLufs']:.2f} LUFS, RMS {x['dryRms']:.2f} dB, tilt {x['tiltDry']:.2f}, "
          f"correlation {x['corrDry']:.2f}")
    print(f"    after  (rendered) {x['wetLufs']:.2f} LUFS, RMS {x['wetRms']:.2f} dB, tilt {x['tiltWet']:.2f}, "
          f"correlation {x['corrWet']:.2f}, peak {x['wetPeak']:.2f} dBFS")


if __name__ == "__main__":
    main()
