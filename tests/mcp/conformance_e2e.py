#!/usr/bin/env python3
"""The official MCP conformance suite (@modelcontextprotocol/conformance,
installed by scripts/setup into tests/mcp/node) against zelhost mcp under
Wine, the token in the URL since the suite sets no headers. The server
scenarios that apply to this server run; the others need the suite's own
fixtures (test:// resources, prompts, sampling, elicitation, server streams,
image and audio content) that a ZELAnalyzer instance does not have.
Skipped (77) when Node or the installed packages are missing."""
import os
import shutil
import subprocess
import sys
import tempfile

SRC = os.environ["ZEL_SOURCE_DIR"]
NODE_DIR = os.path.join(SRC, "tests", "mcp", "node")
SUITE = os.path.join(NODE_DIR, "node_modules", ".bin", "conformance")
SCENARIOS = ["server-initialize", "ping", "tools-list", "logging-set-level", "resources-list"]

if not shutil.which("node") or not os.path.exists(SUITE):
    print("skipped: Node or tests/mcp/node/node_modules is missing (scripts/setup installs them)")
    sys.exit(77)
work = tempfile.mkdtemp(prefix="zel_mcp_conformance_")
source = os.path.join(work, "in.wav")
subprocess.run([sys.executable, os.path.join(SRC, "tools", "demo", "make_signal.py"), source, "2"], check=True)
host = subprocess.Popen([os.path.join(SRC, "scripts", "wine-run"), os.environ["ZELHOST_EXE"], "mcp",
                         os.path.join(os.environ["ZEL_BUILD_DIR"], "ZELAnalyzer.vst3"), "--in", source, "--port", "48400"],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
url = token = None
for line in host.stdout:
    if line.startswith("MCP endpoint: "):
        url = line.split(": ", 1)[1].strip()
    if line.startswith("Bearer token: "):
        token = line.split(": ", 1)[1].strip()
        break
failed = []
if not token:
    failed.append("zelhost mcp did not start")
for scenario in SCENARIOS if token else []:
    run = subprocess.run([SUITE, "server", "--url", url + "?token=" + token, "--scenario", scenario],
                         cwd=work, capture_output=True, text=True, timeout=120)
    text = run.stdout.replace(token, "TOKEN") + run.stderr.replace(token, "TOKEN")
    passed = run.returncode == 0 and " 0 failed" in text
    print(("ok   " if passed else "FAIL ") + scenario)
    if not passed:
        print(text)
        failed.append(scenario)
host.stdin.close()
host.wait(timeout=120)
print("%d of %d scenarios failed" % (len(failed), len(SCENARIOS)))
sys.exit(1 if failed else 0)
