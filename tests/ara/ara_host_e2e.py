#!/usr/bin/env python3
"""zelhost as an ARA 2 host on the ZELAnalyzer bundle: the factory records
through both routes, a document of a 10 s 1 kHz sine at -20 dBFS read back as
the analyzer's arrangement, two sources, a destroyed source, both teardown
orders, balanced readers, the processor's audio, and the "ara:" log lines."""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
sys.path.insert(0, os.path.join(os.environ["ZEL_SOURCE_DIR"], "tests", "support"))
import zel_profile  # noqa: E402

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def wine_temp_log(name):
    """The log file in the test profile's temporary folder, once it exists."""
    path = zel_profile.temp(name)
    return path if os.path.exists(path) else None


def size_of(path):
    return os.path.getsize(path) if path and os.path.exists(path) else 0


def write_sine(path, seconds, hz, dbfs, rate=48000, channels=2):
    n = int(round(seconds * rate))
    amp = 10.0 ** (dbfs / 20.0)
    one = [amp * math.sin(2 * math.pi * hz * i / rate) for i in range(n)]
    data = b"".join(struct.pack("<" + "f" * channels, *([v] * channels)) for v in one)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 3, channels, rate,
                         rate * 4 * channels, 4 * channels, 32, b"data", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def zelhost(*args, expect_ok=True):
    run = subprocess.run([os.environ["ZEL_WINE_RUN"], os.environ["ZELHOST_EXE"], "ara",
                          os.environ["ZEL_ANALYZER_BUNDLE"], *args], capture_output=True, text=True, timeout=240)
    if expect_ok and run.returncode != 0:
        raise SystemExit("zelhost ara %s failed (%d): %s" % (" ".join(args), run.returncode, run.stderr))
    return run


def summary(*args):
    return json.loads(zelhost(*args).stdout.strip().splitlines()[-1])


def readers_balanced(s, label):
    r = s["readers"]
    check(r["created"] >= 1 and r["created"] == r["destroyed"],
          "%s: readers created %d, destroyed %d" % (label, r["created"], r["destroyed"]))
    check(r["outsideDocumentCalls"] == 0, "%s: readers made only inside document controller calls" % label)
    check(r["openContentReaders"] == 0, "%s: content readers all destroyed" % label)


def main():
    work = tempfile.mkdtemp(prefix="zel_ara_")
    sine = os.path.join(work, "sine.wav")
    tone = os.path.join(work, "tone.wav")
    surround = os.path.join(work, "surround.wav")
    write_sine(sine, 10.0, 1000.0, -20.0)
    write_sine(tone, 2.0, 440.0, -12.0)
    write_sine(surround, 1.0, 1000.0, -20.0, channels=6)
    wire = wine_temp_log("zel_wire.log")
    wire_size = size_of(wire)

    # One source, all roles: the standard case.
    s = summary("--source", sine, "--tempo", "90", "--signature", "3/4")
    f = s["factory"]["record"]
    check(f["structSize"] == 128, "factory structSize 128")
    check((f["lowestApiGeneration"], f["highestApiGeneration"]) == (4, 6), "API generations 4..6")
    check(f["factoryID"] == "com.zel.analyzer.ara.factory.v1", "factory ID")
    check(f["documentArchiveID"] == "com.zel.analyzer.ara.document.v1", "document archive ID")
    check(f["plugInName"] == "ZELAnalyzer" and f["manufacturerName"] == "Corvane Audio", "names")
    check(f["analyzeableContentTypes"] == [], "no content types advertised")
    check(s["factory"]["audioClassName"] == f["plugInName"], "audio class named like the ARA factory")
    check(s["factory"]["sameFactoryThroughEntryPoint"], "both routes give the same factory record")
    roles = s["roles"]
    check(roles["bound"] and roles["structSize"] == 72, "bound; extension instance structSize 72")
    a = s["arrangement"]
    check(a["mode"] == "ara", "mode ara")
    check(a["sourceCount"] == 1 and a["regionCount"] == 1, "one source, one region")
    check(abs(a["seconds"] - 10.0) < 1e-9, "10 s")
    src = a["sources"][0]
    check(src["captured"] and abs(src["integratedLufs"] + 20.0) < 0.3,
          "integrated %.2f LUFS (about -20)" % src.get("integratedLufs", 0))
    check(abs(src["correlation"] - 1.0) < 1e-6, "correlation 1")
    check(src["curvePoints"] == 10, "ten per-second points")
    m = a["musical"]
    check(m is not None and [(t["seconds"], t["quarter"]) for t in m["tempos"]] == [(0.0, 0.0), (4 * 60 / 90, 4.0)],
          "tempo entries as served")
    check(m is not None and m["signatures"][0]["numerator"] == 3 and m["signatures"][0]["denominator"] == 4,
          "bar signature as served")
    p = s["playback"]
    check(p["unchanged"], "audio passes through unchanged (max difference %g)" % p["maxDifference"])
    readers_balanced(s, "one source")

    # The playback renderer replaces its input: fed silence it still plays the region.
    s = summary("--source", sine, "--roles", "7/1", "--silent-input")
    check(s["roles"]["playbackRenderer"] and not s["roles"]["editorRenderer"] and not s["roles"]["editorView"],
          "known but unassigned roles are null")
    check(s["playback"]["unchanged"], "playback renderer outputs its region in place of silent input")
    # Editor roles only: the input passes through, nothing is rendered over it.
    s = summary("--source", sine, "--roles", "7/6", "--silent-input")
    check(not s["roles"]["playbackRenderer"], "no playback renderer entry when not assigned")
    check(s["playback"]["outputRms"] == 0.0, "an editor-only instance passes its (silent) input")

    # Two sources, then the first destroyed, with the component torn down last.
    s = summary("--source", sine, "--source", tone, "--destroy-source", "0", "--document-first")
    a = s["arrangement"]
    check(a["sourceCount"] == 2 and a["regionCount"] == 2, "two sources, two regions")
    check([r["source"] for r in a["regions"]] == [0, 1], "regions name their sources")
    check(abs(a["seconds"] - 12.0) < 1e-9, "12 s in all")
    check(s["playback"]["unchanged"], "two regions play unchanged")
    d = s["afterDestroy"]
    check(d["sourceCount"] == 1 and d["sources"][0]["name"] == "tone.wav", "source destroyed")
    # The stored index stays unique; a region names its source by its place
    # in the list, the numbering every arrangement tool uses.
    check(d["sources"][0]["storedIndex"] == 1 and d["regions"][0]["source"] == 0, "indexes stay unique")
    check(s["teardown"] == "document-first", "document controller destroyed before the component")
    readers_balanced(s, "two sources")

    # Six channels are read through a buffer per channel.
    s = summary("--source", surround)
    src = s["arrangement"]["sources"][0]
    check(src["channels"] == 6 and src["captured"], "six-channel source read")
    check(abs(src["correlation"] - 1.0) < 1e-6, "six-channel source correlation 1")
    readers_balanced(s, "six channels")

    # A host without ARA: no document, the arrangement falls back to the capture.
    s = summary("--source", tone, "--plain")
    check(s["arrangement"]["mode"] == "capture", "without ARA the arrangement reports the capture")
    check(s["playback"]["unchanged"], "without ARA the audio passes unchanged")

    run = zelhost("--source", os.path.join(work, "missing.wav"), expect_ok=False)
    check(run.returncode != 0 and "missing.wav" in run.stderr, "a missing source is an error")
    run = zelhost("--source", sine, "--roles", "9/9", expect_ok=False)
    check(run.returncode == 2, "bad roles are a usage error")

    log = ""
    wire = wire or wine_temp_log("zel_wire.log")
    if wire:
        with open(wire, "rb") as fh:
            fh.seek(wire_size)
            log = fh.read().decode("utf-8", "replace")
    for line in ("ara: factory createInstance(main) iid=69162ADB result=0",
                 "ara: main QI 69162ADB-FDFA-A542 -> ok", "ara: main getFactory",
                 "ara: processor QI entry point iid=544E8112 result=0",
                 "ara: bind roles known=0x7 assigned=0x7", "ara: bind roles known=0x7 assigned=0x1",
                 "ara: create document \"zelhost document\"", "ara: playback prepared regions=1 of 1"):
        check(line in log, "log has \"%s\"" % line)
    if failures:
        print("%d failed" % len(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
