#!/usr/bin/env python3
"""The editor's shell in a visible host window under Xvfb: presses, right
presses and moves reach only what is on top (a panel over the canvas keeps
them), the pointer's shape read back after WM_SETCURSOR, a press whose mouse
capture is lost ends as a release, and the window's lifetime: ten
attach/paint/remove/release cycles in one host window, and a host that
destroys its window before removed()."""
import os
import re
import tempfile

from e2e_support import SHOTS, check, finish, printed, read_png, run, winpath


def edges(lines):
    return [g["contexts"][0]["edges"] for g in printed(lines, "ZEL_DebugGraphs")]


def wirelog(lines, text):
    return [int(l.split()[2]) for l in lines if l.startswith("wirelog " + text + " ")]


def last_logged(lines, text):
    return [l.split(" ", 3)[3] if len(l.split(" ", 3)) > 3 else "" for l in lines if l.startswith("wirelog " + text + " ")]


# --- Right presses over a cable, each under an open panel. One gain node at
# (36, 220): its cable to the Audio Output passes through (638, 190) at zoom 1
# and no pan. A middle-button drag pans that point under the header, the
# prompt bar and the answer panel.
def pan(dx, dy):
    return "mdown 600 300\nmove %d %d\nmup %d %d\n" % (600 + dx, 300 + dy, 600 + dx, 300 + dy)


routing = """call ZEL_DebugStateAddBuiltin 0 1
wait 300
print ZEL_DebugGraphs
# settings panel
click 1158 22
rdown 638 190
print ZEL_DebugView
click 694 656
# module browser
click 1098 76
rdown 638 190
print ZEL_DebugView
key 27
# instruments readout; a left press on the node under it selects nothing
key 123
rdown 638 190
click 148 264
print ZEL_DebugView
key 123
print ZEL_DebugGraphs
# header
""" + pan(-238, -160) + """rdown 400 30
key 116
# prompt bar
""" + pan(142, 514) + """rdown 780 704
key 116
# answer panel, showing the clear-memory toast
""" + pan(0, 410) + """click 822 704
rdown 638 600
key 116
print ZEL_DebugGraphs
wirelog kind=4
# without a panel: the same right press deletes the cable, and the left press selects the node
rdown 638 190
wait 100
print ZEL_DebugGraphs
wirelog kind=4
click 148 264
print ZEL_DebugView
"""
lines = run("right_press_under_panels", routing)
e = edges(lines)
views = printed(lines, "ZEL_DebugView")
deleted = wirelog(lines, "kind=4")
check("the cable count is read four times", len(e) == 4, e)
if len(e) == 4:
    check("right presses on settings, browser and instruments leave the cable", e[1] == e[0], e)
    check("right presses on header, prompt bar and answer panel leave the cable", e[2] == e[0], e)
    check("the same right press without a panel deletes the cable", e[3] == e[0] - 1, e)
check("no cable removal logged under the panels, one without", deleted == [0, 1], deleted)
check("the panels were open", len(views) == 4 and views[0]["settingsOpen"] and views[1]["browserOpen"] and
      views[2]["instrumentsVisible"], [{k: v.get(k) for k in ("settingsOpen", "browserOpen", "instrumentsVisible")}
                                        for v in views])
if len(views) == 4:
    check("a left press on a node under the instruments readout selects nothing", views[2]["selSlot"] == -1, views[2])
    check("the same left press without the readout selects the node", views[3]["selSlot"] == 0, views[3])

# --- Cursors read back after a posted WM_SETCURSOR.
cursors = """call ZEL_DebugStateAddBuiltin 0 1
wait 300
move 70 30
setcursor
move 600 600
setcursor
move 148 264
setcursor
rdown 148 264
click 160 276
move 300 252
setcursor
move 300 230
setcursor
print ZEL_DebugView
key 27
click 549 23
wait 300
move 92 300
setcursor
move 92 444
setcursor
move 92 484
setcursor
move 600 600
setcursor
wirelog paint:
"""
# Painting with the profile log on.
lines = run("cursors", cursors, env={"ZEL_PROFILE": tempfile.mkdtemp(prefix="zel_profile_")})
shapes = [l.split()[1] for l in lines if l.startswith("cursor ")]
expected = ["hand", "arrow", "hand", "sizens", "hand", "sizens", "sizewe", "hand", "arrow"]
names = ["web address", "empty canvas", "node box", "popup row", "popup title", "mixer fader", "mixer pan",
         "mixer enter button", "beside the strips"]
check("nine cursors read back", len(shapes) == len(expected), shapes)
for name, want, got in zip(names, expected, shapes):
    check("cursor over the " + name + " is " + want, got == want, got)
profile = re.compile(r" paint: total=\d+\.\d\dms bg=\d+\.\d\d header=\d+\.\d\d chrome=\d+\.\d\d graph=\d+\.\d\d "
                     r"nodes=\d+ \| chrome=\d+\.\d\d status=\d+\.\d\d task=\d+\.\d\d answer=\d+\.\d\d$")
painted = last_logged(lines, "paint:")
check("each paint logs its phases", wirelog(lines, "paint:")[0] > 5 and painted and profile.search(painted[0]) is not None,
      painted)

# --- Capture lost mid-press: a node drag is kept and saved, a cable drag makes no cable.
# Two gain nodes in series; the first is dragged to (148, 286), then a cable
# is drawn from its output (just right of its box) to the Audio Output.
capture = """call ZEL_DebugStateAddBuiltin 0 1
call ZEL_DebugStateAddBuiltin 0 1
wait 300
print ZEL_DebugGraphs
down 148 264
move 200 300
move 260 330
cancelmode
wait 100
print ZEL_DebugView
print ZEL_DebugCanvasAt 0
down 380 330
move 600 200
move 1016 117
cancelmode
wait 100
print ZEL_DebugGraphs
drag 380 330 1016 117
wait 100
print ZEL_DebugGraphs
"""
lines = run("capture_lost", capture, screenshot=True)
views = printed(lines, "ZEL_DebugView")
canvas = printed(lines, "ZEL_DebugCanvasAt")
e = edges(lines)
check("a node drag ended by lost capture keeps its place", views and views[0]["nodes"][0] == [148, 286], views[:1])
check("and is saved into the rack", canvas and canvas[0]["nodes"][0].get("x") == 148 and
      canvas[0]["nodes"][0].get("y") == 286, canvas)
check("a cable drag ended by lost capture makes no cable", len(e) == 3 and e[1] == e[0], e)
check("the same drag released makes the cable", len(e) == 3 and e[2] == e[0] + 1, e)

# --- Ten open/close cycles in one host window, then a host that destroys its window first.
first = os.path.join(SHOTS, "open_cycle_first.png")
lifetime = """call ZEL_DebugStateAddBuiltin 0 1
wait 300
opencycles 10 %s
orphan
print ZEL_DebugAiState
""" % winpath(first)
lines = run("lifetime", lifetime, screenshot=False)
cycle = dict(kv.split("=") for kv in next((l for l in lines if l.startswith("opencycles ")), "x").split()[1:])
check("ten cycles ran", cycle.get("n") == "10", cycle)
check("each cycle's editor was visible", cycle.get("visible") == "10", cycle)
check("each cycle's editor was painted on screen", cycle.get("painted") == "10", cycle)
threads = [int(t) for t in cycle.get("threadTimers", "0/99").split("/")]
check("no timer outlived its editor", cycle.get("strayTimers") == "0" and threads[1] <= threads[0] + 1, cycle)
check("no editor window left", cycle.get("views", "").split("/")[-1] == "0", cycle)
check("the window count is back to the start", len(set(cycle.get("windows", "-1/-2").split("/"))) == 1, cycle)
image = read_png(first)
check("the first cycle's screen capture shows the editor", image[0] == 1180 and image[2][50][600] == (21, 21, 23) and
      image[2][10][300] == (25, 25, 28), (image[:2], image[2][50][600], image[2][10][300]))
orphan = dict(kv.split("=") for kv in next((l for l in lines if l.startswith("orphan ")), "x").split()[1:])
check("the orphaned editor was attached and shown", orphan.get("attached") == "1" and orphan.get("shown") == "1", orphan)
check("its destroyed window ends the bridge registration", orphan.get("bridgeOpenAfterDestroy") == "0", orphan)
check("no editor window or timer is left", orphan.get("viewsAfterDestroy") == "0" and orphan.get("strayTimers") == "0",
      orphan)
check("a later removed() is harmless and the view attaches again", orphan.get("removed") == "0" and
      orphan.get("reattached") == "1", orphan)
check("the window count is back to the start after it", len(set(orphan.get("windows", "-1/-2").split("/"))) == 1, orphan)

finish("editor shell")
