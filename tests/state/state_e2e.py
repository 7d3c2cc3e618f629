#!/usr/bin/env python3
"""End to end through zelhost, each run a process of its own: a graph of
built-in nodes and hosted fixtures (with a side-chain and a bypassed node) is
given as a state, processed, saved, and restored in a new process, which must
render the same audio sample for sample and give the hosted plug-ins their own
states back; the processor and the controller pair in every wiring order.
A state naming modules that are not installed loads none of them and saves
its text back unchanged."""
import base64
import json
import os
import struct
import subprocess
import sys
import shutil
sys.path.insert(0, os.path.join(os.environ["ZEL_SOURCE_DIR"], "tests", "support"))
import zel_profile  # noqa: E402

SOURCE = os.environ["ZEL_SOURCE_DIR"]
BUILD = os.environ["ZEL_BUILD_DIR"]
HOST = os.path.join(BUILD, "tools", "zelhost", "zelhost.exe")
BUNDLE = os.path.join(BUILD, "ZELAnalyzer.vst3")
FIXTURES = os.path.join(BUILD, "fixtures")
# A restored state loads modules from the standard VST 3 folder only: the
# fixtures are installed into the test profile's.
INSTALLED = zel_profile.vst3_folder("ZEL state_e2e")
INSTALLED_WINDOWS = zel_profile.windows(INSTALLED)
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def zelhost(*args):
    run = subprocess.run([os.path.join(SOURCE, "scripts", "wine-run"), HOST, *args], capture_output=True, text=True,
                         timeout=240)
    if run.returncode != 0:
        raise SystemExit("zelhost %s failed (%d): %s" % (" ".join(args), run.returncode, run.stderr))
    return run.stdout


def samples(path):
    data = open(path, "rb").read()
    pos = 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"data":
            return data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise SystemExit(path + ": no data")


def saved(path):
    """The component's and the controller's blobs of a --state-out file."""
    d = json.load(open(path))
    return base64.b64decode(d["component"]).decode(), base64.b64decode(d["controller"]).decode()


def probe_state(level):
    """The saved-state text of a probe fixture whose output level is `level`."""
    component = b"ZPL1" + struct.pack("<d", level)
    return base64.b64encode(struct.pack("<I", len(component)) + component + struct.pack("<I", 0)).decode()


def install_fixtures():
    shutil.rmtree(INSTALLED, ignore_errors=True)
    os.makedirs(INSTALLED)
    for name in ("ZELFixtureHalfLevel", "ZELFixtureSideSum", "ZELFixtureGain"):
        shutil.copytree(os.path.join(FIXTURES, name + ".vst3"), os.path.join(INSTALLED, name + ".vst3"))


def graph_state(with_plugin_state, folder=INSTALLED_WINDOWS):
    def plugin(name, **extra):
        return dict(path=folder + "\\" + name + ".vst3", name=name, vendor="", **extra)
    rack = {
        "slots": [
            {"path": "", "name": "gain", "vendor": "ZEL", "builtin": 1, "param": 0.3},
            plugin("ZELFixtureHalfLevel"),
            plugin("ZELFixtureSideSum", sc=0),  # side-chain: the gain node's output
            {"path": "", "name": "pan", "vendor": "ZEL", "builtin": 2, "param": 0.8},
            plugin("ZELFixtureGain", bypass=True),
        ],
        "edges": [{"from": a, "to": b} for a, b in [(-1, 0), (0, 1), (1, 2), (2, 3), (3, 4), (4, -2)]],
    }
    blob = {"zelGraph": 1, "id": "0", "track": 0, "busMode": 0, "rack": rack}
    if with_plugin_state:
        blob["slotStates"] = [None, probe_state(0.375)]
    return json.dumps(blob)


def main():
    work = os.path.join(os.getcwd(), "state_e2e_work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chdir(work)
    subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "demo", "make_signal.py"), "in.wav", "2"], check=True)
    open("graph.json", "w").write(graph_state(True))
    open("graph_default.json", "w").write(graph_state(False))
    install_fixtures()
    try:
        run_checks()
    finally:
        shutil.rmtree(INSTALLED, ignore_errors=True)
    if failures:
        print("state_e2e: %d checks failed" % len(failures))
        return 1
    return 0


def run_checks():
    common = ["process", BUNDLE, "--in", "in.wav", "--block", "300"]
    zelhost(*common, "--out", "first.wav", "--state-in", "graph.json", "--state-out", "first.json")
    zelhost(*common, "--out", "second.wav", "--state-in", "first.json", "--state-out", "second.json")
    zelhost(*common, "--out", "default.wav", "--state-in", "graph_default.json")
    zelhost(*common, "--out", "dry.wav")

    first, second = samples("first.wav"), samples("second.wav")
    check(first == second, "the restored graph renders the same audio sample for sample")
    check(first != samples("dry.wav"), "the graph changes the audio")
    check(first != samples("default.wav"), "the hosted plug-in's own state changes the audio")

    component, controller = saved("first.json")
    check(component == controller, "processor and controller save the same blob")
    blob = json.loads(component)
    check([s["name"] for s in blob["rack"]["slots"]] ==
          ["gain", "ZELFixtureHalfLevel", "ZELFixtureSideSum", "pan", "ZELFixtureGain"], "the slots are saved in order")
    check(blob["rack"]["slots"][2].get("sc") == 0 and blob["rack"]["slots"][4]["bypass"] is True,
          "side-chain and bypass are saved")
    states = blob.get("slotStates", [])
    level = base64.b64decode(states[1]) if len(states) > 1 and states[1] else b""
    check(level[4:8] == b"ZPL1" and struct.unpack("<d", level[8:16])[0] == 0.375,
          "the hosted plug-in's state survives the reload for the host's block size")
    check(saved("second.json")[0] == component, "the restored instance saves the same blob, id included")

    # Pairing: whatever the order and the wiring, the controller saves the
    # processor's context.
    for wiring in ([], ["--proxy"], ["--no-connect"], ["--controller-first"], ["--controller-first", "--proxy"],
                   ["--controller-first", "--no-connect"]):
        zelhost(*common, "--out", "pair.wav", "--state-in", "first.json", "--state-out", "pair.json", *wiring)
        component, controller = saved("pair.json")
        check(json.loads(controller)["id"] == json.loads(component)["id"] and component == controller,
              "controller paired with the processor's context: " + (" ".join(wiring) or "direct"))

    # Modules outside the VST 3 folders (here the build folder, with no class
    # id to find an installed copy by) are not loaded: the graph passes the
    # audio through its built-in nodes only, and the state is saved back as given.
    elsewhere = graph_state(True, folder="Z:" + FIXTURES.replace("/", "\\"))
    open("elsewhere.json", "w").write(elsewhere)
    zelhost(*common, "--out", "elsewhere.wav", "--state-in", "elsewhere.json", "--state-out", "elsewhere_out.json")
    given, kept = json.loads(elsewhere), json.loads(saved("elsewhere_out.json")[0])
    check([(s["path"], s["name"]) for s in kept["rack"]["slots"]] ==
          [(s["path"], s["name"]) for s in given["rack"]["slots"]], "modules not installed keep their slots as saved")
    check(kept.get("slotStates", [None, None])[1] == given["slotStates"][1],
          "a module not installed keeps its plug-in state as saved")
    check(samples("elsewhere.wav") != first, "modules not installed are not loaded")


if __name__ == "__main__":
    sys.exit(main())
