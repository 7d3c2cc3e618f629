#!/usr/bin/env python3
"""Undo and redo in a visible editor under Xvfb, driven with posted mouse and
key input: a session of five gestures (insert, wire, a parameter drag, a
cable deleted, a bypass) undone five times with Ctrl+Z gives back the rack
text and the rendered audio of the start, and redone five times (Ctrl+Y,
Ctrl+Shift+Z) those of the end; the node and canvas context menus name the
step they undo, in English and Chinese (screenshots under the build tree)."""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

from e2e_support import SHOTS, check, finish, printed, run, winpath

CTRL, SHIFT, Z, Y = 17, 16, 90, 89
INSERT_BUTTON = (1098, 76)
FIRST_ROW = (600, 158)  # the browser's first entry: the built-in gain when no module is installed

# The start: one pan node between Audio Input and Audio Output.
SETUP = "audio off\ncall ZEL_DebugStateAddBuiltin 0 2\nwait 300\n"
STATE = "print ZEL_DebugHistory 0\nprint ZEL_DebugRenderDigest 0\n"


def points(lines):
    """bandpoint lines -> {item: (x, y)} in the order asked."""
    found = [l.split() for l in lines if l.startswith("bandpoint ")]
    return [(int(f[2]), int(f[3])) for f in found]


def click(p):
    return "click %d %d\n" % p


# A first run finds where the canvas puts things after the insert.
probe = run("undo_probe", SETUP + click(INSERT_BUTTON) + click(FIRST_ROW) + "wait 300\n" +
            "print ZEL_DebugView\nbandpoint 0 0\nbandpoint 0 1\nbandpoint 0 -1\nbandpoint 0 -2\n" + STATE,
            screenshot=False)
view = printed(probe, "ZEL_DebugView")[-1]
z = view["zoom"]
pan, gain, audio_in, audio_out = points(probe)
inserted = printed(probe, "ZEL_DebugHistory")[-1]
check("the browser's first row inserted a gain node as a step", inserted["undo"]["key"] == "step_insert" and
      inserted["undo"]["builtin"] == 1 and '"builtin":1' in inserted["rack"], inserted)

out_port = lambda c: (c[0] + int(112 * z), c[1])
in_port = lambda c: (c[0] - int(112 * z), c[1])
port_out_of_input = (audio_in[0] + int(56 * z), audio_in[1])
port_in_of_output = (audio_out[0] - int(56 * z), audio_out[1])
# The parameter popup sits right of the node (or left when there is no room).
node_left, node_top = gain[0] - int(112 * z), gain[1] - int(44 * z)
popup_x = node_left + int(224 * z) + 10
if node_left + int(224 * z) > 926:
    popup_x = node_left - 246
popup_row = (max(popup_x, 6) + 100, max(node_top, 58) + 35)
menu_row = lambda at, row: (min(max(at[0], 6), 1180 - 210 - 6) + 20, min(max(at[1], 6), 760 - 126 - 6) + 3 + 24 * row + 12)
cable_mid = ((port_out_of_input[0] + in_port(pan)[0]) // 2, (port_out_of_input[1] + in_port(pan)[1]) // 2)

session = (SETUP + STATE +
           # 1. insert
           click(INSERT_BUTTON) + click(FIRST_ROW) + "wait 200\n" +
           # 2. wire the gain node's output to Audio Output
           "drag %d %d %d %d\n" % (out_port(gain) + port_in_of_output) +
           # 3. drag its parameter in the popup (opened from the node's menu)
           "rdown %d %d\n" % gain + click(menu_row(gain, 0)) +
           "drag %d %d %d %d 6\n" % (popup_row + (popup_row[0], popup_row[1] - 60)) + "key 27\n" +
           # 4. delete the cable from Audio Input to the pan node
           "rdown %d %d\n" % cable_mid +
           # 5. bypass the pan node from its menu
           "rdown %d %d\n" % pan + click(menu_row(pan, 1)) + "wait 100\n" + STATE +
           # The node menu now offers to undo the bypass.
           "rdown %d %d\nmove %d %d\nscreenshot %s\nkey 27\n" % (pan + menu_row(pan, 3) + (winpath(os.path.join(SHOTS, "undo_menu_en.png")),)) +
           ("key %d\nkey %d\n" % (CTRL, Z)) * 5 + "keyup %d\nwait 100\n" % CTRL + STATE +
           "key %d\nkey %d\nkey %d\nkey %d\nkeyup %d\n" % (CTRL, Y, Y, Y, SHIFT) +
           "key %d\nkey %d\nkey %d\nkey %d\nkeyup %d\nkeyup %d\nwait 100\n" % (CTRL, SHIFT, Z, Z, SHIFT, CTRL) + STATE +
           # After the redos the canvas menu offers to undo the bypass again.
           "rdown 640 600\nscreenshot %s\nkey 27\n" % winpath(os.path.join(SHOTS, "undo_canvas_menu_en.png")))
lines = run("undo_session", session, screenshot=False)
history = printed(lines, "ZEL_DebugHistory")
audio = printed(lines, "ZEL_DebugRenderDigest")
check("four states and digests printed", len(history) == 4 and len(audio) == 4, (len(history), len(audio)))
start, end, undone, redone = history
check("the five gestures changed the rack", start["rack"] != end["rack"], start["rack"])
check("the newest step is the bypass", end["undo"]["key"] == "step_bypass" and end["undo"]["builtin"] == 2, end["undo"])
check("undo five times gives the start's rack text", undone["rack"] == start["rack"], (undone["rack"], start["rack"]))
check("nothing older is left to undo", not undone["undo"]["available"] and undone["redo"]["key"] == "step_insert",
      undone)
check("the rendered audio is the start's", audio[2] == audio[0] and audio[0]["rendered"], (audio[0], audio[2]))
check("the end sounds different from the start", audio[1]["digest"] != audio[0]["digest"], audio[1])
check("redo five times gives the end's rack text", redone["rack"] == end["rack"], (redone["rack"], end["rack"]))
check("and the end's audio", audio[3] == audio[1], (audio[1], audio[3]))
check("nothing left to redo", not redone["redo"]["available"], redone["redo"])
steps = [l for l in lines if "undo:" in l]

# The same menus in Chinese.
zh = run("undo_menu_zh", SETUP + click(INSERT_BUTTON) + click(FIRST_ROW) + "wait 200\n" +
         "rdown %d %d\nmove %d %d\nscreenshot %s\nkey 27\n" % (gain + menu_row(gain, 3) +
                                                              (winpath(os.path.join(SHOTS, "undo_menu_zh.png")),)) +
         "rdown 640 600\nscreenshot %s\n" % winpath(os.path.join(SHOTS, "undo_canvas_menu_zh.png")) + STATE,
         lang="zh", screenshot=False)
check("zh: the insert is a step", printed(zh, "ZEL_DebugHistory")[-1]["undo"]["key"] == "step_insert",
      printed(zh, "ZEL_DebugHistory"))


# --- An assistant task against the stand-in model on loopback: it inserts a
# gain node at -6 dB and wires it after the pan node; "Undo these changes"
# gives back the rack and the audio of before the prompt, in one step.
WORK = tempfile.mkdtemp(prefix="zel_undo_e2e_")
port_file = os.path.join(WORK, "port")
mock = subprocess.Popen([sys.executable, os.path.join(os.environ["ZEL_SOURCE_DIR"], "tests", "mock_llm", "mock_llm.py"),
                         "--port-file", port_file], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    for _ in range(200):
        if os.path.exists(port_file) and open(port_file).read().strip():
            break
        time.sleep(0.05)
    port = int(open(port_file).read().strip())
    request = urllib.request.Request("http://127.0.0.1:%d/_mock/script" % port, method="POST", data=json.dumps([
        {"tool_calls": [{"id": "c1", "name": "insert_plugin", "arguments": {"query": "gain"}},
                        {"id": "c2", "name": "set_plugin_parameter", "arguments": {"slot": 1, "name": "gain", "text": "-6 dB"}},
                        {"id": "c3", "name": "disconnect_nodes", "arguments": {"from": 0, "to": -2}},
                        {"id": "c4", "name": "connect_nodes", "arguments": {"from": 0, "to": 1}},
                        {"id": "c5", "name": "connect_nodes", "arguments": {"from": 1, "to": -2}}]},
        {"text": "Gain node at -6 dB after the pan."}]).encode())
    urllib.request.urlopen(request, timeout=10).read()
    settings = os.path.join(WORK, "undo.settings")
    env = dict(os.environ, ZEL_API_KEY="mock-key")
    subprocess.run([os.environ["ZEL_WINE_RUN"], os.environ["ZEL_WRITE_SETTINGS"], winpath(settings), "ai.protocol=openai",
                    "ai.baseUrl=http://127.0.0.1:%d/v1" % port, "ai.model=mock-model", "ui.language=en"], check=True, env=env)
    shot = winpath(os.path.join(SHOTS, "undo_these_changes_en.png"))
    script = (SETUP + STATE + "type 500 704 Put a gain at -6 dB after the pan\nenter 500 704\nwait 6000\n" +
              "print ZEL_DebugView\n" + STATE + "screenshot %s\nclick 783 651\nwait 300\nprint ZEL_DebugView\n" % shot + STATE)
    lines = run("undo_assistant", script, lang=None, env={"ZEL_SETTINGS_PATH": winpath(settings)}, screenshot=False)
finally:
    mock.kill()
views = printed(lines, "ZEL_DebugView")
history = printed(lines, "ZEL_DebugHistory")
audio = printed(lines, "ZEL_DebugRenderDigest")
if len(history) != 3 or len(audio) != 3 or len(views) != 2:
    check("assistant: three states printed", False, lines[-20:])
else:
    before, after, undone = history
    check("assistant: the task ended and changed the rack", views[0]["taskState"] == 2 and after["rack"] != before["rack"],
          (views[0], after["rack"]))
    check("assistant: the gain node is wired after the pan", '"edges":[{"from":-1,"to":0},{"from":0,"to":1},{"from":1,"to":-2}]'
          in after["rack"] or after["rack"].count('"from"') == 3, after["rack"])
    check("assistant: its edits are one step", after["undo"]["key"] == "step_assistant" and not before["undo"]["available"],
          (before["undo"], after["undo"]))
    check("assistant: -6 dB is quieter", audio[1]["rms"] < audio[0]["rms"] * 0.6, (audio[0], audio[1], after["rack"], after["params"]))
    check("assistant: Undo these changes gives back the rack text", undone["rack"] == before["rack"],
          (undone["rack"], before["rack"]))
    check("assistant: and the audio, sample for sample", audio[2]["digest"] == audio[0]["digest"], (audio[0], audio[2]))
    check("assistant: one step undone, nothing older", not undone["undo"]["available"] and
          undone["redo"]["key"] == "step_assistant", undone)
finish("undo editor")
