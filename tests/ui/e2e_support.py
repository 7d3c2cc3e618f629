"""Shared by the editor's end-to-end tests: zelhost editor runs a script of
posted input and diagnostic calls against ZELAnalyzer's view in a visible host
window; the tests read back the printed exports and the PNG screenshots (saved
under <build>/tests/ui/shots)."""
import json
import os
import struct
import subprocess
import sys
import zlib

EXE, BUNDLE, RUNNER = os.environ["ZELHOST_EXE"], os.environ["ZEL_ANALYZER_BUNDLE"], os.environ["ZEL_WINE_RUN"]
FIXTURES = os.environ.get("ZEL_FIXTURE_DIR", "")
SHOTS = os.path.join(os.getcwd(), "shots")
os.makedirs(SHOTS, exist_ok=True)
failures = []


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def fixture(name):
    return winpath(os.path.join(FIXTURES, name + ".vst3", "Contents", "x86_64-win", name + ".vst3"))


def run(name, script, tracks=1, lang="en", screenshot=True, options=(), env=None):
    """Plays `script` in the editor; the printed lines. With `lang` None the
    language comes from the settings file (ZEL_SETTINGS_PATH in `env`)."""
    path = os.path.join(SHOTS, name + ".txt")
    with open(path, "w") as f:
        f.write(script)
    cmd = [RUNNER, EXE, "editor", winpath(BUNDLE), "--tracks", str(tracks), "--script", winpath(path)]
    if lang:
        cmd += ["--lang", lang]
    cmd += list(options)
    if screenshot:
        cmd += ["--screenshot", winpath(os.path.join(SHOTS, name + ".png"))]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=240, env=dict(os.environ, **(env or {})))
    if out.returncode != 0:
        sys.exit("%s: zelhost failed (%d):\n%s\n%s" % (name, out.returncode, out.stdout, out.stderr))
    lines = [l.strip() for l in out.stdout.splitlines()]
    return lines


def printed(lines, export):
    """Every value printed for an export, in order."""
    return [json.loads(l.split(" ", 1)[1]) for l in lines if l.startswith(export + " ")]


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)))
    if not ok:
        failures.append(name)


def finish(what):
    if failures:
        sys.exit("failed: " + ", ".join(failures))
    print("all %s checks passed" % what)


def read_png(path):
    """8-bit RGB/RGBA PNG -> (width, height, rows of (r, g, b))."""
    data = open(path, "rb").read()
    pos, chunks, width, height, ctype = 8, b"", 0, 0, 2
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, _, ctype = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            chunks += body
        pos += 12 + length
    bpp = 4 if ctype == 6 else 3
    raw, stride, rows, prev = zlib.decompress(chunks), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def crop(image, x0, y0, x1, y1):
    return [row[x0:x1] for row in image[2][y0:y1]]


def lit(pixels, background):
    return sum(1 for row in pixels for p in row if max(abs(p[k] - background[k]) for k in range(3)) > 60)
