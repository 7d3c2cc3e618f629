#!/usr/bin/env python3
"""The shipped module: the bundle holds it stripped and small; its debug
information is in a separate file that its .gnu_debuglink section names (with
the file's checksum), and an address of the shipped module resolves to its
function and source line through that file."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

MODULE, DEBUG = os.environ["ZEL_SHIPPED_MODULE"], os.environ["ZEL_MODULE_DEBUG_FILE"]
OBJDUMP, OBJCOPY, ADDR2LINE = os.environ["ZEL_OBJDUMP"], os.environ["ZEL_OBJCOPY"], os.environ["ZEL_ADDR2LINE"]
MAX_BYTES = 3 * 1024 * 1024
failures = []


def check(condition, what, detail=""):
    print(("ok   " if condition else "FAIL ") + what + ("" if condition else ": %s" % (detail,)))
    if not condition:
        failures.append(what)


def tool(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def export_address(module, name):
    """ImageBase + the export's RVA, read from the module's export tables."""
    info = tool(OBJDUMP, "-p", module)
    base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", info, re.M).group(1), 16)
    ordinal_base = int(re.search(r"Export Address Table -- Ordinal Base (\d+)", info).group(1))
    rvas = {int(m.group(1)): int(m.group(2), 16)
            for m in re.finditer(r"^\s*\[\s*\d+\] \+base\[\s*(\d+)\] ([0-9a-fA-F]+) Export RVA", info, re.M)}
    names = {m.group(2): int(m.group(1)) for m in re.finditer(r"^\s*\[\s*(\d+)\] (\w+)$", info, re.M)}
    return base + rvas[names[name] + ordinal_base]


def main():
    size = os.path.getsize(MODULE)
    print("shipped module: %d bytes; debug file: %d bytes" % (size, os.path.getsize(DEBUG)))
    check(size <= MAX_BYTES, "the shipped module is at most 3 MB", size)
    sections = tool(OBJDUMP, "-h", MODULE)
    check(".debug_info" not in sections, "the shipped module carries no debug information")
    check(".debug_info" in tool(OBJDUMP, "-h", DEBUG), "the debug file holds the debug information")

    work = tempfile.mkdtemp(prefix="zel_symbols_")
    try:
        link = os.path.join(work, "debuglink")
        tool(OBJCOPY, "--dump-section", ".gnu_debuglink=" + link, MODULE, os.path.join(work, "copy"))
        data = open(link, "rb").read()
        name = data[:data.index(b"\0")].decode()
        crc = int.from_bytes(data[-4:], "little")
        check(name == os.path.basename(DEBUG), "the module names its debug file", name)
        check(crc == zlib.crc32(open(DEBUG, "rb").read()), "the named debug file is the one built with it")

        address = export_address(MODULE, "GetPluginFactory")
        # Alone, the shipped module knows no source lines; through the debug file it does.
        alone = os.path.join(work, "alone.vst3")
        shutil.copy(MODULE, alone)
        bare = tool(ADDR2LINE, "-f", "-e", alone, hex(address)).split()
        check(len(bare) == 2 and bare[1].startswith("??"), "the shipped module alone has no line table", bare)
        resolved = tool(ADDR2LINE, "-f", "-C", "-e", DEBUG, hex(address)).split()
        check(len(resolved) == 2 and resolved[0] == "GetPluginFactory" and "module_entry.cpp:" in resolved[1],
              "the export's address resolves to its function and line through the debug file", resolved)
        # As a debugger finds it: the debug file beside the module, found through the link.
        shutil.copy(DEBUG, os.path.join(work, name))
        linked = tool(ADDR2LINE, "-f", "-C", "-e", alone, hex(address)).split()
        check(linked == resolved, "the module finds its debug file through .gnu_debuglink", linked)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
