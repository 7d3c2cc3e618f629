#!/usr/bin/env python3
"""Adds up the test results of the builds into one closing line.

Every CTest entry that wrote a GoogleTest XML report counts as its test cases;
any other entry (an end-to-end command) counts as one test. A CTest entry that
failed although its report shows no failing case (a crash after the last case,
a time-out) counts as one more failure."""
import os
import sys
import xml.etree.ElementTree as ET


def count_build(build):
    passed = failed = 0
    results = os.path.join(build, "test-results")
    ctest_xml = os.path.join(results, "ctest.xml")
    if not os.path.exists(ctest_xml):
        print(f"{build}: no test results", file=sys.stderr)
        return 0, 1
    for case in ET.parse(ctest_xml).getroot().iter("testcase"):
        name = case.get("name")
        ok = case.get("status") in ("run", "pass", "passed", None) and case.find("failure") is None
        if case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
            ok = False
        report = os.path.join(results, f"{name}.xml")
        if os.path.exists(report):
            root = ET.parse(report).getroot()
            total = int(root.get("tests", 0)) - int(root.get("disabled", 0))
            fails = int(root.get("failures", 0)) + int(root.get("errors", 0))
            skipped = sum(1 for c in root.iter("testcase") if c.find("skipped") is not None)
            passed += total - fails - skipped
            failed += fails
            if not ok and fails == 0:
                failed += 1
                print(f"FAILED (process): {name}", file=sys.stderr)
        elif ok:
            passed += 1
        else:
            failed += 1
            print(f"FAILED: {name}", file=sys.stderr)
    return passed, failed


def main():
    args = sys.argv[1:]
    fuzz = None
    if "--fuzz" in args:
        i = args.index("--fuzz")
        fuzz = args[i + 1]
        del args[i:i + 2]
    passed = failed = 0
    for build in args:
        p, f = count_build(build)
        passed += p
        failed += f
    if fuzz is not None:
        if os.path.exists(fuzz) and "fuzz: ok" in open(fuzz, errors="replace").read():
            passed += 1
        else:
            failed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
