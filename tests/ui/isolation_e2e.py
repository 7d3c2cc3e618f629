#!/usr/bin/env python3
"""Plug-ins in a process of their own, in a visible editor under Xvfb.

1. A plug-in that crashes zelhost in process leaves its class marked: the next
   editor tells the user once (a toast naming it), and a new node of the class
   runs in its own process (its menu shows "Run in its own process" checked);
   the editor after that says nothing.
2. The node menu of a plug-in node: "Run in its own process" moves the node
   out of process and into the rack; a crash there fails only the node
   ("plug-in crashed: NAME"); "Restart plug-in" starts it again with its
   saved state; a new editor loads the rack file with the node still out of
   process (the rack file keeps no plug-in states: the saved state does, see
   vst3host_isolation_test).
Screenshots under <build>/tests/ui/shots."""
import glob
import os
import shutil
import struct
import subprocess
import sys
import wave

import e2e_support
from e2e_support import BUNDLE, EXE, FIXTURES, RUNNER, SHOTS, check, finish, printed, winpath
sys.path.insert(0, os.path.join(os.environ["ZEL_SOURCE_DIR"], "tests", "support"))
import zel_profile  # noqa: E402


def run(name, script):
    """An editor run in the profile's own APPDATA, which the crash memory and
    the rack file of every run (and of zelhost process) share."""
    return e2e_support.run(name, script, screenshot=False, options=("--appdata", winpath(zel_profile.folder("AppData", "Roaming"))))

INSERT_BUTTON = (1098, 76)
MODULE_ROW = (600, 148 + 34 * 2 + 10)  # the browser's first module, after the two built-ins
LEVEL_ID, CRASH_ID = 7, 11            # the probe's "Output Level" (2 x value) and "Crash"
HISTORY = "print ZEL_DebugHistory 0\n"
ISOLATE_ROW, RESTART_ROW = 5, 6


def install(fixture):
    """Only `fixture` is installed in the profile's VST 3 folder."""
    folder = zel_profile.vst3_folder()
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copytree(os.path.join(FIXTURES, fixture + ".vst3"), os.path.join(folder, fixture + ".vst3"))
    return os.path.join(folder, fixture + ".vst3")


def forget_rack():
    for path in glob.glob(zel_profile.app_data("rack*.json")):
        os.remove(path)


def shot(name):
    return "screenshot %s\n" % winpath(os.path.join(SHOTS, name + ".png"))


def menu_row(at, row, rows=7):
    height = 24 * rows + 6
    return (min(max(at[0], 6), 1180 - 210 - 6) + 20, min(max(at[1], 6), 760 - height - 6) + 3 + 24 * row + 12)


def node_point(lines):
    found = [l.split() for l in lines if l.startswith("bandpoint ")]
    return (int(found[-1][2]), int(found[-1][3])) if found and found[-1][1] == "1" else None


INSERT = "click %d %d\nclick %d %d\nwait 500\n" % (INSERT_BUTTON + MODULE_ROW)

# --- 1. Crash memory ---------------------------------------------------------
crashing = install("ZELFixtureCrashAfter")
signal = os.path.join(SHOTS, "isolation_in.wav")
with wave.open(signal, "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(48000)
    w.writeframes(b"".join(struct.pack("<hh", (k * 37) % 8000 - 4000, (k * 53) % 8000 - 4000) for k in range(48000 * 2)))
crash = subprocess.run([RUNNER, EXE, "process", winpath(BUNDLE), "--in", winpath(signal), "--out",
                        winpath(os.path.join(SHOTS, "isolation_out.wav")), "--debug-plugin", winpath(crashing)],
                       capture_output=True, text=True, timeout=240)
check("zelhost ended abnormally with the plug-in in process", crash.returncode != 0, (crash.returncode, crash.stderr[-500:]))
check("it left its marker file", glob.glob(zel_profile.app_data("inflight_*.bin")) != [],
      os.listdir(zel_profile.app_data()) if os.path.isdir(zel_profile.app_data()) else "no folder")

told = run("isolation_told", "print ZEL_DebugView\n" + shot("isolation_told_en") + INSERT + HISTORY + "bandpoint 0 0\n")
view, history = printed(told, "ZEL_DebugView")[0], printed(told, "ZEL_DebugHistory")[0]
check("the first editor tells the user", "ZELFixtureCrashAfter was running when the DAW last ended unexpectedly"
      in view.get("toast", ""), view.get("toast"))
check("a new node of the class runs in its own process", history["nodes"][:1] != [] and history["nodes"][0]["isolated"],
      history["nodes"])
node = node_point(told)
check("the node is on the canvas", node is not None, told[-5:])
node = node or (600, 400)
menu = run("isolation_told_menu", "rdown %d %d\n" % node + "move %d %d\n" % menu_row(node, ISOLATE_ROW) +
           shot("isolation_menu_checked_en") + "key 27\n")
forget_rack()
quiet = run("isolation_quiet", "print ZEL_DebugView\n")
check("the next editor says nothing", "was running when" not in printed(quiet, "ZEL_DebugView")[0].get("toast"),
      printed(quiet, "ZEL_DebugView")[0].get("toast"))

# --- 2. The node menu: the switch, a crash out of process, the restart -------
forget_rack()
install("ZELFixtureCrashes")
session = (INSERT + "bandpoint 0 0\n" +
           "call ZEL_DebugAiAction 5 0 %d 0 0 0.25\nwait 800\n" % LEVEL_ID + HISTORY +  # x0.5, saved
           "rdown %d %d\n" % node + "move %d %d\n" % menu_row(node, ISOLATE_ROW) + shot("isolation_menu_en") +
           "click %d %d\nwait 800\n" % menu_row(node, ISOLATE_ROW) + HISTORY +
           "call ZEL_DebugAiAction 5 0 %d 0 0 1\nwait 2500\n" % CRASH_ID + HISTORY + shot("isolation_crashed_en") +
           "rdown %d %d\n" % node + "move %d %d\n" % menu_row(node, RESTART_ROW) + shot("isolation_restart_menu_en") +
           "click %d %d\nwait 1000\n" % menu_row(node, RESTART_ROW) + HISTORY)
lines = run("isolation_menu", session)
check("the plug-in node is where the first one was", node_point(lines) == node, (node_point(lines), node))
states = printed(lines, "ZEL_DebugHistory")
if len(states) != 4:
    check("four states printed", False, lines[-20:])
else:
    inside, moved, crashed, restarted = states
    check("inserted in process (it never crashed)", not inside["nodes"][0]["isolated"] and
          '"isolate"' not in inside["rack"], inside["nodes"])
    check("the menu row moves it out of process", moved["nodes"][0]["isolated"] and not moved["nodes"][0]["failed"],
          moved["nodes"])
    check("the rack keeps the switch", '"isolate":true' in moved["rack"], moved["rack"])
    check("the editor survives the crash; the node fails with its text",
          crashed["nodes"][0]["failed"] and crashed["nodes"][0]["error"] == "plug-in crashed: ZELFixtureCrashes",
          crashed["nodes"])
    check("Restart plug-in brings it back in its own process", restarted["nodes"][0]["isolated"] and
          not restarted["nodes"][0]["failed"], restarted["nodes"])
    check("with its saved state", abs(restarted["params"][0][0] - 0.25) < 1e-6, restarted["params"])

reloaded = run("isolation_reload", HISTORY + "rdown %d %d\n" % node + "move %d %d\n" % menu_row(node, ISOLATE_ROW) +
               shot("isolation_reloaded_menu_en"))
again = printed(reloaded, "ZEL_DebugHistory")[0]
check("a new editor loads the rack with the node out of process",
      again["nodes"][:1] != [] and again["nodes"][0]["isolated"] and not again["nodes"][0]["failed"], again["nodes"])
finish("isolation editor")
