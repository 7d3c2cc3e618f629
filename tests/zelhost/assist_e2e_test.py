#!/usr/bin/env python3
"""zelhost assist end to end under Wine: a scripted model measures the
loudness, inserts the built-in gain node, wires it, sets -6 dB and answers.
The transcript must show every tool call and the output file must be 6 dB
quieter than the input (measured with zelmeter)."""
import json
import os
import subprocess
import sys
import tempfile

SRC = os.environ["ZEL_SOURCE_DIR"]
BUILD = os.environ["ZEL_BUILD_DIR"]
HOST = os.environ["ZELHOST_EXE"]
METER = os.environ["ZELMETER_EXE"]
BUNDLE = os.path.join(BUILD, "ZELAnalyzer.vst3")
WINE_RUN = os.path.join(SRC, "scripts", "wine-run")
GAIN_DB = -6.0


def call(name, arguments, i):
    return {"id": "call_%d" % i, "name": name, "arguments": arguments}


SCRIPT = [
    {"tool_calls": [call("get_loudness", {}, 1)]},
    {"tool_calls": [call("insert_plugin", {"query": "gain"}, 2)]},
    {"tool_calls": [call("connect_nodes", {"from": -1, "to": 0}, 3),
                    call("connect_nodes", {"from": 0, "to": -2}, 4),
                    call("set_plugin_parameter", {"slot": 0, "id": 0, "text": "-6 dB"}, 5)]},
    {"text": "I inserted a gain node and lowered the level by 6 dB."},
]


def loudness(path):
    out = subprocess.run([WINE_RUN, METER, path], check=True, capture_output=True, text=True).stdout
    return json.loads(out)["integratedLufs"]


def main():
    work = tempfile.mkdtemp(prefix="zel_assist_")
    source = os.path.join(work, "in.wav")
    result = os.path.join(work, "out.wav")
    subprocess.run([sys.executable, os.path.join(SRC, "tools", "demo", "make_signal.py"), source, "4"], check=True)
    script = os.path.join(work, "script.json")
    with open(script, "w") as f:
        json.dump(SCRIPT, f)
    record = os.path.join(work, "requests.jsonl")
    # The stand-in model serves the script for the length of the command; its
    # address reaches zelhost through the shell.
    command = ('exec "$0" "$1" assist "$2" --in "$3" --out "$4" --prompt "Bring this down by 6 dB" '
               '--protocol openai --base-url "$ZEL_MOCK_LLM_URL/v1" --model mock-model --timeout 120')
    run = subprocess.run([sys.executable, os.path.join(SRC, "tests", "mock_llm", "mock_llm.py"),
                          "--script", script, "--record", record, "--run",
                          "sh", "-c", command, WINE_RUN, HOST, BUNDLE, source, result],
                         capture_output=True, text=True, env=dict(os.environ, ZEL_API_KEY="mock-key"), timeout=240)
    print(run.stdout)
    print(run.stderr, file=sys.stderr)
    failures = []
    if run.returncode != 0:
        failures.append("zelhost assist exited with %d" % run.returncode)
    text = run.stdout
    for expected in ["[user] Bring this down by 6 dB", "[tool call] get_loudness", "[tool call] insert_plugin",
                     "[tool call] connect_nodes", "[tool call] set_plugin_parameter",
                     "[assistant] I inserted a gain node", "[graph] "]:
        if expected not in text:
            failures.append("missing in the output: " + expected)
    if text.count("[tool result]") < 5:
        failures.append("expected 5 tool results, saw %d" % text.count("[tool result]"))
    if "mock-key" in text or "mock-key" in run.stderr:
        failures.append("the API key was printed")
    with open(record) as f:
        requests = [json.loads(line) for line in f if line.strip()]
    if len(requests) != 4:
        failures.append("expected 4 requests to the model, saw %d" % len(requests))
    if os.path.exists(result):
        before, after = loudness(source), loudness(result)
        print("loudness in %.2f LUFS, out %.2f LUFS, change %.2f LU" % (before, after, after - before))
        if abs(after - before - GAIN_DB) > 0.1:
            failures.append("loudness changed by %.2f LU, not %.1f" % (after - before, GAIN_DB))
    else:
        failures.append("no output file")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
