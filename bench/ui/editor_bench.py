#!/usr/bin/env python3
"""Editor painting figures under Wine (run under Xvfb): the median time of a
full repaint with 8 bands of 16 nodes each, the paints an idle editor (no
audio, no input) makes in 3 seconds, and the paints per second while an
assistant task runs (the stand-in model holds its answer back) next to the
40 ms the spinner's timer allows (25 a second); then, in a second run with the
painter's phase log on, the paints while a node is dragged across the canvas
and their median time. Usage:
  xvfb-run -a python3 bench/ui/editor_bench.py BUILD_DIR"""
import json
import os
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/win")
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
exe = os.path.join(build, "tools", "zelhost", "zelhost.exe")
bundle = os.path.join(build, "ZELAnalyzer.vst3")
writer = os.path.join(build, "tests", "ui", "ui_write_settings.exe")
runner = os.path.join(root, "scripts", "wine-run")
winpath = lambda p: "Z:" + p.replace("/", "\\")
work = tempfile.mkdtemp(prefix="zel_editor_bench_", dir=build)

# The stand-in model answers the task's first request only after 20 s.
port_file = os.path.join(work, "port")
script_file = os.path.join(work, "model.json")
json.dump([{"text": "done", "delay": 20}], open(script_file, "w"))
mock = subprocess.Popen([sys.executable, os.path.join(root, "tests", "mock_llm", "mock_llm.py"), "--port-file", port_file,
                         "--script", script_file], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(200):
    if os.path.exists(port_file) and open(port_file).read().strip():
        break
    time.sleep(0.05)
port = int(open(port_file).read().strip())
settings = os.path.join(work, "bench.settings")
subprocess.run([runner, writer, winpath(settings), "ai.protocol=openai", "ai.baseUrl=http://127.0.0.1:%d/v1" % port,
                "ai.model=mock-model", "ui.language=en"], check=True, env=dict(os.environ, ZEL_API_KEY="bench-key"))

script = "".join("call ZEL_DebugStateAddBuiltin %d %d\n" % (t, 1 + n % 2) for t in range(8) for n in range(16))
script += "wait 500\nkey 116\nwheel 590 380 -120\nwheel 590 380 -120\nwheel 590 380 -120\nwheel 590 380 -120\n"
script += "wheel 590 380 -120\nwheel 590 380 -120\nwait 300\nbench 60\naudio off\nwait 3200\ncountpaints 3000\n"
# A task: typed, sent, and counted once the prompt's flight has landed.
script += "type 500 704 Measure the mix\nenter 500 704\nwait 800\nprint ZEL_DebugView\ncountpaints 5000\nprint ZEL_DebugView\n"
path = os.path.join(work, "script.txt")
open(path, "w").write(script)
try:
    out = subprocess.run([runner, exe, "editor", winpath(bundle), "--tracks", "8", "--script", winpath(path)],
                         capture_output=True, text=True, timeout=300, env=dict(os.environ, ZEL_SETTINGS_PATH=winpath(settings)))
finally:
    mock.terminate()
counts = [int(l.split()[1]) for l in out.stdout.splitlines() if l.startswith("countpaints ")]
views = [json.loads(l.split(" ", 1)[1]) for l in out.stdout.splitlines() if l.startswith("ZEL_DebugView ")]
for line in out.stdout.splitlines():
    if line.startswith("bench "):
        print(line)
if len(counts) == 2:
    print("countpaints idle_3s=%d" % counts[0])
    running = len(views) == 2 and all(v.get("taskState") == 1 for v in views)
    print("task paints_per_s=%.1f target<=26 spinner_timer_limit=25.0 task_running_throughout=%s" %
          (counts[1] / 5.0, "yes" if running else "no"))
if out.returncode != 0:
    sys.exit(out.stderr)

# A drag: every paint redraws the canvas. The painter logs each frame's time
# (ZEL_PROFILE) into the profile's TEMP; the paints between the two counts are
# the drag's.
profile = os.path.join(work, "profile")
os.makedirs(profile, exist_ok=True)
script = "".join("call ZEL_DebugStateAddBuiltin %d %d\n" % (t, 1 + n % 2) for t in range(8) for n in range(16))
script += "wait 500\nkey 116\n" + "wheel 590 380 -120\n" * 6 + "audio off\nwait 1500\nwirelog paint:\n"
script += "drag 360 320 620 460 60\nwait 600\nwirelog paint:\n"
open(path, "w").write(script)
out = subprocess.run([runner, exe, "editor", winpath(bundle), "--tracks", "8", "--script", winpath(path)],
                     capture_output=True, text=True, timeout=300,
                     env=dict(os.environ, ZEL_SETTINGS_PATH=winpath(settings), ZEL_PROFILE="1", ZEL_PROFILE_DIR=profile,
                              ZEL_PROFILE_LAUNCHER=os.path.join(build, "tools", "zelprofile", "zelprofile.exe")))
marks = [int(l.split()[2]) for l in out.stdout.splitlines() if l.startswith("wirelog paint:")]
log = os.path.join(profile, "Temp", "zel_wire.log")
frames = [float(l.split("total=")[1].split("ms")[0]) for l in open(log, errors="replace") if "paint: total=" in l] \
    if os.path.exists(log) else []
if len(marks) == 2 and marks[1] > marks[0] and len(frames) >= marks[1]:
    drag = sorted(frames[marks[0]:marks[1]])
    print("drag paints=%d median_ms=%.3f p90_ms=%.3f (paint only, without the copy to the window)" %
          (len(drag), drag[len(drag) // 2], drag[len(drag) * 9 // 10]))
else:
    print("drag: no paint figures (%s)" % out.stderr.strip()[-300:])
