#!/usr/bin/env python3
"""A stand-in language-model service on 127.0.0.1 for tests and the demo.

It answers chat-completions requests (any path not ending in /messages) and
Messages requests (a path ending in /messages) from a script of replies, one
reply per request in order, and records every request it receives.

Command line
  mock_llm.py [--port N] [--port-file FILE] [--script FILE] [--record FILE]
              [--run COMMAND ARG...]
    --port N        port to listen on; 0 (the default) takes a free one
    --port-file F   write the port number to F once listening
    --script F      initial script (JSON, format below); default: no replies
    --record F      append every recorded request to F, one JSON object a line
    --run CMD ...   run CMD with ZEL_MOCK_LLM_URL=http://127.0.0.1:PORT in its
                    environment, stop the server when it ends and exit with
                    its status (everything after --run belongs to CMD)
  Without --run the server runs until interrupted. It prints
  "mock_llm listening on http://127.0.0.1:PORT" once ready.

Script: a JSON array of replies, or {"replies": [...]}. When the replies are
used up, a request gets status 500 {"error":{"message":"mock_llm: no scripted
reply left"}}. A reply is an object; every member is optional:
  "status": 200            HTTP status
  "headers": {"N": "V"}    extra response headers (or a list of [name, value])
  Body, the first that is given:
  "body": "raw text"       sent exactly
  "json": value            sent as JSON text
  "body_bytes": N          N bytes of "x"
  "text", "tool_calls", "reasoning", "finish_reason", "usage":
                           a well-formed answer in the request's dialect
                           ("dialect": "openai" or "anthropic" forces one):
      text          the assistant's text
      tool_calls    [{"id": "call_1", "name": "get_rack", "arguments": {...} or "json text"}]
      reasoning     reasoning text (chat completions: reasoning_content;
                    Messages: a thinking block with signature "mock-signature")
      finish_reason default "stop"/"tool_calls" (Messages "end_turn"/"tool_use")
      usage         {"prompt_tokens": 10, "completion_tokens": 5, "cached_tokens": 2}
  With none of these the body is a chat answer with empty text.
  "content_type": "application/json"
  "delay": seconds         wait before answering (a slow service)
  "cut_after": N           announce the whole body's length but send only its
                           first N bytes, then close (a cut-off answer)
  "never_answer": true     record the request, then send nothing and hold the
                           connection until the client gives up
  "close_without_answer": true   close the connection at once

Messages requests are checked the way the Messages service checks them
before any scripted reply is used: every tool_use block of an assistant turn
needs its tool_result block in the very next message, a user message whose
tool_result blocks come before any other content. A request that breaks this
gets status 400 with an invalid_request_error (and uses up no reply).

Control requests (POST; not recorded, not answered from the script):
  /_mock/script     body = a script: replaces the script and clears the record
  /_mock/requests   answers {"requests": [...]}, every recorded request so far
Recorded request: {"method", "path", "headers": [[name, value], ...] in the
order received, "body": text}.
"""
import json
import os
import socketserver
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self, record_file=None):
        self.lock = threading.Lock()
        self.replies = []
        self.requests = []
        self.record_file = record_file
        self.stopping = threading.Event()

    def set_script(self, script):
        replies = script.get("replies", []) if isinstance(script, dict) else script
        with self.lock:
            self.replies = list(replies)
            self.requests = []

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)
            if self.record_file:
                with open(self.record_file, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def next_reply(self):
        with self.lock:
            return self.replies.pop(0) if self.replies else None


def completions_answer(reply):
    message = {"role": "assistant", "content": reply.get("text", "")}
    if "reasoning" in reply:
        message["reasoning_content"] = reply["reasoning"]
    calls = reply.get("tool_calls") or []
    if calls:
        message["tool_calls"] = [{
            "id": c.get("id", "call_%d" % i), "type": "function",
            "function": {"name": c.get("name", ""), "arguments": c.get("arguments", {})},
        } for i, c in enumerate(calls)]
    usage = reply.get("usage", {})
    body = {
        "id": "mock-1", "object": "chat.completion", "model": "mock",
        "choices": [{"index": 0, "message": message,
                     "finish_reason": reply.get("finish_reason", "tool_calls" if calls else "stop")}],
        "usage": {"prompt_tokens": usage.get("prompt_tokens", 0),
                  "completion_tokens": usage.get("completion_tokens", 0),
                  "prompt_tokens_details": {"cached_tokens": usage.get("cached_tokens", 0)}},
    }
    return json.dumps(body, ensure_ascii=False)


def messages_answer(reply):
    blocks = []
    if "reasoning" in reply:
        blocks.append({"type": "thinking", "thinking": reply["reasoning"], "signature": "mock-signature"})
    if reply.get("text"):
        blocks.append({"type": "text", "text": reply["text"]})
    calls = reply.get("tool_calls") or []
    for i, c in enumerate(calls):
        arguments = c.get("arguments", {})
        if isinstance(arguments, str):
            arguments = json.loads(arguments)
        blocks.append({"type": "tool_use", "id": c.get("id", "toolu_%d" % i), "name": c.get("name", ""),
                       "input": arguments})
    usage = reply.get("usage", {})
    body = {
        "id": "msg_mock", "type": "message", "role": "assistant", "model": "mock", "content": blocks,
        "stop_reason": reply.get("finish_reason", "tool_use" if calls else "end_turn"),
        "usage": {"input_tokens": usage.get("prompt_tokens", 0), "output_tokens": usage.get("completion_tokens", 0)},
    }
    return json.dumps(body, ensure_ascii=False)


def tool_result_refusal(body):
    """The Messages service's refusal of a history whose tool results do not
    follow their tool calls at once, in one user message; None when well-formed."""
    try:
        messages = json.loads(body).get("messages", [])
    except (ValueError, AttributeError):
        return None
    for i, message in enumerate(messages):
        content = message.get("content") if isinstance(message, dict) else None
        if not isinstance(content, list):
            continue
        if message.get("role") == "user":
            kinds = [b.get("type") for b in content if isinstance(b, dict)]
            first_other = next((k for k, kind in enumerate(kinds) if kind != "tool_result"), len(kinds))
            if "tool_result" in kinds[first_other:]:
                return "messages.%d: tool_result blocks must come before any other content in a user message" % i
            continue
        ids = [b.get("id") for b in content if isinstance(b, dict) and b.get("type") == "tool_use"]
        if not ids:
            continue
        following = messages[i + 1] if i + 1 < len(messages) else None
        answered = set()
        if isinstance(following, dict) and following.get("role") == "user" and isinstance(following.get("content"), list):
            answered = {b.get("tool_use_id") for b in following["content"]
                        if isinstance(b, dict) and b.get("type") == "tool_result"}
        missing = [x for x in ids if x not in answered]
        if missing:
            return ("messages.%d: `tool_use` ids were found without `tool_result` blocks immediately after: %s. "
                    "Each `tool_use` block must have a corresponding `tool_result` block in the next message."
                    % (i + 1, ", ".join(str(x) for x in missing)))
    return None


def reply_body(reply, path):
    if "body" in reply:
        return reply["body"].encode("utf-8")
    if "json" in reply:
        return json.dumps(reply["json"], ensure_ascii=False).encode("utf-8")
    if "body_bytes" in reply:
        return b"x" * int(reply["body_bytes"])
    dialect = reply.get("dialect") or ("anthropic" if path.rstrip("/").endswith("/messages") else "openai")
    text = messages_answer(reply) if dialect == "anthropic" else completions_answer(reply)
    return text.encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "mock_llm/1"

    def log_message(self, fmt, *args):
        pass

    def send_body(self, status, body, content_type="application/json", headers=(), cut_after=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        for name, value in headers:
            self.send_header(name, str(value))
        self.end_headers()
        self.wfile.write(body if cut_after is None else body[:cut_after])
        self.wfile.flush()
        self.close_connection = True

    def handle_any(self):
        state = self.server.state
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        path = self.path
        if path.startswith("/_mock/"):
            if path == "/_mock/script":
                state.set_script(json.loads(body.decode("utf-8") or "[]"))
                answer = {"ok": True}
            elif path == "/_mock/requests":
                with state.lock:
                    answer = {"requests": list(state.requests)}
            else:
                self.send_body(404, b'{"error":{"message":"mock_llm: unknown control path"}}')
                return
            self.send_body(200, json.dumps(answer, ensure_ascii=False).encode("utf-8"))
            return
        state.record({"method": self.command, "path": path, "headers": [[k, v] for k, v in self.headers.items()],
                      "body": body.decode("utf-8", errors="replace")})
        if path.rstrip("/").endswith("/messages"):
            refusal = tool_result_refusal(body.decode("utf-8", errors="replace"))
            if refusal:
                self.send_body(400, json.dumps({"type": "error", "error": {
                    "type": "invalid_request_error", "message": refusal}}).encode("utf-8"))
                return
        reply = state.next_reply()
        if reply is None:
            self.send_body(500, b'{"error":{"message":"mock_llm: no scripted reply left"}}')
            return
        if reply.get("delay"):
            state.stopping.wait(float(reply["delay"]))
        if reply.get("never_answer"):
            state.stopping.wait(120)
            self.close_connection = True
            return
        if reply.get("close_without_answer"):
            self.close_connection = True
            return
        headers = reply.get("headers", {})
        headers = headers.items() if isinstance(headers, dict) else [tuple(h) for h in headers]
        self.send_body(int(reply.get("status", 200)), reply_body(reply, path),
                       reply.get("content_type", "application/json"), headers, reply.get("cut_after"))

    do_POST = handle_any
    do_GET = handle_any
    do_PUT = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv):
    port, port_file, script, record, run = 0, None, None, None, None
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--run":
            run = argv[i + 1:]
            break
        if a in ("--port", "--port-file", "--script", "--record") and i + 1 < len(argv):
            value = argv[i + 1]
            if a == "--port":
                port = int(value)
            elif a == "--port-file":
                port_file = value
            elif a == "--script":
                script = value
            else:
                record = value
            i += 2
            continue
        print(__doc__)
        return 2
    state = State(record)
    if script:
        with open(script, encoding="utf-8") as f:
            state.set_script(json.load(f))
    server = Server(("127.0.0.1", port), Handler)
    server.state = state
    port = server.server_address[1]
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    url = "http://127.0.0.1:%d" % port
    if port_file:
        with open(port_file, "w") as f:
            f.write(str(port))
    print("mock_llm listening on " + url, flush=True)
    status = 0
    try:
        if run:
            env = dict(os.environ, ZEL_MOCK_LLM_URL=url)
            status = subprocess.call(run, env=env)
        else:
            while True:
                time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        state.stopping.set()
        server.shutdown()
        server.server_close()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
