"""Shared by the tests that use the VST 3 SDK's validator and example plug-ins:
where they are, running a Windows program under the build's Wine prefix, and
the skip exit code."""
import os
import subprocess
import sys

SKIPPED = 77  # the exit code the test runner reports as a skip


def sdk_folder():
    """The SDK folder (ZEL_VST3_SDK_DIR, else ../shared/thirdparty/vst3-sdk-3.7.14
    beside the project root), or None when it is absent."""
    folder = os.environ.get("ZEL_VST3_SDK_DIR")
    if not folder:
        root = os.environ.get("ZEL_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
        folder = os.path.join(os.path.dirname(root), "shared", "thirdparty", "vst3-sdk-3.7.14")
    return folder if os.path.isdir(folder) else None


def require_sdk():
    folder = sdk_folder()
    if folder is None:
        print("skipped: the VST 3 SDK folder (validator and example plug-ins) is absent")
        sys.exit(SKIPPED)
    return folder


def windows_path(path):
    """A Unix path as Wine sees it (drive Z: is the Unix root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(args, winedebug="-all", timeout=300):
    """Runs a Windows program through scripts/wine-run; returns (exit code, stdout, stderr)."""
    env = dict(os.environ)
    env["WINEDEBUG"] = winedebug
    run = subprocess.run([os.environ["ZEL_WINE_RUN"]] + args, env=env, capture_output=True, timeout=timeout)
    return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")
