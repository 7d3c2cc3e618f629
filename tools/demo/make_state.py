#!/usr/bin/env python3
"""Writes a state blob for zelhost --state-in from a template in which module
paths are given relative to the fixture folder as @FIXTURE_DIR@ (a saved
state names its modules by absolute path).

make_state.py TEMPLATE OUT FIXTURE_DIR"""
import json
import sys


def main():
    template, out, fixture_dir = sys.argv[1:4]
    text = open(template).read().replace("@FIXTURE_DIR@", json.dumps(fixture_dir.rstrip("/"))[1:-1])
    json.loads(text)  # refuse to write a broken state
    open(out, "w").write(text)


if __name__ == "__main__":
    main()
