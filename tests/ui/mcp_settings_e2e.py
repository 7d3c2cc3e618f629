#!/usr/bin/env python3
"""The settings panel's MCP switch, in English and Chinese: with the asked
port taken, switching on serves on the next free port, the panel shows the
port in use, the address and the copy button (screenshots under shots/), the
settings file keeps the switch and the port, and while the editor is open a
loopback client reaches the tools with the token from mcp.json."""
import glob
import http.client
import json
import os
import random
import socket
import sys
import threading
import time

from e2e_support import SHOTS, check, finish, printed, read_png, run, crop, lit
sys.path.insert(0, os.path.join(os.environ["ZEL_SOURCE_DIR"], "tests", "support"))
import zel_profile  # noqa: E402

OPEN_SETTINGS = "click 1158 22\nwait 100\n"
PORT_FIELD, SWITCH = (722, 623), (345, 624)


def post(port, token, body, session=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"Content-Type": "application/json", "Authorization": "Bearer " + token}
    if session:
        headers["Mcp-Session-Id"] = session
    conn.request("POST", "/mcp", body=json.dumps(body), headers=headers)
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp.status, resp.getheader("Mcp-Session-Id"), json.loads(data) if data else None


def access_files():
    """mcp.json in the editor run's own APPDATA folder (zelhost editor makes one under TEMP)."""
    return glob.glob(zel_profile.temp("zelhost_editor_*", "ZELAnalyzer", "mcp.json"))


def reach(port_expected, seen):
    """While the editor is open: mcp.json names the port in use; the tools answer there."""
    deadline = time.time() + 60
    while time.time() < deadline and not access_files():
        time.sleep(0.1)
    if not access_files():
        return
    path = access_files()[0]
    time.sleep(0.1)
    access = json.load(open(path))
    seen["url"] = access["url"]
    port = int(access["url"].split(":")[2].split("/")[0])
    status, session, _ = post(port, access["token"], {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                                                      "params": {"protocolVersion": "2025-06-18", "capabilities": {}}})
    _, _, rack = post(port, access["token"], {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                                              "params": {"name": "get_rack", "arguments": {}}}, session)
    seen["ok"] = status == 200 and port == port_expected and rack and rack["result"]["isError"] is False


for lang in ("en", "zh"):
    port = random.randint(49200, 49800)
    taken = socket.socket()
    taken.bind(("127.0.0.1", port))
    taken.listen(1)
    seen = {}
    watcher = threading.Thread(target=reach, args=(port + 1, seen))
    watcher.start()
    name = "mcp_settings_" + lang
    lines = run(name, OPEN_SETTINGS + "type %d %d %d\n" % (PORT_FIELD + (port,)) + "click %d %d\n" % SWITCH +
                "wait 3000\nprint ZEL_DebugView\n", lang=lang)
    watcher.join()
    taken.close()
    view = printed(lines, "ZEL_DebugView")[-1]
    check(lang + ": the switch is on in the panel", view.get("mcpSwitch") is True, view)
    check(lang + ": next free port %d served while %d is taken" % (port + 1, port), seen.get("ok") is True, seen)
    settings = "".join(open(p, encoding="utf-8").read() for p in glob.glob(zel_profile.temp("zelhost_editor_*.settings")))
    check(lang + ": the settings file keeps the switch and the port",
          "mcp.enabled=1" in settings and "mcp.port=%d" % port in settings, settings)
    check(lang + ": mcp.json is removed when the module unloads", not access_files())
    image = read_png(os.path.join(SHOTS, name + ".png"))
    # The address line and the copy button are drawn only while serving.
    check(lang + ": the address and copy button are drawn", lit(crop(image, 332, 646, 636, 668), (30, 29, 26)) > 150)
    for p in glob.glob(zel_profile.temp("zelhost_editor_*.settings")):
        os.remove(p)
finish("MCP settings panel")
