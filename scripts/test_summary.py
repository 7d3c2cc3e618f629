#!/usr/bin/env python3
"""Adds up the test results of the builds into one closing line.

Usage: test_summary.py BUILD_DIR... [--fuzz FILE] [--skipped-build NAME]...
                       [--ctest-failed BUILD_DIR]...

What each build expects comes from CMake: zel_test and zel_script_test write
BUILD_DIR/test-manifest.txt at configure time ("gtest NAME" or "script NAME"
per line). A build passes only when every manifest entry ran in this run:

- a GoogleTest executable counts as its cases, read from the report it wrote
  (BUILD_DIR/test-results/NAME.xml); it fails when it ran without writing a
  report, when its report is older than this run, when it has no case at all,
  and when CTest saw it fail although none of its cases did (a crash or an
  exit code after the last case, a time-out);
- a command counts as one test (as its cases when it left a GoogleTest report
  NAME.xml, e.g. a command that runs a test executable against a server);
  it is skipped only through its SKIP_RETURN_CODE;
- an entry CTest did not run (not built, not found), and a test CTest knows
  that is not in the manifest, are failures; so is a build without a manifest
  or with an empty one, and a build that was skipped (--skipped-build);
- a build whose CTest run failed (--ctest-failed) fails even when its results
  show no failure.

Skipped and disabled cases are listed by executable. Every line goes to
standard output; the last one is "N passed, N failed" or
"N passed, N failed, N skipped". The exit status is 1 on any failure."""
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

MANIFEST = "test-manifest.txt"
RESULTS = "test-results"
START_MARK = ".run-start"  # written by scripts/test when it clears the results


class Tally:
    def __init__(self):
        self.passed = self.failed = self.skipped = 0
        self.failures = []  # lines
        self.skips = []     # lines

    def fail(self, where, what):
        self.failed += 1
        self.failures.append(f"FAILED {where}: {what}")

    def skip(self, where, what):
        self.skipped += 1
        self.skips.append(f"skipped {where}: {what}")


def read_manifest(build):
    path = os.path.join(build, MANIFEST)
    if not os.path.exists(path):
        return None
    entries = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2 and parts[0] in ("gtest", "script"):
                entries[parts[1]] = parts[0]
    return entries


def ctest_tests(build):
    """The tests CTest knows in the build (name -> its JSON entry), or None when it cannot say."""
    try:
        run = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True,
                             timeout=120)
        return {t["name"]: t for t in json.loads(run.stdout).get("tests", [])}
    except (OSError, ValueError, subprocess.SubprocessError):
        return None


def list_command(test):
    """The command that lists a GoogleTest executable's cases (its test command
    with --gtest_list_tests in place of the report option), and its environment."""
    command = test.get("command") or []
    at = next((i for i, arg in enumerate(command) if arg.startswith("--gtest_output=")), None)
    if at is None:
        return None, None, None
    env = {k: v for k, v in os.environ.items() if not k.startswith("GTEST_")}
    cwd = None
    for prop in test.get("properties", []):
        if prop.get("name") == "ENVIRONMENT":
            env.update(item.split("=", 1) for item in prop.get("value", []) if "=" in item)
        elif prop.get("name") == "WORKING_DIRECTORY":
            cwd = prop.get("value")
    return command[:at] + ["--gtest_list_tests"], env, cwd


def listed_cases(test):
    """The case names the executable holds ("Suite.Name"), disabled ones left
    out, or None when it could not list them."""
    command, env, cwd = list_command(test)
    if command is None:
        return None
    try:
        run = subprocess.run(command, capture_output=True, text=True, timeout=180, env=env, cwd=cwd)
    except (OSError, subprocess.SubprocessError):
        return None
    if run.returncode != 0:
        return None
    cases, suite = set(), None
    for line in run.stdout.splitlines():
        text = line.split("#", 1)[0].rstrip()
        if not text.strip():
            continue
        if not line.startswith(" "):
            suite = text.strip()
        elif suite is not None:
            name = text.strip()
            if not suite.startswith("DISABLED_") and not name.startswith("DISABLED_"):
                cases.add(suite + name)
    return cases


def listed_in_parallel(tests):
    """listed_cases for each named test, a few at a time: name -> cases or None."""
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(max_workers=4) as pool:
        return dict(zip(tests, pool.map(listed_cases, tests.values())))


def junit_cases(path):
    """CTest's JUnit file: name -> (status, skip message or None, failed)."""
    cases = {}
    for case in ET.parse(path).getroot().iter("testcase"):
        skipped = case.find("skipped")
        cases[case.get("name")] = (case.get("status"), skipped.get("message", "") if skipped is not None else None,
                                   case.find("failure") is not None or case.find("error") is not None)
    return cases


def count_report(tally, where, report, expected=None):
    """Adds the cases of one GoogleTest report; returns (cases, failing cases).
    With `expected` (the cases the executable lists), a listed case missing from
    the report fails: a filter or shard must never make cases vanish quietly."""
    root = ET.parse(report).getroot()
    cases = failing = 0
    seen = set()
    for case in root.iter("testcase"):
        cases += 1
        name = f"{case.get('classname')}.{case.get('name')}"
        seen.add(name)
        skipped = case.find("skipped")
        if case.find("failure") is not None or case.find("error") is not None:
            failing += 1
            tally.fail(where, name)
        elif skipped is not None or case.get("result") == "skipped":
            message = (skipped.get("message", "") if skipped is not None else "").strip()
            # GoogleTest's message starts with the file and line of the skip.
            message = message.split("\n", 1)[-1].strip() if "\n" in message else message
            tally.skip(where, name + (f" ({message})" if message else ""))
        elif case.get("status") == "notrun" or case.get("result") == "suppressed":
            tally.skip(where, name + " (disabled)")
        else:
            tally.passed += 1
    if expected is not None:
        missing = sorted(expected - seen)
        if missing:
            failing += 1
            tally.fail(where, "%d listed case(s) missing from its report, e.g. %s" % (len(missing), missing[0]))
    return cases, failing


def count_build(tally, build, label):
    manifest = read_manifest(build)
    if manifest is None:
        tally.fail(label, f"no {MANIFEST}: the build was not configured by this project's CMake")
        return
    if not manifest:
        tally.fail(label, "the build registered no tests")
        return
    results = os.path.join(build, RESULTS)
    junit = os.path.join(results, "ctest.xml")
    if not os.path.exists(junit):
        tally.fail(label, "no test results (CTest did not run)")
        return
    try:
        ran = junit_cases(junit)
    except ET.ParseError as e:
        tally.fail(label, f"unreadable {junit}: {e}")
        return
    tests = ctest_tests(build)
    if tests is None:
        tally.fail(label, "CTest could not list the registered tests")
        tests = {}
    registered = list(tests)
    listed = listed_in_parallel({name: tests[name] for name, kind in manifest.items()
                                 if kind == "gtest" and name in tests and name in ran})
    start_mark = os.path.join(results, START_MARK)
    since = os.path.getmtime(start_mark) if os.path.exists(start_mark) else None

    for name in sorted(set(registered) | set(ran)):
        if name not in manifest:
            tally.fail(f"{label} {name}", "a CTest entry not added through zel_test or zel_script_test")
    for name in sorted(set(manifest) - set(registered)):
        tally.fail(f"{label} {name}", "in the manifest but unknown to CTest (stale configuration)")

    for name, kind in sorted(manifest.items()):
        where = f"{label} {name}"
        if name not in ran:
            if name in registered:
                tally.fail(where, "registered but did not run")
            continue
        status, skip_message, ctest_failed = ran[name]
        not_run = status in ("notrun", "disabled")
        report = os.path.join(results, f"{name}.xml")
        if kind == "script" and not os.path.exists(report):
            if not_run and (skip_message or "").startswith("SKIP_RETURN_CODE"):
                tally.skip(where, "the command reported a skip")
            elif not_run:
                tally.fail(where, f"did not run ({skip_message or status})")
            elif ctest_failed or status not in ("run", "pass", "passed"):
                tally.fail(where, "failed")
            else:
                tally.passed += 1
            continue
        # A GoogleTest executable, or a command that runs one and keeps its report.
        if not_run:
            tally.fail(where, f"did not run ({skip_message or status})")
            continue
        process_ok = status in ("run", "pass", "passed") and not ctest_failed
        if not os.path.exists(report):
            tally.fail(where, "ran but wrote no report" if process_ok else
                       "stopped without writing its report (crash, exit or time-out)")
            continue
        if since is not None and os.path.getmtime(report) < since:
            tally.fail(where, "its report is older than this run")
            continue
        try:
            expected = listed.get(name)
            if kind == "gtest" and expected is None:
                tally.fail(where, "its cases could not be listed (--gtest_list_tests failed)")
            cases, failing = count_report(tally, where, report, expected)
        except ET.ParseError as e:
            tally.fail(where, f"unreadable report: {e}")
            continue
        if cases == 0:
            tally.fail(where, "the executable has no test cases")
        elif not process_ok and failing == 0:
            tally.fail(where, "the process failed after its cases (exit code, crash or time-out)")


def count_fuzz(tally, path):
    """scripts/fuzz's output: "fuzz result NAME ok" (or a failure text) per
    target, and "fuzz: done" when the run finished."""
    if not os.path.exists(path):
        tally.fail("fuzz", "no fuzz results")
        return
    lines = open(path, errors="replace").read().splitlines()
    targets = [line.split(" ", 3) for line in lines if line.startswith("fuzz result ")]
    if not targets:
        tally.fail("fuzz", "no fuzz target ran")
    for _, _, name, verdict in targets:
        if verdict == "ok":
            tally.passed += 1
        else:
            tally.fail(f"fuzz {name}", verdict)
    if "fuzz: done" not in lines:
        tally.fail("fuzz", "the fuzz run did not finish")


def closing_line(tally):
    line = f"{tally.passed} passed, {tally.failed} failed"
    if tally.skipped:
        line += f", {tally.skipped} skipped"
    return line


def main(argv):
    builds, fuzz, skipped_builds, ctest_failed = [], None, [], []
    i = 0
    while i < len(argv):
        if argv[i] == "--fuzz" and i + 1 < len(argv):
            fuzz = argv[i + 1]
            i += 2
        elif argv[i] == "--ctest-failed" and i + 1 < len(argv):
            ctest_failed.append(os.path.normpath(argv[i + 1]))
            i += 2
        elif argv[i] == "--skipped-build" and i + 1 < len(argv):
            skipped_builds.append(argv[i + 1])
            i += 2
        else:
            builds.append(argv[i])
            i += 1
    tally = Tally()
    for name in skipped_builds:
        tally.fail(name, "build skipped: none of its tests ran")
    if not builds:
        tally.fail("run", "no build given")
    for build in builds:
        label = os.path.basename(os.path.normpath(build))
        before = tally.failed
        count_build(tally, build, label)
        if os.path.normpath(build) in ctest_failed and tally.failed == before:
            tally.fail(label, "CTest failed although the results show no failure (see its output)")
    if fuzz is not None:
        count_fuzz(tally, fuzz)
    for line in tally.skips + tally.failures:
        print(line)
    print(closing_line(tally), flush=True)
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
