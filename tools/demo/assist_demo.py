#!/usr/bin/env python3
"""The demo's assistant turn: a stand-in language model (tests/mock_llm) plays
a scripted conversation through `zelhost assist`: measure the loudness, read
the handbook's targets, insert a gain node that brings the track to -14 LUFS,
render, answer. Prints the transcript and the loudness before and after.

usage: assist_demo.py WINE_RUN ZELHOST ZELMETER BUNDLE IN.wav WORKDIR"""
import json
import os
import subprocess
import sys

TARGET = -14.0


def loudness(wine_run, meter, path):
    out = subprocess.run([wine_run, meter, path], check=True, capture_output=True, text=True).stdout
    return json.loads(out)["integratedLufs"]


def main():
    wine_run, host, meter, bundle, source, work = sys.argv[1:7]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    before = loudness(wine_run, meter, source)
    gain = round(TARGET - before, 2)
    calls = [
        [("get_loudness", {})],
        [("read_mix_guide", {"topic": "targets"})],
        [("insert_plugin", {"query": "gain"})],
        [("connect_nodes", {"from": -1, "to": 0}), ("connect_nodes", {"from": 0, "to": -2}),
         ("set_plugin_parameter", {"slot": 0, "id": 0, "text": "%+.2f dB" % gain})],
        [("render_audio", {"seconds": 3})],
    ]
    script, n = [], 0
    for turn in calls:
        replies = []
        for name, arguments in turn:
            n += 1
            replies.append({"id": "call_%d" % n, "name": name, "arguments": arguments})
        script.append({"tool_calls": replies})
    script.append({"text": "The track measured %.1f LUFS; the handbook's streaming target is -14 LUFS, so I put a "
                           "gain node at %+.2f dB on the track and rendered it to check." % (before, gain)})
    script_path = os.path.join(work, "assist-script.json")
    with open(script_path, "w") as f:
        json.dump(script, f)
    out = os.path.join(work, "assisted.wav")
    # The stand-in model serves the script for the length of the command; its
    # address reaches zelhost through the shell.
    command = ('exec "$0" "$1" assist "$2" --in "$3" --out "$4" --prompt "Make this track ready for streaming '
               'at -14 LUFS" --protocol openai --base-url "$ZEL_MOCK_LLM_URL/v1" --model mock-model')
    run = subprocess.run([sys.executable, os.path.join(root, "tests", "mock_llm", "mock_llm.py"),
                          "--script", script_path, "--run", "sh", "-c", command, wine_run, host, bundle, source, out],
                         capture_output=True, text=True, env=dict(os.environ, ZEL_API_KEY="demo-key"))
    for line in run.stdout.splitlines():
        if line.startswith(("[graph]", "mock_llm listening")):
            continue
        print("  " + (line if len(line) <= 160 else line[:157] + "..."))
    if run.returncode != 0:
        print(run.stderr, file=sys.stderr)
        return 1
    after = loudness(wine_run, meter, out)
    print("  loudness before %.2f LUFS, after %.2f LUFS (target %.1f, gain %+.2f dB)" % (before, after, TARGET, gain))
    return 0


if __name__ == "__main__":
    sys.exit(main())
