#!/usr/bin/env python3
"""The VST 3 SDK's example plug-ins (or the bundles of the folder given as the
argument: the DPF test plug-ins) hosted in the graph through the hosting
layer: every effect class of every module renders a short signal three times,
each run equal sample for sample to the same class driven directly by
`zelhost process` with the same block size, with no crash and no heap warning
from Wine's heap checks (WINEDEBUG=warn+heap).

The hosting layer's load ends with one probe block of silence (the block
size); zelhost has none, so it is given the signal after one silent block and
the first block of its output is dropped. The graph renders -0 as +0, so
samples are compared as numbers. A class rendered with its module's other
classes in one process can see state they share (the module's C library
random generator); one that differs there is rendered alone, as zelhost runs it.

Every expected bundle (SDK_EXPECTED, or DPF_EXPECTED for the DPF folder) must
be there and have exactly its number of effect classes compared; without the
SDK folder the SDK run reports a skip."""
import math
import os
import struct
import subprocess
import sys
import tempfile

from sdk_common import require_sdk, windows_path, wine

BLOCK = 200  # not a multiple of the plug-ins' 16-sample slices
FRAMES = 4800
RUNS = 3
HEAP_CHECKS = "warn+heap"
# The SDK's example bundles and how many effect classes each one has.
SDK_EXPECTED = {"adelay.vst3": 1, "again-sample-accurate.vst3": 2, "mda-vst3.vst3": 30}
# The DPF test plug-ins' effects (the instrument has no effect class).
DPF_EXPECTED = {name + ".vst3": 1 for name in ("DpfStereo", "DpfMono", "DpfThreeOut", "DpfSideChain", "DpfLatency")}


def write_float_wav(path, channels, rate=48000):
    frames = len(channels[0])
    data = b"".join(struct.pack("<%df" % len(channels), *(c[i] for c in channels)) for i in range(frames))
    fmt = struct.pack("<HHIIHH", 3, len(channels), rate, rate * 4 * len(channels), 4 * len(channels), 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_samples(path, skip_frames=0):
    """Interleaved stereo samples of a float WAV file; a mono file's channel
    is given as both (as the graph copies a mono plug-in's output)."""
    if not os.path.exists(path):
        return None
    data = open(path, "rb").read()
    pos, channels = 12, 2
    while pos + 8 <= len(data):
        tag, size = struct.unpack_from("<4sI", data, pos)
        if tag == b"fmt ":
            channels = struct.unpack_from("<H", data, pos + 10)[0]
        if tag == b"data":
            body = data[pos + 8:pos + 8 + size]
            samples = struct.unpack("<%df" % (len(body) // 4), body)[skip_frames * channels:]
            return tuple(s for s in samples for _ in range(2)) if channels == 1 else samples
        pos += 8 + size + (size & 1)
    return None


def heap_warnings(text):
    return [line for line in text.splitlines() if ":heap:" in line or "invalid block" in line.lower()]


def check_run(what, code, err, failures):
    warnings = heap_warnings(err)
    if code != 0 or warnings:
        failures.append("%s: exit %d%s\n%s" % (what, code, ", heap warnings" if warnings else "",
                                               "\n".join((warnings or err.splitlines())[-12:])))
        return False
    return True


def render(exe, bundle, signal, out_dir, what, failures, classes=()):
    os.makedirs(out_dir, exist_ok=True)
    code, out, err = wine([exe, windows_path(bundle), str(BLOCK), windows_path(signal), windows_path(out_dir)] +
                          list(classes), winedebug=HEAP_CHECKS)
    if not check_run(what, code, err, failures):
        return None
    return [line.split(" ", 1) for line in out.splitlines() if line.strip()]


def main():
    # A folder of plug-in bundles to check, else the SDK's example plug-ins.
    if len(sys.argv) > 1:
        plugins, expected_classes = sys.argv[1], DPF_EXPECTED
    else:
        plugins, expected_classes = os.path.join(require_sdk(), "plugins"), SDK_EXPECTED
    renderer, zelhost = os.environ["SDK_GRAPH_RENDER"], os.environ["ZELHOST_EXE"]
    # One wineserver for all the runs below (it ends by itself once they are done).
    try:
        subprocess.run(["wineserver", "-p10"], env=dict(os.environ, WINEPREFIX=os.environ.get(
            "WINEPREFIX", os.path.join(os.environ["ZEL_BUILD_DIR"], "..", "wineprefix"))), check=False)
    except OSError:
        pass  # each run then starts its own
    work = tempfile.mkdtemp(prefix="zel_sdk_plugins_")
    signal, preceded = os.path.join(work, "in.wav"), os.path.join(work, "preceded.wav")
    left = [0.5 * math.sin(2 * math.pi * 220 * i / 48000) + 0.1 * math.sin(i * i * 1e-5) for i in range(FRAMES)]
    right = [0.3 * math.sin(2 * math.pi * 331 * i / 48000 + 0.5) for i in range(FRAMES)]
    write_float_wav(signal, [left, right])
    write_float_wav(preceded, [[0.0] * BLOCK + left, [0.0] * BLOCK + right])

    failures = []
    present = sorted(name for name in os.listdir(plugins) if name.endswith(".vst3")) if os.path.isdir(plugins) else []
    for bundle_name in sorted(expected_classes):
        if bundle_name not in present:
            failures.append("%s: not found in %s" % (bundle_name, plugins))
    for bundle_name in present:
        bundle = os.path.join(plugins, bundle_name)
        compared = 0
        runs = [render(renderer, bundle, signal, os.path.join(work, "%s.%d" % (bundle_name, r)),
                       "%s graph run %d" % (bundle_name, r + 1), failures) for r in range(RUNS)]
        if any(r is None for r in runs):
            continue
        for cid, name in runs[0]:
            direct = os.path.join(work, "%s.%s.direct.wav" % (bundle_name, cid))
            code, _, err = wine([zelhost, "process", windows_path(bundle), "--class", cid, "--block", str(BLOCK),
                                 "--in", windows_path(preceded), "--out", windows_path(direct)], winedebug=HEAP_CHECKS)
            if not check_run("%s %s direct" % (bundle_name, name), code, err, failures):
                continue
            expected = read_samples(direct, BLOCK)

            def equal_runs(prefix):
                return sum(1 for r in range(RUNS)
                           if read_samples(os.path.join(work, "%s.%d" % (prefix, r), cid + ".wav")) == expected)

            same, how = equal_runs(bundle_name), ""
            if same < RUNS and same == 0:
                alone = bundle_name + "." + cid
                for r in range(RUNS):
                    render(renderer, bundle, signal, os.path.join(work, "%s.%d" % (alone, r)),
                           "%s %s alone, run %d" % (bundle_name, name, r + 1), failures, [cid])
                same, how = equal_runs(alone), " (alone in its process)"
            print("%-28s %-24s %d of %d graph runs equal%s" % (bundle_name, name, same, RUNS, how))
            compared += 1
            if expected is None:
                failures.append("%s %s: zelhost process wrote no output" % (bundle_name, name))
            elif same != RUNS:
                failures.append("%s %s: graph output differs from zelhost process" % (bundle_name, name))
        if bundle_name in expected_classes and compared != expected_classes[bundle_name]:
            failures.append("%s: %d effect classes compared, %d expected" % (bundle_name, compared,
                                                                             expected_classes[bundle_name]))
    if not present:
        failures.append("no bundle found in %s" % plugins)

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
