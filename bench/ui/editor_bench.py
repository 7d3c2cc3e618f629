#!/usr/bin/env python3
"""Editor painting figures under Wine (run under Xvfb): the median time of a
full repaint with 8 bands of 16 nodes each, and the paints an idle editor
(no audio, no input) makes in 3 seconds. Usage:
  xvfb-run -a python3 bench/ui/editor_bench.py BUILD_DIR"""
import os
import subprocess
import sys
import tempfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/win")
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
exe = os.path.join(build, "tools", "zelhost", "zelhost.exe")
bundle = os.path.join(build, "ZELAnalyzer.vst3")
winpath = lambda p: "Z:" + p.replace("/", "\\")

script = "".join("call ZEL_DebugStateAddBuiltin %d %d\n" % (t, 1 + n % 2) for t in range(8) for n in range(16))
script += "wait 500\nkey 116\nwheel 590 380 -120\nwheel 590 380 -120\nwheel 590 380 -120\nwheel 590 380 -120\n"
script += "wheel 590 380 -120\nwheel 590 380 -120\nwait 300\nbench 60\naudio off\nwait 3200\ncountpaints 3000\n"
with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, dir=build) as f:
    f.write(script)
out = subprocess.run([os.path.join(root, "scripts", "wine-run"), exe, "editor", winpath(bundle), "--tracks", "8",
                      "--script", winpath(f.name)], capture_output=True, text=True, timeout=300)
os.unlink(f.name)
for line in out.stdout.splitlines():
    if line.startswith(("bench ", "countpaints ")):
        print(line)
if out.returncode != 0:
    sys.exit(out.stderr)
