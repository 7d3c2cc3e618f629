#!/usr/bin/env python3
"""The mock language-model server itself: both dialects from one script,
recorded requests, status codes with headers, cut-off bodies and the
control paths, over real sockets with the standard library's client."""
import http.client
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def post(port, path, body, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request("POST", path, body=body, headers=headers or {"Content-Type": "application/json"})
    response = conn.getresponse()
    try:
        data = response.read()
    except http.client.IncompleteRead as e:
        data = e.partial
    conn.close()
    return response.status, dict(response.getheaders()), data


def main():
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "script.json")
        record = os.path.join(tmp, "record.jsonl")
        port_file = os.path.join(tmp, "port")
        with open(script, "w") as f:
            json.dump({"replies": [
                {"text": "hi", "tool_calls": [{"id": "c1", "name": "get_rack", "arguments": "{\"a\":1}"}],
                 "reasoning": "r", "usage": {"prompt_tokens": 3, "completion_tokens": 2, "cached_tokens": 1}},
                {"text": "ab", "tool_calls": [{"id": "t1", "name": "get_rack", "arguments": {"a": 1}}],
                 "reasoning": "r"},
                {"status": 429, "headers": {"Retry-After": "20"}, "json": {"error": {"message": "slow"}}},
                {"text": "cut here please", "cut_after": 10},
            ]}, f)
        server = subprocess.Popen([sys.executable, os.path.join(HERE, "mock_llm.py"), "--script", script,
                                   "--record", record, "--port-file", port_file], stdout=subprocess.PIPE)
        try:
            for _ in range(100):
                if os.path.exists(port_file) and open(port_file).read():
                    break
                time.sleep(0.05)
            port = int(open(port_file).read())
            status, _, body = post(port, "/v1/chat/completions", b'{"model":"m"}',
                                   {"Content-Type": "application/json", "Authorization": "Bearer k"})
            answer = json.loads(body)
            message = answer["choices"][0]["message"]
            check(status == 200 and message["content"] == "hi", "chat answer text")
            check(message["reasoning_content"] == "r", "chat answer reasoning")
            check(message["tool_calls"][0]["function"] == {"name": "get_rack", "arguments": "{\"a\":1}"},
                  "chat tool call with string arguments")
            check(answer["choices"][0]["finish_reason"] == "tool_calls", "chat finish reason")
            check(answer["usage"]["prompt_tokens_details"]["cached_tokens"] == 1, "chat usage")

            status, _, body = post(port, "/v1/messages", b"{}")
            answer = json.loads(body)
            check([b["type"] for b in answer["content"]] == ["thinking", "text", "tool_use"], "messages blocks")
            check(answer["content"][2]["input"] == {"a": 1} and answer["stop_reason"] == "tool_use",
                  "messages tool use")

            status, headers, body = post(port, "/v1/chat/completions", b"{}")
            check(status == 429 and headers.get("Retry-After") == "20", "status with headers")
            check(json.loads(body) == {"error": {"message": "slow"}}, "error body")

            status, headers, body = post(port, "/v1/chat/completions", b"{}")
            check(int(headers["Content-Length"]) > 10 and len(body) == 10, "cut-off body")

            status, _, body = post(port, "/v1/chat/completions", b"{}")
            check(status == 500 and b"no scripted reply left" in body, "script used up")

            status, _, body = post(port, "/_mock/requests", b"")
            requests = json.loads(body)["requests"]
            check(len(requests) == 5, "five requests recorded")
            first = requests[0]
            check(first["method"] == "POST" and first["path"] == "/v1/chat/completions", "method and path")
            check(["Authorization", "Bearer k"] in first["headers"] and first["body"] == '{"model":"m"}',
                  "headers and body recorded")
            check(len(open(record).read().splitlines()) == 5, "record file")

            post(port, "/_mock/script", json.dumps([{"json": {"x": 1}}]).encode())
            status, _, body = post(port, "/any", b"")
            check(json.loads(body) == {"x": 1}, "script replaced at run time")
            status, _, body = post(port, "/_mock/requests", b"")
            check(len(json.loads(body)["requests"]) == 1, "record cleared by a new script")

            # Messages histories: tool results answer their calls at once, in
            # one user message, before any text.
            calls = {"role": "assistant", "content": [
                {"type": "tool_use", "id": i, "name": "get_rack", "input": {}} for i in ("a", "b", "c")]}
            def results(*ids):
                return [{"type": "tool_result", "tool_use_id": i, "content": "{}"} for i in ids]
            text = {"type": "text", "text": "go on"}
            histories = [
                ("one message with all three", [{"role": "user", "content": results("a", "b", "c")}], 200),
                ("results then text", [{"role": "user", "content": results("a", "b", "c") + [text]}], 200),
                ("one message per result", [{"role": "user", "content": results(x)} for x in "abc"], 400),
                ("a result missing", [{"role": "user", "content": results("a", "b")}], 400),
                ("text before a result", [{"role": "user", "content": results("a") + [text] + results("b", "c")}],
                 400),
                ("no results at all", [{"role": "user", "content": "hi"}], 400),
            ]
            for name, tail, expected in histories:
                post(port, "/_mock/script", json.dumps([{"text": "ok"}]).encode())
                history = [{"role": "user", "content": "mix"}, calls] + tail
                status, _, body = post(port, "/v1/messages", json.dumps({"messages": history}).encode())
                check(status == expected, "messages history: " + name)
                if expected == 400:
                    check(b"invalid_request_error" in body, "refusal type: " + name)
            post(port, "/_mock/script", json.dumps([{"text": "ok"}]).encode())
            split = [{"role": "user", "content": "mix"}, calls] + [{"role": "user", "content": results(x)} for x in "abc"]
            status, _, body = post(port, "/v1/chat/completions", json.dumps({"messages": split}).encode())
            check(status == 200, "chat completions requests are not checked as Messages")
        finally:
            server.terminate()
            server.wait(10)
    run = subprocess.run([sys.executable, os.path.join(HERE, "mock_llm.py"), "--run", sys.executable, "-c",
                          "import os,sys; sys.exit(7 if os.environ['ZEL_MOCK_LLM_URL'].startswith('http://127.0.0.1:') else 1)"],
                         capture_output=True, timeout=30)
    check(run.returncode == 7, "--run passes the URL and the command's status")
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
