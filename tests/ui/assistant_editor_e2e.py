#!/usr/bin/env python3
"""The assistant from the editor, in a visible host window under Xvfb, against
the stand-in model on loopback, in both dialects: a prompt typed into the
prompt box and sent with Enter, the task indicator, the answer; a gain node
inserted through the editor bridge and shown on the canvas; a second prompt
refused while the first still runs; Stop; a choice picker click whose index
reaches the model in the next request; an unconfigured assistant. Screenshots
in English and Chinese land under the build tree."""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import SHOTS, check, crop, failures, lit, printed, read_png, run, winpath  # noqa: E402
sys.path.insert(0, os.path.join(os.environ["ZEL_SOURCE_DIR"], "tests", "support"))
import zel_profile  # noqa: E402

SRC = os.environ["ZEL_SOURCE_DIR"]
WRITER, RUNNER = os.environ["ZEL_WRITE_SETTINGS"], os.environ["ZEL_WINE_RUN"]
WORK = tempfile.mkdtemp(prefix="zel_assistant_editor_")
PROMPT_BOX = "500 704"
SEND = "866 704"


def start_mock():
    port_file = os.path.join(WORK, "port")
    mock = subprocess.Popen([sys.executable, os.path.join(SRC, "tests", "mock_llm", "mock_llm.py"), "--port-file", port_file],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(port_file) and open(port_file).read().strip():
            return mock, int(open(port_file).read().strip())
        time.sleep(0.05)
    sys.exit("the mock model did not start")


def control(port, path, body):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=json.dumps(body).encode(), method="POST")
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read() or b"null")


def settings(name, pairs, key="mock-key"):
    path = os.path.join(WORK, name + ".settings")
    if os.path.exists(path):
        os.remove(path)
    env = dict(os.environ)
    env.pop("ZEL_API_KEY", None)
    if key:
        env["ZEL_API_KEY"] = key
    subprocess.run([RUNNER, WRITER, winpath(path)] + ["%s=%s" % kv for kv in pairs.items()], check=True, env=env)
    return winpath(path)


def wire_logs():
    """The wire log files in the profile's temporary folder, with their sizes now."""
    paths = [p for p in [zel_profile.temp("zel_wire.log")] if os.path.exists(p)]
    return {p: os.path.getsize(p) for p in paths}


def wire_log_lines(pid, before):
    """The lines a run wrote to the wire log since `before` (wire_logs())."""
    lines = []
    for path in wire_logs():
        with open(path, "rb") as f:
            f.seek(before.get(path, 0))
            lines += [l for l in f.read().decode(errors="replace").splitlines() if " p%d " % pid in l]
    return lines


def run_pid(lines):
    """The process id of a zelhost editor run (in its APPDATA folder name)."""
    for l in lines:
        if l.startswith("appdata "):
            return int(l.rsplit("zelhost_editor_", 1)[1].split("_")[0])
    return -1


def strings_in(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for v in value:
            yield from strings_in(v)
    elif isinstance(value, dict):
        for v in value.values():
            yield from strings_in(v)


def tool_results(request):
    """Every tool result text in a recorded request's messages (both dialects)."""
    body = json.loads(request["body"])
    out = []
    for m in body.get("messages", []):
        if m.get("role") == "tool":
            out.append(m.get("content", ""))
        if isinstance(m.get("content"), list):
            out += [json.dumps(b.get("content")) if not isinstance(b.get("content"), str) else b["content"]
                    for b in m["content"] if b.get("type") == "tool_result"]
    return out


def last_user_text(request):
    body = json.loads(request["body"])
    users = [m for m in body.get("messages", []) if m.get("role") == "user"]
    return " ".join(strings_in(users[-1]["content"])) if users else ""


def view_of(lines):
    return printed(lines, "ZEL_DebugView")


def dialect_run(port, dialect, lang):
    """One editor session: insert a gain node, ask a question, refuse a busy
    prompt and stop."""
    zh = lang == "zh"
    base = "http://127.0.0.1:%d" % port + ("/v1" if dialect == "openai" else "")
    path = settings("%s_%s" % (dialect, lang), {"ai.protocol": dialect, "ai.baseUrl": base, "ai.model": "mock-model",
                                                 "ui.language": lang})
    question = "用哪种处理？" if zh else "Which one should I use?"
    options = ["限幅器", "压缩器", "两者都用"] if zh else ["Limiter", "Compressor", "Both"]
    answer1 = "我在这条轨道上加了一个增益节点。" if zh else "I put a gain node on this track."
    answer2 = "好的，用压缩器。" if zh else "Going with the compressor."
    control(port, "/_mock/script", [
        {"tool_calls": [{"id": "call_1", "name": "insert_plugin", "arguments": {"query": "gain"}},
                        {"id": "call_1b", "name": "connect_nodes", "arguments": {"from": -1, "to": 0}},
                        {"id": "call_1c", "name": "connect_nodes", "arguments": {"from": 0, "to": -2}}], "delay": 1.0},
        {"text": answer1},
        {"tool_calls": [{"id": "call_2", "name": "ask_user_choice",
                         "arguments": {"question": question, "options": options}}]},
        {"text": answer2},
        {"text": "too late", "delay": 5},
    ])
    tag = "%s_%s" % (dialect, lang)
    shot = lambda name: winpath(os.path.join(SHOTS, "assistant_%s_%s.png" % (name, tag)))
    prompt1 = "加一个增益节点" if zh else "Add a gain node"
    prompt2 = "帮我压一下动态" if zh else "Tame the dynamics"
    script = f"""wait 300
type {PROMPT_BOX} {prompt1}
enter {PROMPT_BOX}
wait 120
screenshot {shot("flight")}
wait 500
screenshot {shot("running")}
print ZEL_DebugView
wait 6500
screenshot {shot("answer")}
print ZEL_DebugView
print ZEL_DebugGraphs
type {PROMPT_BOX} {prompt2}
enter {PROMPT_BOX}
wait 2000
move 140 672
wait 100
screenshot {shot("choice")}
print ZEL_DebugView
click 140 672
wait 2000
screenshot {shot("chosen")}
print ZEL_DebugView
type {PROMPT_BOX} Make it louder
enter {PROMPT_BOX}
wait 400
type {PROMPT_BOX} And brighter
enter {PROMPT_BOX}
wait 150
print ZEL_DebugView
click {SEND}
wait 400
screenshot {shot("stopped")}
print ZEL_DebugView
"""
    logs = wire_logs()
    lines = run("assistant_" + tag, script, lang=None, env={"ZEL_SETTINGS_PATH": path})
    views = view_of(lines)
    if len(views) != 6:
        check(tag + ": six view states printed", False, lines)
        return
    running, answered, choosing, chosen, refused, stopped = views
    check(tag + ": the typed prompt runs with the task indicator", running["taskState"] == 1 and
          running["taskTitle"] == prompt1, running)
    check(tag + ": the answer ends the task", answered["taskState"] == 2 and answered["answer"] == answer1 and
          not answered["answerError"], answered)
    check(tag + ": the gain node is in the graph", answered["rackCount"] == 1, answered)
    graph = printed(lines, "ZEL_DebugGraphs")
    check(tag + ": wired input -> gain -> output", graph and graph[-1]["contexts"][0]["edges"] == 2, graph)
    log = wire_log_lines(run_pid(lines), logs)
    check(tag + ": inserted by the editor through the bridge",
          any("ai: done kind=2 ok=1" in l for l in log) and sum("ai: done kind=0 ok=1" in l for l in log) == 2,
          log[-30:])
    check(tag + ": the picker shows three options", choosing["choiceOptions"] == 3, choosing)
    check(tag + ": the click ends the task with the answer", chosen["taskState"] == 2 and chosen["answer"] == answer2
          and chosen["choiceOptions"] == 0, chosen)
    check(tag + ": picker log lines", any("ui: choice shown options=3" in l for l in log) and
          any("ui: choice click index=1" in l for l in log) and any("ui: choice hidden" in l for l in log) and
          any("ai: choice made index=1" in l for l in log), [l for l in log if "choice" in l])
    check(tag + ": a prompt sent while busy is refused", refused["taskState"] == 1 and refused["taskTitle"] ==
          "Make it louder" and refused["status"].startswith("助手" if zh else "The assistant is still working"), refused)
    check(tag + ": Stop gives Stopped.", stopped["taskState"] == 3 and stopped["answer"] == "Stopped." and
          stopped["answerError"], stopped)
    requests = control(port, "/_mock/requests", {})["requests"]
    check(tag + ": five requests to the model", len(requests) == 5, [last_user_text(r) for r in requests])
    if len(requests) >= 5:
        results = tool_results(requests[3])
        picked = [json.loads(r) for r in results if '"index"' in r]
        check(tag + ": the chosen index is sent in the next request", picked and picked[-1].get("index") == 1 and
              picked[-1].get("chosen") == options[1], results)
        check(tag + ": the refused prompt never reaches the model",
              all("And brighter" not in last_user_text(r) for r in requests) and
              last_user_text(requests[4]).find("Make it louder") >= 0, [last_user_text(r) for r in requests])
        expected_path = "/v1/chat/completions" if dialect == "openai" else "/messages"
        check(tag + ": dialect " + dialect, all(r["path"] == expected_path for r in requests), requests[0]["path"])
    # What the screenshots show.
    image = read_png(os.path.join(SHOTS, "assistant_answer_%s.png" % tag))
    check(tag + ": the canvas shows the node", lit(crop(image, 0, 100, 1180, 540), (21, 21, 23)) > 2000)
    check(tag + ": the answer panel is drawn", lit(crop(image, 296, 574, 880, 592), (30, 29, 26)) > 40)
    image = read_png(os.path.join(SHOTS, "assistant_choice_%s.png" % tag))
    check(tag + ": the picker is drawn", lit(crop(image, 22, 628, 258, 714), (21, 21, 23)) > 300)


def unconfigured_run():
    path = settings("unconfigured", {"ai.baseUrl": "", "ai.model": "mock-model"}, key="")
    script = f"""wait 300
type {PROMPT_BOX} Add a gain node
enter {PROMPT_BOX}
wait 300
screenshot {winpath(os.path.join(SHOTS, "assistant_unconfigured_en.png"))}
print ZEL_DebugView
click 100 600
wait 100
click 500 600
wait 100
print ZEL_DebugView
type {PROMPT_BOX} Once more with the button
click {SEND}
wait 300
print ZEL_DebugView
click 100 600
wait 100
click 822 704
wait 200
print ZEL_DebugView
"""
    lines = run("assistant_unconfigured", script, lang=None, env={"ZEL_SETTINGS_PATH": path})
    views = view_of(lines)
    if len(views) != 4:
        check("unconfigured: four view states printed", False, lines)
        return
    failed, closed, again, cleared = views
    check("unconfigured: the task fails with the settings hint", failed["taskState"] == 3 and
          failed["answer"] == "AI not configured: set ai.baseUrl and ai.apiKey in settings" and failed["answerError"],
          failed)
    check("unconfigured: the refused submit opens the settings", failed["settingsOpen"] and again["settingsOpen"],
          (failed, again))
    check("unconfigured: a click outside closes the settings", not closed["settingsOpen"], closed)
    check("unconfigured: a click in the answer panel closes it", closed["answer"] == "", closed)
    check("unconfigured: the send button submits", again["taskState"] == 3 and
          again["taskTitle"] == "Once more with the button" and again["answerError"], again)
    check("unconfigured: clear memory resets the task", cleared["taskState"] == 0 and cleared["taskTitle"] == "" and
          cleared["answer"] == "", cleared)


def main():
    mock, port = start_mock()
    try:
        for dialect in ("openai", "anthropic"):
            dialect_run(port, dialect, "en")
        dialect_run(port, "openai", "zh")
        unconfigured_run()
    finally:
        mock.terminate()
        mock.wait()
    print("screenshots in", SHOTS)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
