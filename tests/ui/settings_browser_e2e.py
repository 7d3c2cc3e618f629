#!/usr/bin/env python3
"""The settings panel and the module browser in a visible host window under
Xvfb, driven like a user through zelhost editor: clicks, typed fields and Enter
posted to the real windows, results read back through the diagnostic exports,
the settings file itself and screenshots (saved under the build tree).

The settings come from a file of this test's own (ZEL_SETTINGS_PATH). The
module browser lists the prefix's standard VST 3 folder, where the test
installs a copy of the gain fixture and empty module files for the duration of
the run."""
import os
import shutil
import subprocess
import sys
import tempfile

from e2e_support import BUNDLE, EXE, FIXTURES, RUNNER, SHOTS, check, finish, printed, winpath
sys.path.insert(0, os.path.join(os.environ["ZEL_SOURCE_DIR"], "tests", "support"))
import zel_profile  # noqa: E402

INSTALLED = zel_profile.vst3_folder("ZEL settings_browser_e2e")
WORK = tempfile.mkdtemp(prefix="zel_settings_e2e_")
SETTINGS = os.path.join(WORK, "ai.settings")

SECRET = "sk-e2e-secret-1234567890"
# Settings panel controls (window pixels).
ANTHROPIC, OPENAI, DEEPSEEK = (748, 271), (580, 271), (412, 271)
KEY_FIELD, URL_FIELD, MODEL_FIELD = (400, 160), (400, 234), (400, 336)
CHIP_GPT51 = (653, 373)
EFFORT_HIGH = (686, 466)
LANG_ZH, LANG_EN = (390, 529), (510, 529)
MEMORY_PROJECT = (520, 589)
SAVE, CANCEL = (800, 656), (694, 656)
OPEN_SETTINGS = "click 1158 22\nwait 100\n"  # the header's gear
INSERT_BUTTON = (1098, 76)


def run(name, script, extra=(), env=None):
    """Runs a script through zelhost editor with this test's settings file (or `env`'s)."""
    path = os.path.join(SHOTS, name + ".txt")
    with open(path, "w") as f:
        f.write(script)
    cmd = [RUNNER, EXE, "editor", winpath(BUNDLE), "--script", winpath(path)] + list(extra)
    env = {**os.environ, "ZEL_SETTINGS_PATH": winpath(SETTINGS), **(env or {})}
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=240, env=env)
    if out.returncode != 0:
        sys.exit("%s: zelhost failed (%d):\n%s\n%s" % (name, out.returncode, out.stdout, out.stderr))
    return [l.strip() for l in out.stdout.splitlines()]


def settings_file():
    pairs = {}
    text = open(SETTINGS, encoding="utf-8").read() if os.path.exists(SETTINGS) else ""
    for line in text.splitlines():
        if line and not line.startswith("#") and "=" in line:
            key, value = line.split("=", 1)
            pairs.setdefault(key, value)
    return text, pairs


def click(point):
    return "click %d %d\n" % point


def shot(name):
    return "screenshot %s\n" % winpath(os.path.join(SHOTS, name + ".png"))


# --- A fresh machine: DeepSeek defaults, the placeholder cue; provider buttons
# set the protocol; everything typed and chosen is saved, the key only encrypted.
lines = run("settings_fresh", OPEN_SETTINGS + "print ZEL_DebugView\n" + shot("settings_en") +
            click(ANTHROPIC) + "print ZEL_DebugView\n" + click(DEEPSEEK) + "print ZEL_DebugView\n" +
            click(OPENAI) + "print ZEL_DebugView\n" +
            "type %d %d %s\n" % (KEY_FIELD + (SECRET,)) + click(CHIP_GPT51) + click(EFFORT_HIGH) + click(LANG_ZH) +
            click(MEMORY_PROJECT) + "enter %d %d\nwait 200\nprint ZEL_DebugView\n" % KEY_FIELD + shot("saved_zh"))
views = printed(lines, "ZEL_DebugView")
fresh = views[0]
check("a fresh machine shows deepseek-chat and the DeepSeek address",
      fresh["settingsOpen"] and fresh["model"] == "deepseek-chat" and fresh["baseUrl"] == "https://api.deepseek.com", fresh)
check("the empty key field knows of no stored key", fresh["keyChars"] == 0 and fresh["keyState"] == 0, fresh)
check("the prompt box is hidden while the settings are open", fresh["promptVisible"] is False, fresh)
check("Anthropic sets the protocol to anthropic and its address",
      views[1]["protocol"] == "anthropic" and views[1]["baseUrl"] == "https://api.anthropic.com/v1", views[1])
check("DeepSeek sets openai", views[2]["protocol"] == "openai" and views[2]["baseUrl"] == "https://api.deepseek.com", views[2])
check("OpenAI sets openai", views[3]["protocol"] == "openai" and views[3]["baseUrl"] == "https://api.openai.com/v1", views[3])
after = views[4]
check("Enter in a settings field saves and closes the panel", not after["settingsOpen"] and after["promptVisible"], after)
check("the language switches at once, with the prompt's cue", after["language"] == "zh" and
      after["cueLanguage"] == "zh", after)
text, pairs = settings_file()
check("protocol, address, model, effort, language and memory scope are saved",
      pairs.get("ai.protocol") == "openai" and pairs.get("ai.baseUrl") == "https://api.openai.com/v1" and
      pairs.get("ai.model") == "gpt-5.1" and pairs.get("ai.reasoningEffort") == "high" and
      pairs.get("ui.language") == "zh" and pairs.get("ai.memoryScope") == "project", pairs)
check("the key is stored encrypted only", len(pairs.get("ai.apiKey.enc", "")) > 40 and "ai.apiKey" not in pairs and
      SECRET not in text and "e2e-secret" not in text, text)
stored_key = pairs.get("ai.apiKey.enc")

# --- Reopened in Chinese: the stored key is never shown; an untouched key field
# and an empty model field keep what is stored.
lines = run("settings_stored", OPEN_SETTINGS + "print ZEL_DebugView\n" + shot("settings_zh") +
            "type %d %d\n" % MODEL_FIELD + click(ANTHROPIC) + click(LANG_EN) + click(SAVE) + "wait 200\nprint ZEL_DebugView\n")
views = printed(lines, "ZEL_DebugView")
stored = views[0]
check("the language is read from the settings file", stored["language"] == "zh", stored)
check("the key field stays empty with a 'stored' note", stored["keyChars"] == 0 and stored["keyState"] == 1 and
      stored["keyNote"] == "密钥已保存 - 输入新密钥即可替换", stored)
check("the panel shows the stored choices", stored["model"] == "gpt-5.1" and stored["effort"] == 3 and
      stored["panelLanguage"] == "zh" and stored["projectMemory"] is True, stored)
check("saving in English switches back at once", views[1]["language"] == "en" and views[1]["cueLanguage"] == "en",
      views[1])
text, pairs = settings_file()
check("an empty model field keeps the stored model", pairs.get("ai.model") == "gpt-5.1", pairs)
check("an untouched key field keeps the stored key", pairs.get("ai.apiKey.enc") == stored_key, pairs)
check("Anthropic saves the anthropic protocol", pairs.get("ai.protocol") == "anthropic", pairs)

# --- A key that cannot be decrypted (another user's, or damaged) is kept by a
# save unless a new key is typed.
with open(SETTINGS, "w") as f:
    f.write("ai.apiKey.enc=AAAAdamaged\nai.model=o4-mini\n")
lines = run("settings_unreadable", OPEN_SETTINGS + "print ZEL_DebugView\n" + click(SAVE) + "wait 100\n")
view = printed(lines, "ZEL_DebugView")[0]
check("an undecryptable key shows its own note", view["keyChars"] == 0 and view["keyState"] == 2 and
      view["keyNote"] == "Stored key cannot be decrypted - type it again", view)
_, pairs = settings_file()
check("saving keeps the undecryptable key", pairs.get("ai.apiKey.enc") == "AAAAdamaged", pairs)
lines = run("settings_replaced", OPEN_SETTINGS + "type %d %d %s\n" % (KEY_FIELD + (SECRET,)) + click(SAVE) + "wait 100\n" +
            OPEN_SETTINGS + click(LANG_ZH) + click(CANCEL) + "wait 100\nprint ZEL_DebugView\n")
text, pairs = settings_file()
check("a typed key replaces it", pairs.get("ai.apiKey.enc") not in ("", "AAAAdamaged", None) and SECRET not in text, pairs)
view = printed(lines, "ZEL_DebugView")[0]
check("Cancel closes without saving", not view["settingsOpen"] and view["language"] == "en" and
      settings_file()[1].get("ui.language") == "en", view)

# A settings file that cannot be written (its folder is two levels from anything
# that exists): the panel stays open with what was entered and says why.
lines = run("settings_unwritable", OPEN_SETTINGS + "type %d %d %s\n" % (MODEL_FIELD + ("o4-mini",)) + click(SAVE) +
            "wait 100\nprint ZEL_DebugView\n" + shot("settings_unwritable"),
            env={"ZEL_SETTINGS_PATH": winpath(os.path.join(WORK, "missing", "deeper", "ai.settings"))})
view = printed(lines, "ZEL_DebugView")[0]
check("an unwritable settings file keeps the panel open with the reason", view["settingsOpen"] and
      view["model"] == "o4-mini" and view["settingsError"] == "The settings file could not be written", view)

# --- Two open editors (tracks 1 and 2): saving Chinese in one switches both.
lines = run("two_views", "second 1\ntarget 0\n" + OPEN_SETTINGS + click(LANG_ZH) + click(SAVE) +
            "wait 200\nprint ZEL_DebugView\ntarget 1\nclick 150 640\nprint ZEL_DebugView\n" + shot("second_view_zh"),
            extra=["--tracks", "2"])
first, second = printed(lines, "ZEL_DebugView")
check("the editor that saved shows Chinese", first["ownTrack"] == 0 and first["cueLanguage"] == "zh", first)
check("the other open editor switched too", second["ownTrack"] == 1 and second["language"] == "zh" and
      second["cueLanguage"] == "zh", second)


# --- Module browser: 38 installed modules (40 with the built-ins).
def install(dummies):
    shutil.rmtree(INSTALLED, ignore_errors=True)
    os.makedirs(INSTALLED)
    # A fixture no other test looks up by class in the installed folders (a restore would find this copy
    # first). Without a module description it is listed by its folder name and sorts first.
    shutil.copytree(os.path.join(FIXTURES, "ZELFixtureLatency.vst3", "Contents", "x86_64-win"),
                    os.path.join(INSTALLED, "000 Browser Plugin.vst3", "Contents", "x86_64-win"))
    for k in range(dummies):
        open(os.path.join(INSTALLED, "Browser Dummy %02d.vst3" % k), "wb").close()


def browser_count():
    lines = run("browser_count", click(INSERT_BUTTON) + "print ZEL_DebugView\n")
    return printed(lines, "ZEL_DebugView")[0]["browserCount"]


try:
    with open(SETTINGS, "w") as f:
        f.write("ui.language=en\n")
    row = lambda k: (600, 148 + 34 * k + 10)
    script = ("print ZEL_DebugCanvasAt 0\n" + click(INSERT_BUTTON) + "print ZEL_DebugView\n" + shot("browser_en") +
              "wheel 600 400 -120\n" * 30 + "print ZEL_DebugView\n" + shot("browser_scrolled") +
              "wheel 600 400 120\n" * 30 + "print ZEL_DebugView\n" +
              "click 600 700\nclick 600 %d\nclick 600 715\n" % (148 + 34 * 15 + 33) + "print ZEL_DebugView\n" +
              "print ZEL_DebugCanvasAt 0\n" + click(row(0)) + "wait 100\nprint ZEL_DebugView\nprint ZEL_DebugCanvasAt 0\n" +
              click(INSERT_BUTTON) + click(row(2)) + "wait 500\nprint ZEL_DebugCanvasAt 0\nprint ZEL_DebugView\n" +
              click(INSERT_BUTTON) + "key 27\nprint ZEL_DebugView\n" + click(INSERT_BUTTON) + "click 1130 120\n" +
              "print ZEL_DebugView\n" + shot("browser_inserted") + OPEN_SETTINGS + click(LANG_ZH) + click(SAVE) +
              click(INSERT_BUTTON) + "wheel 600 400 -120\n" * 3 + "print ZEL_DebugView\n" + shot("browser_zh"))
    # Tests running alongside may install modules of their own meanwhile: measure again and retry.
    for attempt in range(3):
        install(0)
        others = browser_count() - 3  # modules installed by someone else
        install(max(0, 37 - others))
        lines = run("browser", script)
        views, canvases = printed(lines, "ZEL_DebugView"), printed(lines, "ZEL_DebugCanvasAt")
        if views[0]["browserCount"] == 40:
            break
    check("the browser lists 40 entries", views[0]["browserCount"] == 40, views[0])
    check("the insert button opens the browser at the top, over the prompt box",
          views[0]["browserOpen"] and views[0]["browserScroll"] == 0 and not views[0]["promptVisible"], views[0])
    check("the wheel stops at 25 of 40", views[1]["browserScroll"] == 24, views[1])
    check("and back at 1 of 40", views[2]["browserScroll"] == 0, views[2])
    check("presses below the sixteenth row do nothing", views[3]["browserOpen"] and canvases[1]["count"] == 0,
          (views[3], canvases[1]))
    check("the empty graph starts with Audio Input -> Audio Output", canvases[0]["edges"] == [[-1, -2]], canvases[0])
    check("a built-in insert closes the browser and selects the node",
          not views[4]["browserOpen"] and views[4]["selSlot"] == 0 and views[4]["selTrack"] == -1, views[4])
    check("an insert into an empty graph wires Audio Input -> node -> Audio Output",
          canvases[2]["count"] == 1 and canvases[2]["nodes"][0]["builtin"] == 1 and
          sorted(canvases[2]["edges"]) == [[-1, 0], [0, -2]], canvases[2])
    check("a plug-in insert adds its node at the end and leaves the wiring",
          canvases[3]["count"] == 2 and canvases[3]["nodes"][1]["name"] == "000 Browser Plugin" and
          canvases[3]["nodes"][1]["builtin"] == 0 and
          sorted(canvases[3]["edges"]) == [[-1, 0], [0, -2]] and views[5]["selSlot"] == 1, (canvases[3], views[5]))
    check("Escape closes the browser", not views[6]["browserOpen"] and views[6]["promptVisible"], views[6])
    check("the close mark closes the browser", not views[7]["browserOpen"], views[7])
    check("zh: the browser opens after the switch", views[8]["browserOpen"] and views[8]["language"] == "zh", views[8])
finally:
    shutil.rmtree(INSTALLED, ignore_errors=True)
    shutil.rmtree(WORK, ignore_errors=True)

finish("settings and browser")
