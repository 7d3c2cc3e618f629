#!/usr/bin/env python3
"""The demo's assistant turn in the editor: the stand-in language model
(tests/mock_llm) answers a prompt typed into the editor's prompt box by
inserting a gain node through the editor (animated on the canvas), wiring it
and answering; a screenshot of the editor shows the result.

usage: assist_editor_demo.py WINE_RUN ZELHOST WRITE_SETTINGS BUNDLE WORKDIR"""
import json
import os
import shutil
import subprocess
import sys

PROMPT = "Put a gain node on this track"
ANSWER = "I put a gain node on the track and wired it from the input to the output."


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    wine_run, host, writer, bundle, work = sys.argv[1:6]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    calls = [("insert_plugin", {"query": "gain"}), ("connect_nodes", {"from": -1, "to": 0}),
             ("connect_nodes", {"from": 0, "to": -2})]
    script = [{"tool_calls": [{"id": "call_%d" % i, "name": n, "arguments": a} for i, (n, a) in enumerate(calls)]},
              {"text": ANSWER}]
    script_path = os.path.join(work, "editor-script.json")
    with open(script_path, "w") as f:
        json.dump(script, f)
    editor_script = os.path.join(work, "editor-turn.txt")
    shot = os.path.join(work, "assistant_editor.png")
    with open(editor_script, "w") as f:
        f.write("wait 300\ntype 500 704 %s\nenter 500 704\nwait 5000\nprint ZEL_DebugView\n" % PROMPT)
    settings = os.path.join(work, "editor.settings")
    # The settings (with the key stored encrypted) name the stand-in model's
    # address, which reaches the shell in ZEL_MOCK_LLM_URL.
    command = ('"$0" "$1" "$2" ai.protocol=openai "ai.baseUrl=$ZEL_MOCK_LLM_URL/v1" ai.model=mock-model ui.language=en '
               '&& exec "$0" "$3" editor "$4" --script "$5" --screenshot "$6"')
    display = [] if os.environ.get("DISPLAY") or not shutil.which("xvfb-run") else \
        ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24"]
    run = subprocess.run(display + [sys.executable, os.path.join(root, "tests", "mock_llm", "mock_llm.py"),
                                    "--script", script_path, "--run", "sh", "-c", command, wine_run, writer,
                                    winpath(settings), host, winpath(bundle), winpath(editor_script), winpath(shot)],
                         capture_output=True, text=True,
                         env=dict(os.environ, ZEL_API_KEY="demo-key", ZEL_SETTINGS_PATH=winpath(settings)))
    if run.returncode != 0:
        print(run.stdout, run.stderr, file=sys.stderr)
        return 1
    view = [json.loads(l.split(" ", 1)[1]) for l in run.stdout.splitlines() if l.startswith("ZEL_DebugView ")]
    state = {0: "none", 1: "running", 2: "done", 3: "failed"}.get(view[-1]["taskState"], "?") if view else "?"
    print("  [user] " + PROMPT)
    print("  task %s, answer: %s" % (state, view[-1]["answer"] if view else ""))
    print("  nodes on the canvas: %d; screenshot %s" % (view[-1]["rackCount"] if view else 0, shot))
    return 0 if state == "done" else 1


if __name__ == "__main__":
    sys.exit(main())
