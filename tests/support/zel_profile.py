"""The test's own user profile (see scripts/with-profile): every test runs with
ZEL_PROFILE_DIR naming an empty folder that becomes the APPDATA, LOCALAPPDATA, TEMP
and program-files folders of every program it starts through scripts/wine-run.
Tests find the module's files (logs, rack file, memory) and install plug-ins
only here, never in the Wine prefix's own user folders."""
import os


def folder(*parts):
    """A path inside the profile (a path of this machine)."""
    root = os.environ.get("ZEL_PROFILE_DIR")
    if not root:
        raise SystemExit("ZEL_PROFILE_DIR is not set: run the test through CTest (scripts/with-profile)")
    return os.path.join(root, *parts)


def windows(path):
    """A path of this machine as the Windows programs see it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def temp(*parts):
    """The TEMP folder, where the module writes zel_wire.log and zel_host.log."""
    return folder("Temp", *parts)


def app_data(*parts):
    """The module's folder under APPDATA: rack.json, ai.settings, the memory files."""
    return folder("AppData", "Roaming", "ZELAnalyzer", *parts)


def vst3_folder(*parts):
    """The standard VST 3 folder of the profile, where a test installs plug-ins."""
    return folder("Program Files", "Common Files", "VST3", *parts)
