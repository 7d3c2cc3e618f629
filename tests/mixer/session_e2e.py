#!/usr/bin/env python3
"""zelhost session on the ZELAnalyzer bundle: three instances in one process
form one session with distinct channels; a remote insert queued through the
first instance is applied by the third on its own wake-up, every instance sees
the republished graph, and each channel instance applies its own strip."""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
sys.path.insert(0, os.path.join(os.environ["ZEL_SOURCE_DIR"], "tests", "support"))
import zel_profile  # noqa: E402


def wine_temp_log(name):
    """The log file in the test profile's temporary folder, once it exists."""
    path = zel_profile.temp(name)
    return path if os.path.exists(path) else None


def tail_after(path, size):
    if path is None or not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        f.seek(size)
        return f.read().decode("utf-8", "replace")


def own_wire_lines(text, pid):
    """The texts of the event-log lines ("HH:MM:SS.mmm p<pid> t<tid> text")
    written by process `pid`."""
    lines = []
    for line in text.splitlines():
        parts = line.split(" ", 3)
        if len(parts) == 4 and parts[1] == "p%d" % pid:
            lines.append(parts[3])
    return lines


def write_wav(path, left, right, rate=48000):
    frames = b"".join(struct.pack("<hh", int(l * 32767), int(r * 32767)) for l, r in zip(left, right))
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(frames), b"WAVE", b"fmt ", 16, 1, 2, rate,
                         rate * 4, 4, 16, b"data", len(frames))
    with open(path, "wb") as f:
        f.write(header + frames)


def read_float_wav(path):
    data = open(path, "rb").read()
    pos, channels, samples = 12, 0, None
    while pos + 8 <= len(data):
        tag, size = struct.unpack_from("<4sI", data, pos)
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt, channels = struct.unpack_from("<HH", body)
            assert fmt == 3, fmt
        elif tag == b"data":
            values = struct.unpack("<%df" % (len(body) // 4), body)
            samples = [values[c::channels] for c in range(channels)]
        pos += 8 + size + (size & 1)
    return samples


def main():
    exe, bundle, runner = os.environ["ZELHOST_EXE"], os.environ["ZEL_ANALYZER_BUNDLE"], os.environ["ZEL_WINE_RUN"]
    work = tempfile.mkdtemp(prefix="zel_session_e2e_")
    frames = 12000
    inputs = []
    for n, freq in enumerate((220.0, 330.0, 440.0)):
        left = [0.5 * math.sin(2 * math.pi * freq * i / 48000) for i in range(frames)]
        right = [0.25 * math.sin(2 * math.pi * freq * i / 48000) for i in range(frames)]
        path = os.path.join(work, "in%d.wav" % (n + 1))
        write_wav(path, left, right)
        inputs.append(path)
    out_dir = os.path.join(work, "out")
    wire, marker = wine_temp_log("zel_wire.log"), wine_temp_log("zel_loaded.log")
    wire_size = os.path.getsize(wire) if wire else 0
    marker_size = os.path.getsize(marker) if marker else 0
    env = dict(os.environ)
    cmd = [runner, exe, "session", bundle, "--out-dir", out_dir, "--remote-insert", "2:gain",
           "--mixer", "1:-6:0", "--mixer", "2:0:-100"]
    for path in inputs:
        cmd += ["--track", path]
    run = subprocess.run(cmd, capture_output=True, text=True, timeout=240, env=env)
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    check(run.returncode == 0, "exit code %d: %s" % (run.returncode, run.stderr))
    if run.returncode == 0:
        summary = json.loads(run.stdout.strip().splitlines()[-1])
        session = summary["session"]
        check(session["count"] == 3, "three members")
        tracks = sorted(m["track"] for m in session["members"])
        check(tracks == [0, 1, 2], "distinct channels %s" % tracks)
        check(all(m["busMode"] == 1 for m in session["members"]), "all channel instances")
        canvas = {c["channel"]: c for c in session["canvas"]}
        check(canvas[2]["live"] and canvas[2]["nodes"] == 1 and canvas[2]["edges"] == 2,
              "track 3 shows the inserted, wired node: %s" % canvas[2])
        check(canvas[0]["live"] and canvas[1]["live"], "every band published")

        g6 = 10 ** (-6 / 20)
        # Track 1 is the process's first instance, which may restore a saved
        # rack: its output is not checked.
        expect = {
            2: (g6, g6),     # -6 dB
            3: (1.0, 0.0),   # pan -100 and a unity gain node inserted remotely
        }
        for track, (fl, fr) in expect.items():
            out = read_float_wav(os.path.join(out_dir, "track%d.wav" % track))
            n = 1000
            src_l = [0.5 * math.sin(2 * math.pi * (220.0, 330.0, 440.0)[track - 1] * i / 48000) for i in range(n)]
            err_l = max(abs(out[0][i] - src_l[i] * fl) for i in range(n))
            err_r = max(abs(out[1][i] - src_l[i] * 0.5 * fr) for i in range(n))
            check(err_l < 1e-3 and err_r < 1e-3, "track %d strip: errors %.5f %.5f" % (track, err_l, err_r))
        # The capture holds one track: the lowest channel's (no editor is
        # open and no instance sums), 12000 frames of its 220 Hz sine.
        report = summary["report"]
        check(report.get("captureTrack") == {"role": "channel", "channel": 0},
              "the report names the captured track: %s" % report.get("captureTrack"))
        check(abs(report.get("captureSeconds", 0) - frames / 48000) < 0.02,
              "the capture holds one track's %.3f s, not all three: %s" % (frames / 48000, report.get("captureSeconds")))
        check(abs(report.get("f0Hz", 0) - 220.0) < 5.0, "the captured pitch is track 1's: %s" % report.get("f0Hz"))
        # Other test processes share the prefix's temporary folder and its
        # logs: only this process's lines count.
        pid = summary["pid"]
        wire_lines = own_wire_lines(tail_after(wire or wine_temp_log("zel_wire.log"), wire_size), pid)
        check(any(line == "remote: drain track=2 ops=1" for line in wire_lines), "the drain was logged")
        check(sum(line.startswith("remote: armed track=") for line in wire_lines) >= 3,
              "three wake-up windows armed")
        loaded = tail_after(marker or wine_temp_log("zel_loaded.log"), marker_size)
        mine = [line for line in loaded.splitlines() if line.endswith(" pid=%d" % pid)]
        check(mine == ["b1026-2119 pid=%d" % summary["pid"]], "one load marker line per process: %r" % loaded)

    print("session_e2e: " + ("ok" if not failures else "FAILED"))
    for f in failures:
        print("  " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
