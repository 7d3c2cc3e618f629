#!/usr/bin/env python3
"""A stand-in for a test executable, for the runner's self-test. The first
argument says how it behaves; with --gtest_output=xml:PATH it writes a report
in GoogleTest's form (when its behaviour includes one)."""
import os
import sys

CASES = {
    "pass": [("Suite", "A", "ok"), ("Suite", "B", "ok")],
    "fail": [("Suite", "A", "ok"), ("Suite", "B", "fail")],
    "allskip": [("Suite", "A", "skip"), ("Suite", "B", "skip")],
    "empty": [],
    "crash_after": [("Suite", "A", "ok"), ("Suite", "B", "ok")],
    "noreport": None,
    # Runs one of its two cases, as a GoogleTest filter left in the environment would make it.
    "filtered": [("Suite", "A", "ok")],
}
LISTED = {"filtered": [("Suite", "A"), ("Suite", "B")]}


def report(path, cases):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<testsuites tests="%d" failures="%d" disabled="0" errors="0" name="AllTests">'
             % (len(cases), sum(c[2] == "fail" for c in cases))]
    for suite, name, outcome in cases:
        attrs = 'name="%s" status="run" result="%s" classname="%s"' % (
            name, "skipped" if outcome == "skip" else "completed", suite)
        if outcome == "ok":
            lines.append("  <testcase %s />" % attrs)
        elif outcome == "skip":
            lines.append('  <testcase %s><skipped message="fake.cpp:12&#x0A;no device here"/></testcase>' % attrs)
        else:
            lines.append('  <testcase %s><failure message="fake.cpp:9 wrong"/></testcase>' % attrs)
    lines.append("</testsuites>")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    mode = sys.argv[1]
    out = next((a[len("--gtest_output=xml:"):] for a in sys.argv[2:] if a.startswith("--gtest_output=xml:")), None)
    if "--gtest_list_tests" in sys.argv:
        listed = LISTED.get(mode) or [(c[0], c[1]) for c in CASES.get(mode) or []]
        for suite in dict.fromkeys(c[0] for c in listed):
            print(suite + ".")
            print("".join("  %s\n" % c[1] for c in listed if c[0] == suite), end="")
        return 0
    if mode == "script_ok":
        return 0
    if mode == "script_skip":
        return 77
    if CASES[mode] is not None and out:
        report(out, CASES[mode])
    if mode == "crash_after":
        sys.stdout.flush()
        os.abort()
    return 1 if mode == "fail" else 0


if __name__ == "__main__":
    sys.exit(main())
