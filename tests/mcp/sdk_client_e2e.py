#!/usr/bin/env python3
"""Runs the official MCP TypeScript SDK client (tests/mcp/node, installed by
scripts/setup from its lock file) against zelhost mcp under Wine. Skipped (77)
when Node or the installed packages are missing."""
import os
import shutil
import subprocess
import sys
import tempfile

SRC = os.environ["ZEL_SOURCE_DIR"]
NODE_DIR = os.path.join(SRC, "tests", "mcp", "node")
if not shutil.which("node") or not os.path.isdir(os.path.join(NODE_DIR, "node_modules", "@modelcontextprotocol", "sdk")):
    print("skipped: Node or tests/mcp/node/node_modules is missing (scripts/setup installs them)")
    sys.exit(77)
work = tempfile.mkdtemp(prefix="zel_mcp_sdk_")
source = os.path.join(work, "in.wav")
subprocess.run([sys.executable, os.path.join(SRC, "tools", "demo", "make_signal.py"), source, "2"], check=True)
run = subprocess.run(["node", os.path.join(NODE_DIR, "sdk_client_e2e.mjs"), os.path.join(SRC, "scripts", "wine-run"),
                      os.environ["ZELHOST_EXE"], os.path.join(os.environ["ZEL_BUILD_DIR"], "ZELAnalyzer.vst3"),
                      source, work], cwd=NODE_DIR, timeout=280)
sys.exit(run.returncode)
