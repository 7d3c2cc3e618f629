#!/usr/bin/env python3
"""The test run's own test: small fake builds (a manifest as CMake writes it,
CTest entries that run fake test executables) go through CTest and
scripts/test_summary.py exactly as scripts/test runs them. Every way a test
can fail to run, stop early or skip must fail the run or be reported."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SUMMARY = os.path.join(ROOT, "scripts", "test_summary.py")
FAKE = os.path.join(HERE, "fake_test.py")
CLOSING = re.compile(r"^\d+ passed, \d+ failed(, \d+ skipped)?$")
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def cmake_quote(text):
    return "[=[" + text + "]=]"


def make_build(work, name, gtests=(), scripts=(), manifest=None, extra_ctest=(), missing=()):
    """A fake build folder. gtests/scripts: (test name, fake mode). manifest:
    lines to write instead of the ones the tests imply (None: implied).
    extra_ctest: CTest entries left out of the manifest; missing: manifest
    entries whose executable does not exist."""
    build = os.path.join(work, name)
    results = os.path.join(build, "test-results")
    os.makedirs(results)
    lines, entries = [], []
    for test, mode in gtests:
        lines.append("gtest " + test)
        report = os.path.join(results, test + ".xml")
        entries.append((test, [sys.executable, FAKE, mode, "--gtest_output=xml:" + report], None))
    for test, mode in scripts:
        # "gtest:MODE": a command that runs a test executable and keeps its report.
        lines.append("script " + test)
        command = [sys.executable, FAKE, mode]
        if mode.startswith("gtest:"):
            command = [sys.executable, FAKE, mode[6:], "--gtest_output=xml:" + os.path.join(results, test + ".xml")]
        entries.append((test, command, 77))
    for test in missing:
        lines.append("gtest " + test)
        entries.append((test, [os.path.join(build, test + "_gone")], None))
    for test in extra_ctest:
        entries.append((test, [sys.executable, FAKE, "script_ok"], None))
    with open(os.path.join(build, "test-manifest.txt"), "w") as f:
        f.write("".join(line + "\n" for line in (lines if manifest is None else manifest)))
    with open(os.path.join(build, "CTestTestfile.cmake"), "w") as f:
        for test, command, skip_code in entries:
            f.write("add_test(%s %s)\n" % (cmake_quote(test), " ".join('"%s"' % c for c in command)))
            if skip_code is not None:
                f.write("set_tests_properties(%s PROPERTIES SKIP_RETURN_CODE %d)\n" % (cmake_quote(test), skip_code))
    return build


def run_build(build, mark=True):
    """Clears nothing; marks the run's start and runs CTest into the results."""
    results = os.path.join(build, "test-results")
    if mark:
        open(os.path.join(results, ".run-start"), "w").close()
    subprocess.run(["ctest", "--test-dir", build, "--no-tests=error", "--output-junit",
                    os.path.join(results, "ctest.xml")], capture_output=True, text=True, timeout=120)


def summary(*args):
    run = subprocess.run([sys.executable, SUMMARY, *args], capture_output=True, text=True, timeout=120)
    lines = run.stdout.splitlines()
    return run.returncode, (lines[-1] if lines else ""), run.stdout


def expect(label, args, code, closing, texts=()):
    rc, last, out = summary(*args)
    check(CLOSING.match(last) is not None, label + ": the closing line stands alone last: %r" % last)
    check(rc == code and last == closing, label + ": exit %d and %r" % (code, closing))
    if rc != code or last != closing:
        print("     got exit %d and:\n%s" % (rc, out))
    for text in texts:
        check(text in out, label + ": reports %r" % text)


def main():
    work = tempfile.mkdtemp(prefix="zel_runner_selftest_")
    try:
        good = make_build(work, "good", gtests=[("pass_test", "pass")], scripts=[("e2e", "script_ok")])
        run_build(good)
        expect("all ran", [good], 0, "3 passed, 0 failed")

        b = make_build(work, "noreport", gtests=[("pass_test", "pass"), ("silent_test", "noreport")])
        run_build(b)
        expect("exit 0 without a report", [b], 1, "2 passed, 1 failed",
               ["FAILED noreport silent_test: ran but wrote no report"])

        b = make_build(work, "crash", gtests=[("crash_test", "crash_after")])
        run_build(b)
        expect("crash after its cases", [b], 1, "2 passed, 1 failed",
               ["FAILED crash crash_test: the process failed after its cases"])

        b = make_build(work, "failing", gtests=[("fail_test", "fail")])
        run_build(b)
        expect("a failing case", [b], 1, "1 passed, 1 failed", ["FAILED failing fail_test: Suite.B"])

        b = make_build(work, "skips", gtests=[("pass_test", "pass"), ("skip_test", "allskip")],
                       scripts=[("tool_e2e", "script_skip")])
        run_build(b)
        expect("skipped cases and commands", [b], 0, "2 passed, 0 failed, 3 skipped",
               ["skipped skips skip_test: Suite.A (no device here)", "skipped skips skip_test: Suite.B",
                "skipped skips tool_e2e: the command reported a skip"])

        b = make_build(work, "wire", scripts=[("wire_ok", "gtest:pass"), ("wire_bad", "gtest:fail")])
        run_build(b)
        expect("commands that keep a test report", [b], 1, "3 passed, 1 failed", ["FAILED wire wire_bad: Suite.B"])

        b = make_build(work, "filtered", gtests=[("filter_test", "filtered")])
        run_build(b)
        expect("a case listed by the executable but missing from its report", [b], 1, "1 passed, 1 failed",
               ["FAILED filtered filter_test: 1 listed case(s) missing from its report, e.g. Suite.B"])

        b = make_build(work, "empty_exe", gtests=[("empty_test", "empty")])
        run_build(b)
        expect("an executable without cases", [b], 1, "0 passed, 1 failed",
               ["FAILED empty_exe empty_test: the executable has no test cases"])

        b = make_build(work, "missing", gtests=[("pass_test", "pass")], missing=["gone_test"])
        run_build(b)
        expect("a missing executable", [b], 1, "2 passed, 1 failed",
               ["FAILED missing gone_test: did not run (Unable to find executable)"])

        b = make_build(work, "unregistered", gtests=[("pass_test", "pass")], extra_ctest=["stray"])
        run_build(b)
        expect("a CTest entry outside the manifest", [b], 1, "2 passed, 1 failed",
               ["FAILED unregistered stray: a CTest entry not added through zel_test or zel_script_test"])

        b = make_build(work, "stale_manifest", gtests=[("pass_test", "pass")],
                       manifest=["gtest pass_test", "gtest removed_test"])
        run_build(b)
        expect("a manifest entry CTest does not know", [b], 1, "2 passed, 1 failed",
               ["FAILED stale_manifest removed_test: in the manifest but unknown to CTest"])

        b = make_build(work, "notrun", gtests=[("pass_test", "pass")])
        expect("a build whose tests never ran", [b], 1, "0 passed, 1 failed", ["no test results (CTest did not run)"])

        b = make_build(work, "no_tests", manifest=[])
        run_build(b)
        expect("a build that registered no tests", [b], 1, "0 passed, 1 failed",
               ["FAILED no_tests: the build registered no tests"])

        b = make_build(work, "unconfigured", gtests=[("pass_test", "pass")])
        os.remove(os.path.join(b, "test-manifest.txt"))
        run_build(b)
        expect("a build without a manifest", [b], 1, "0 passed, 1 failed", ["no test-manifest.txt"])

        # A report left from an earlier run by an executable that now writes none.
        b = make_build(work, "stale_report", gtests=[("silent_test", "noreport")])
        results = os.path.join(b, "test-results")
        shutil.copy(os.path.join(good, "test-results", "pass_test.xml"), os.path.join(results, "silent_test.xml"))
        old = time.time() - 3600
        os.utime(os.path.join(results, "silent_test.xml"), (old, old))
        run_build(b)
        expect("a stale report", [b], 1, "0 passed, 1 failed",
               ["FAILED stale_report silent_test: its report is older than this run"])

        expect("a skipped build", [good, "--skipped-build", "win"], 1, "3 passed, 1 failed",
               ["FAILED win: build skipped"])
        expect("CTest failed with clean results", [good, "--ctest-failed", good], 1, "3 passed, 1 failed",
               ["CTest failed although the results show no failure"])

        fuzz = os.path.join(work, "fuzz.txt")
        for label, text, closing, report in [
            ("fuzz clean", "fuzz result json ok\nfuzz result state ok\nfuzz: done\n", "5 passed, 0 failed", None),
            ("fuzz target failing to start", "fuzz result json ok\nfuzz result state exited with code 127\nfuzz: done\n",
             "4 passed, 1 failed", "FAILED fuzz state: exited with code 127"),
            ("fuzz run cut short", "fuzz result json ok\n", "4 passed, 1 failed", "the fuzz run did not finish"),
            ("fuzz without targets", "fuzz: no fuzz target is registered\nfuzz: done\n", "3 passed, 1 failed",
             "no fuzz target ran"),
        ]:
            with open(fuzz, "w") as f:
                f.write(text)
            expect(label, [good, "--fuzz", fuzz], 0 if report is None else 1, closing, [report] if report else [])
        expect("no fuzz results", [good, "--fuzz", os.path.join(work, "none.txt")], 1, "3 passed, 1 failed",
               ["no fuzz results"])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("runner_selftest: " + ("ok" if not failures else "%d checks FAILED" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
