#!/usr/bin/env python3
"""zelhost mcp end to end under Wine, driven by a loopback MCP client.

Over HTTP: initialize, tools/list, a measuring tool (get_loudness) and the
editing tools that insert the built-in gain, wire it and set it to -6 dB; the
file zelhost writes afterwards must be the input at -6 dB. Then every refusal
with its status and JSON-RPC error, the token given in the URL, 20 clients at
once each with its own session, and no token in the log. Over --stdio: the
same calls through standard input and output."""
import http.client
import json
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

SRC = os.environ["ZEL_SOURCE_DIR"]
BUILD = os.environ["ZEL_BUILD_DIR"]
HOST = os.environ["ZELHOST_EXE"]
BUNDLE = os.path.join(BUILD, "ZELAnalyzer.vst3")
WINE_RUN = os.path.join(SRC, "scripts", "wine-run")
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
sys.path.insert(0, os.path.join(SRC, "tools", "demo"))
import zel_profile  # noqa: E402
from compare_wav import samples  # noqa: E402

GAIN = 10 ** (-6.0 / 20.0)
EDITS = [
    ("insert_plugin", {"query": "gain"}),
    ("connect_nodes", {"from": -1, "to": 0}),
    ("connect_nodes", {"from": 0, "to": -2}),
    ("set_plugin_parameter", {"slot": 0, "id": 0, "text": "-6 dB"}),
]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


class Client:
    def __init__(self, port, token):
        self.port, self.token, self.session, self.next_id = port, token, None, 0

    def raw(self, method="POST", body=b"", headers=None, path="/mcp", auth=True):
        h = {"Host": "127.0.0.1:%d" % self.port, "Content-Type": "application/json",
             "Accept": "application/json, text/event-stream"}
        if auth:
            h["Authorization"] = "Bearer " + self.token
        if self.session:
            h["Mcp-Session-Id"] = self.session
            h["MCP-Protocol-Version"] = "2025-06-18"
        h.update(headers or {})
        h = {k: v for k, v in h.items() if v is not None}
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for k, v in h.items():
            conn.putheader(k, v)
        conn.putheader("Content-Length", str(len(body)))
        conn.endheaders()
        if body:
            conn.send(body)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp.status, dict((k.lower(), v) for k, v in resp.getheaders()), data

    def request(self, method, params=None):
        self.next_id += 1
        msg = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            msg["params"] = params
        status, headers, data = self.raw(body=json.dumps(msg).encode())
        if status != 200:
            raise RuntimeError("%s answered %d: %s" % (method, status, data[:300]))
        if method == "initialize":
            self.session = headers.get("mcp-session-id")
        return json.loads(data)

    def initialize(self, quiet=False):
        answer = self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                             "clientInfo": {"name": "zel-e2e", "version": "1"}})
        status, _, _ = self.raw(body=b'{"jsonrpc":"2.0","method":"notifications/initialized"}')
        if not quiet or status != 202:
            check(status == 202, "notifications/initialized answered 202 (got %d)" % status)
        return answer

    def call(self, name, arguments):
        return self.request("tools/call", {"name": name, "arguments": arguments})["result"]


def run_tools(call):
    """The measuring and editing calls, through any transport."""
    loud = call("get_loudness", {})
    lufs = ((loud.get("structuredContent") or {}).get("loudness") or {}).get("integratedLufs")
    check(not loud.get("isError") and isinstance(lufs, (int, float)) and lufs > -60,
          "get_loudness measured the streamed file (integratedLufs %s)" % lufs)
    for name, args in EDITS:
        result = call(name, args)
        check(not result.get("isError"), "%s %s: %s" % (name, json.dumps(args), result["content"][0]["text"][:120]))
    bad = call("remove_plugin", {"slot": 7})
    check(bad.get("isError") is True, "a failing tool answers isError: " + bad["content"][0]["text"][:80])


def check_output(source, result, what):
    if not os.path.exists(result):
        check(False, what + ": output written")
        return
    ref, out = samples(source), samples(result)
    worst = max(abs(o - r * GAIN) for o, r in zip(out, ref))
    check(len(out) == len(ref) and worst < 1e-4, "%s: output = input at -6 dB, worst deviation %.1e" % (what, worst))


def start_host(args):
    return subprocess.Popen([WINE_RUN, HOST, "mcp", BUNDLE] + args, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)


def http_part(work, source):
    port = random.randint(48000, 49000)
    result = os.path.join(work, "http_out.wav")
    proc = start_host(["--in", source, "--port", str(port), "--out", zel_profile.windows(result)])
    url = token = None
    deadline = time.time() + 120
    while time.time() < deadline and not token:
        line = proc.stdout.readline()
        if not line:
            break
        print("zelhost: " + line.rstrip())
        if line.startswith("MCP endpoint: "):
            url = line.split(": ", 1)[1].strip()
        if line.startswith("Bearer token: "):
            token = line.split(": ", 1)[1].strip()
    if not token or not url:
        proc.kill()
        check(False, "zelhost mcp printed its URL and token: " + proc.stderr.read())
        return
    port = int(url.split(":")[2].split("/")[0])
    check(len(token) == 64, "a 256-bit token (64 hex digits)")
    with open(zel_profile.app_data("mcp.json")) as f:
        access = json.load(f)
    check(access.get("token") == token and access.get("url") == url, "mcp.json holds the URL and token")

    client = Client(port, token)
    # Refusals before initialize (a call before initialize is one of them).
    s0, _, b0 = client.raw(body=b'{"jsonrpc":"2.0","id":1,"method":"tools/list"}')
    check(s0 == 400 and b"Mcp-Session-Id" in b0, "a call before initialize is refused 400: %s" % b0[:100])
    init = client.initialize()
    check(init["result"]["protocolVersion"] == "2025-06-18" and client.session, "initialize agreed on 2025-06-18 and gave a session")
    tools = client.request("tools/list")["result"]["tools"]
    check(len(tools) == 22 and all("inputSchema" in t for t in tools), "tools/list lists 22 tools with inputSchema")
    run_tools(client.call)
    rack = client.request("resources/read", {"uri": "zel://rack"})["result"]["contents"][0]["text"]
    check('"slots"' in rack or "slot" in rack, "zel://rack reads the rack")

    ping = b'{"jsonrpc":"2.0","id":5,"method":"ping"}'
    other = Client(port, "0" * 64)
    other.session = client.session
    table = [
        ("no token", lambda: client.raw(body=ping, auth=False), 401, -32000),
        ("wrong token", lambda: other.raw(body=ping), 401, -32000),
        ("foreign Origin", lambda: client.raw(body=ping, headers={"Origin": "http://evil.example"}), 403, -32000),
        ("foreign Host", lambda: client.raw(body=ping, headers={"Host": "evil.example:%d" % port}), 403, -32000),
        ("body over the limit", lambda: client.raw(body=b" " * (2 * 1024 * 1024)), 413, -32000),
        ("header over the limit", lambda: client.raw(body=ping, headers={"X-Big": "a" * 20000}), 431, -32000),
        ("malformed JSON", lambda: client.raw(body=b'{"jsonrpc":'), 400, -32700),
        ("nested too deep", lambda: client.raw(body=b"[" * 100 + b"]" * 100), 400, -32600),
        ("unknown method", lambda: client.raw(body=b'{"jsonrpc":"2.0","id":1,"method":"nope/nope"}'), 200, -32601),
        ("bad protocol version", lambda: client.raw(body=ping, headers={"MCP-Protocol-Version": "2099-01-01"}), 400, -32000),
        ("missing session", lambda: client.raw(body=ping, headers={"Mcp-Session-Id": None}), 400, -32000),
        ("unknown session", lambda: client.raw(body=ping, headers={"Mcp-Session-Id": "feed"}), 404, -32000),
        ("GET (no server stream)", lambda: client.raw(method="GET"), 405, -32000),
    ]
    for what, send, status, code in table:
        got, _, body = send()
        try:
            got_code = json.loads(body)["error"]["code"]
        except (ValueError, KeyError, TypeError):
            got_code = None
        check(got == status and got_code == code and token.encode() not in body,
              "refused %-24s %d %s (got %d %s)" % (what, status, code, got, got_code))

    s, _, b = client.raw(body=ping, auth=False, path="/mcp?token=" + token)
    check(s == 200 and token.encode() not in b, "the token is accepted in the URL and not echoed")

    results, lock = [], threading.Lock()

    def one_client():
        c = Client(port, token)
        try:
            c.initialize(quiet=True)
            n = len(c.request("tools/list")["result"]["tools"])
            c.request("ping")
            status, _, _ = c.raw(method="DELETE")
            with lock:
                results.append((c.session, n, status))
        except Exception as e:  # noqa: BLE001
            with lock:
                results.append((None, 0, str(e)))

    threads = [threading.Thread(target=one_client) for _ in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    sessions = {r[0] for r in results if r[0]}
    check(len(results) == 20 and len(sessions) == 20 and all(r[1] == 22 and r[2] == 204 for r in results),
          "20 clients at once: 20 sessions, every request answered (%s)" % [r for r in results if r[2] != 204][:3])

    proc.stdin.close()  # the end of input stops it
    try:
        proc.wait(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    print(proc.stdout.read() + proc.stderr.read())
    check(proc.returncode == 0, "zelhost mcp ended cleanly at the end of its input (%s)" % proc.returncode)
    check_output(source, result, "HTTP")
    log = ""
    if os.path.exists(zel_profile.temp("zel_wire.log")):
        log = open(zel_profile.temp("zel_wire.log"), errors="replace").read()
    check("mcp: serving on" in log and token not in log, "the log names the endpoint and never the token")
    check(not os.path.exists(zel_profile.app_data("mcp.json")), "mcp.json is removed when the endpoint stops")


def stdio_part(work, source):
    result = os.path.join(work, "stdio_out.wav")
    proc = start_host(["--in", source, "--stdio", "--out", zel_profile.windows(result)])
    state = {"id": 0}

    def rpc(method, params=None, notify=False):
        msg = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            msg["params"] = params
        if not notify:
            state["id"] += 1
            msg["id"] = state["id"]
        proc.stdin.write(json.dumps(msg) + "\n")
        proc.stdin.flush()
        if notify:
            return None
        line = proc.stdout.readline()
        return json.loads(line)

    init = rpc("initialize", {"protocolVersion": "2025-03-26", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}})
    check(init.get("result", {}).get("protocolVersion") == "2025-03-26", "stdio: initialize agreed on 2025-03-26")
    rpc("notifications/initialized", notify=True)
    check(len(rpc("tools/list")["result"]["tools"]) == 22, "stdio: tools/list lists 22 tools")
    run_tools(lambda name, args: rpc("tools/call", {"name": name, "arguments": args})["result"])
    proc.stdin.close()
    try:
        proc.wait(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
    print(proc.stderr.read())
    check(proc.returncode == 0, "stdio: zelhost mcp ended cleanly at the end of its input")
    check_output(source, result, "stdio")


def main():
    work = tempfile.mkdtemp(prefix="zel_mcp_")
    source = os.path.join(work, "in.wav")
    subprocess.run([sys.executable, os.path.join(SRC, "tools", "demo", "make_signal.py"), source, "3"], check=True)
    http_part(work, source)
    # The HTTP part's graph was kept in the profile's rack file: start afresh.
    if os.path.exists(zel_profile.app_data("rack.json")):
        os.remove(zel_profile.app_data("rack.json"))
    stdio_part(work, source)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
