#!/usr/bin/env python3
"""The editor in a visible host window under Xvfb, driven like a user: zelhost
editor opens ZELAnalyzer's view, posts mouse and key input at client
coordinates, and the results are read back through the diagnostic exports and
the screenshots (saved under the build tree)."""
import json
import os

from e2e_support import SHOTS, check, crop, finish, fixture, lit, printed, read_png, run, winpath


def graphs(lines):
    return printed(lines, "ZEL_DebugGraphs")


# --- Screenshots of three tracks with built-ins and a hosted fixture, in both languages.
setup = """call ZEL_DebugStateAddBuiltin 0 1
call ZEL_DebugStateAddBuiltin 0 2
call ZEL_DebugStateAddBuiltin 1 1
call ZEL_DebugStateAddBuiltin 2 2
wait 200
call ZEL_DebugAiInsert %s ZEL 2
wait 1400
call ZEL_DebugTidy
wait 900
print ZEL_DebugView
bandpoint 0 0
bandpoint 0 1
""" % fixture("ZELFixtureGain")
titles = {}
for lang in ("en", "zh"):
    lines = run("three_tracks_" + lang, setup, tracks=3, lang=lang)
    view = printed(lines, "ZEL_DebugView")[-1]
    check(lang + ": three slots, tidied into columns 280 apart", view["rackCount"] == 3 and
          view["nodes"][1][0] - view["nodes"][0][0] == 280, view)
    image = read_png(os.path.join(SHOTS, "three_tracks_" + lang + ".png"))
    check(lang + ": screenshot is 1180 x 760", image[0] == 1180 and image[1] == 760, image[:2])
    check(lang + ": window background 21, 21, 23", image[2][50][600] == (21, 21, 23), image[2][50][600])
    z = view["zoom"]
    boxes = []
    for l in lines:
        if l.startswith("bandpoint "):
            _, found, cx, cy = l.split()
            # The title sits at (x + 20, y + 14) of the node box.
            x0, y0 = int(cx) - int(112 * z) + int(20 * z), int(cy) - int(44 * z) + int(10 * z)
            boxes.append(crop(image, x0, y0, x0 + int(44 * z), y0 + int(22 * z)))
    titles[lang] = boxes
    pts = [l.split() for l in lines if l.startswith("bandpoint ")]
    node_fill = image[2][int(pts[0][3]) + int(30 * z)][int(pts[0][2])]
    check(lang + ": node fill 36, 35, 32", node_fill == (36, 35, 32), node_fill)
    check(lang + ": both node titles drew glyphs", len(boxes) == 2 and all(lit(b, (36, 35, 32)) > 10 for b in boxes),
          [lit(b, (36, 35, 32)) for b in boxes])
# Two different Chinese characters draw different pixels: 增益 and 声像.
check("zh: the gain and pan titles draw different pixels", titles["zh"][0] != titles["zh"][1])
check("zh: Chinese titles differ from English ones", titles["zh"][0] != titles["en"][0])

# --- Mouse editing through posted messages, checked through the exports.
def edges(lines, k):
    return [g["contexts"][0]["edges"] for g in graphs(lines)][k]


editing = ("""call ZEL_DebugStateAddBuiltin 0 1
call ZEL_DebugStateAddBuiltin 0 1
call ZEL_DebugStateAddBuiltin 1 1
wait 300
print ZEL_DebugGraphs
drag 266 264 1016 117
print ZEL_DebugGraphs
screenshot %s
drag 628 264 34 264
print ZEL_DebugGraphs
screenshot %s
drag 150 117 400 286
print ZEL_DebugCanvasAt 0
rdown 400 286
print ZEL_DebugCanvasAt 0
rdown 100 250
click 112 258
drag 300 250 300 90 10
key 27
wheel 600 400 120
print ZEL_DebugView
""" + "wheel 600 400 120\n" * 14 + """print ZEL_DebugView
key 116
drag 500 250 500 460
wait 800
print ZEL_DebugGraphs
""") % (winpath(os.path.join(SHOTS, "before_loop.png")), winpath(os.path.join(SHOTS, "loop_refused.png")))
lines = run("mouse_editing", editing, tracks=2)
g = graphs(lines)
check("a drag from an output port to an input port adds the cable", g[1]["contexts"][0]["edges"] == g[0]["contexts"][0]["edges"] + 1,
      [x["contexts"][0]["edges"] for x in g])
# The refused drag reached the canvas: the status line, empty before it, now
# says why (a drag that missed its ports would leave it empty).
status_before = crop(read_png(os.path.join(SHOTS, "before_loop.png")), 14, 748, 260, 760)
status = crop(read_png(os.path.join(SHOTS, "loop_refused.png")), 14, 748, 260, 760)
check("the loop's status text is shown", lit(status_before, (21, 21, 23)) <= 20 and lit(status, (21, 21, 23)) > 20,
      (lit(status_before, (21, 21, 23)), lit(status, (21, 21, 23))))
check("a loop is refused", g[2]["contexts"][0]["edges"] == g[1]["contexts"][0]["edges"],
      [x["contexts"][0]["edges"] for x in g])
canvases = printed(lines, "ZEL_DebugCanvasAt")
check("side-chain link set from the Audio Input", canvases[0]["nodes"][1]["sc"] == -1, canvases[0]["nodes"])
check("side-chain link cleared by a right-click", canvases[1]["nodes"][1]["sc"] == -3, canvases[1]["nodes"])
views = printed(lines, "ZEL_DebugView")
one, clamped = views[0], views[1]
check("zoom clamps at 4", abs(clamped["zoom"] - 4.0) < 1e-6, clamped["zoom"])
world = lambda v: ((600 - v["panX"]) / v["zoom"], (400 - v["panY"]) / v["zoom"])
check("the point under the cursor stays put", all(abs(a - b) <= 3.0 for a, b in zip(world(one), world(clamped))),
      (world(one), world(clamped)))
check("a node dropped on another track's band moves there after the drain",
      g[3]["contexts"][0]["slots"] == 1 and g[3]["contexts"][1]["slots"] == 2,
      [(c["slots"], c["track"]) for c in g[3]["contexts"]])
log = " ".join(lines)

opening = """call ZEL_DebugAiInsert %s ZEL 0
wait 1500
print ZEL_DebugGraphs
dblclick 148 264
wait 1500
windows ZELPluginEditorWnd
click 148 264
key 46
wait 200
print ZEL_DebugGraphs
""" % fixture("ZELFixtureEditor")
lines = run("editor_and_delete", opening)
g = graphs(lines)
windows = [int(l.split()[2]) for l in lines if l.startswith("windows ")]
check("an assistant insert added the hosted fixture", g[0]["contexts"][0]["slots"] == 1, g[0]["contexts"][0])
check("a double-click opens the hosted editor window", windows == [1], windows)
check("Delete removes the selected node", g[1]["contexts"][0]["slots"] == 0, g[1]["contexts"][0])

# --- Resources: paints and open/close cycles leave the counts as they were.
lines = run("resources", """call ZEL_DebugStateAddBuiltin 0 1
call ZEL_DebugStateAddBuiltin 0 2
wait 300
paints 20
cycles 3
resources
paints 1000
resources
cycles 100
resources
cycles 20 drop
resources
""", screenshot=False)
counts = [l.split()[1:] for l in lines if l.startswith("resources ")]
check("1000 paints leave GDI, user and window counts unchanged", counts[0] == counts[1], counts)
check("100 open/close cycles leave GDI, user and window counts unchanged", counts[0] == counts[2], counts)
check("views released while attached tear down like removed", counts[0] == counts[3], counts)

# --- Audio is never held up by the editor: 10 s of random input while every
# block of a gain graph (-6 dB) must come out as input x gain.
lines = run("stress", """call ZEL_DebugStateAddBuiltin 0 1
wait 300
call ZEL_DebugAiAction 5 0 0 0 0 0.375
wait 800
checkgain -6
stress 10000
""", screenshot=False)
summary = json.loads(lines[-1])
check("every block during the UI stress run is input x gain",
      summary["checkedBlocks"] > 500 and summary["mismatchedBlocks"] == 0, summary)

# --- An animated assistant action ends in the expected graph.
lines = run("ai_action", """call ZEL_DebugStateAddBuiltin 0 1
call ZEL_DebugStateAddBuiltin 0 1
wait 300
print ZEL_DebugGraphs
call ZEL_DebugAiAction 0 -1 1
wait 150
screenshot %s
wait 1100
print ZEL_DebugGraphs
call ZEL_DebugAiAction 2 2 2
wait 1400
call ZEL_DebugTidy
wait 900
print ZEL_DebugGraphs
print ZEL_DebugView
""" % winpath(os.path.join(SHOTS, "ai_action_midway.png")))
g = graphs(lines)
view = printed(lines, "ZEL_DebugView")[-1]
check("an assistant connect action adds its cable", g[1]["contexts"][0]["edges"] == g[0]["contexts"][0]["edges"] + 1,
      [x["contexts"][0]["edges"] for x in g])
check("an assistant insert action adds the pan node", g[2]["contexts"][0]["slots"] == 3, g[2]["contexts"][0])
check("tidy then lays the chain out in columns", view["nodes"][1][0] - view["nodes"][0][0] == 280 and
      view["masterIn"][0] == 32, view)

# An action whose editor closed before it was executed is abandoned, never run late.
lines = run("ai_abandoned", """call ZEL_DebugStateAddBuiltin 0 1
call ZEL_DebugStateAddBuiltin 0 1
wait 300
print ZEL_DebugGraphs
call ZEL_DebugAiAction 0 -1 1
wait 100
reopen
wait 1500
print ZEL_DebugGraphs
""", screenshot=False)
g = graphs(lines)
# The action reached the open editor's queue (1: posted to its window) before
# the editor closed; without that, an unchanged graph would prove nothing.
posted = [l.split()[2] for l in lines if l.startswith("call ZEL_DebugAiAction ")]
check("the abandoned action was queued for the open editor", posted == ["1"], posted)
check("an abandoned assistant action is not executed", g[1]["contexts"][0]["edges"] == g[0]["contexts"][0]["edges"],
      [x["contexts"][0]["edges"] for x in g])

finish("editor")
