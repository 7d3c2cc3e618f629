#!/usr/bin/env python3
"""The VST 3 SDK's validator on the built ZELAnalyzer bundle, with its normal
and its extensive (-e) tests: every test must pass and the run must reach its
closing result line."""
import os
import re
import sys

from sdk_common import require_sdk, windows_path, wine


def validate(validator, bundle, extensive):
    args = [validator] + (["-e"] if extensive else []) + [windows_path(bundle)]
    code, out, err = wine(args, timeout=600)
    label = "validator -e" if extensive else "validator"
    found = re.findall(r"Result: (\d+) tests passed, (\d+) tests failed", out)
    if not found:
        print(out[-4000:] + err[-2000:])
        print("FAIL: %s ended early (exit %d)" % (label, code))
        return False
    passed, failed = int(found[-1][0]), int(found[-1][1])
    print("%s: %d of %d tests passed, %d failed (exit %d)" % (label, passed, passed + failed, failed, code))
    if failed or code != 0 or passed == 0:
        for line in out.splitlines():
            if "[Failed]" in line or "ERROR" in line.upper():
                print("  " + line)
        return False
    return True


def main():
    sdk = require_sdk()
    bundle = os.environ["ZEL_ANALYZER_BUNDLE"]
    validator = os.path.join(sdk, "validator.exe")
    ok = validate(validator, bundle, False)
    ok = validate(validator, bundle, True) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
