#!/usr/bin/env python3
"""The header, the mixer strips and the instruments readout in a visible host
window under Xvfb, driven like a user through zelhost editor: presses and drags
on the faders and pan areas, the enter button, F12; gains and pans are read back
through ZEL_DebugMixer, the readout's lines through ZEL_DebugView and compared
with the analysis report (ZEL_DebugSnapshot), and the screenshots (English and
Chinese) are checked for what they must show."""
import json
import os

from e2e_support import SHOTS, check, crop, finish, lit, printed, read_png, run, winpath

BACKGROUND = (21, 21, 23)
STRIP_FILL = (30, 29, 26)
THUMB_FILL = (74, 80, 94)
HIGHLIGHT = (44, 52, 62)
F12 = 123


def centre(strip):
    return 141 * strip + 92


def shot(name):
    return winpath(os.path.join(SHOTS, name + ".png"))


def channel(mixer, k):
    return mixer["channels"]["c%d" % k]


def meter_lit(image, strip, top):
    """Pixels of the meter bar (inside the trough) that are not trough colour."""
    w = 141 * strip
    return lit(crop(image, w + 57, top + 2, w + 148, top + 9), (18, 18, 20))


def host_path(windows_path):
    """A Windows path as a path of this machine: drive Z: is /, drive C: is the Wine prefix's."""
    if windows_path[:2].upper() == "Z:":
        return windows_path[2:].replace("\\", "/")
    prefix = os.environ.get("ZEL_WINEPREFIX") or os.path.join(os.path.dirname(os.environ["ZEL_WINE_RUN"]), "..", "build",
                                                              "wineprefix")
    return os.path.join(prefix, "drive_c", *windows_path[3:].split("\\"))


# One English run: the mixer opened with its mode button; the readout before
# any audio; fader presses at the marks, a fader drag, pan press and drag;
# mute and solo; the enter button; the readout after audio against the report.
def opening(lang):
    """Mixer mode through its button, the readout shown and hidden before any audio, then audio on."""
    return """click 550 23
wait 200
key %d
wait 100
print ZEL_DebugView
screenshot %s
key %d
audio on
""" % (F12, shot("instruments_noaudio_" + lang), F12)


script = opening("en") + """click 92 162
print ZEL_DebugMixer
click 92 410
print ZEL_DebugMixer
click 92 421
print ZEL_DebugMixer
click 92 286
print ZEL_DebugMixer
click 374 224
print ZEL_DebugMixer
drag 233 162 233 348 6
print ZEL_DebugMixer
click 114 444
print ZEL_DebugMixer
drag 374 444 300 444 4
print ZEL_DebugMixer
call ZEL_DebugMixerSet 1 -12 0 1 0 0
wait 3500
print ZEL_DebugMixer
screenshot %(muted)s
call ZEL_DebugMixerSet 1 -12 0 0 0 0
call ZEL_DebugMixerSet 0 0 49 0 1 0
wait 3500
print ZEL_DebugMixer
screenshot %(solo)s
call ZEL_DebugMixerSet 0 0 49 0 0 0
click 515 484
wait 300
print ZEL_DebugMixer
print ZEL_DebugView
screenshot %(mixer)s
key %(f12)d
wait 1500
audio off
wait 2000
print ZEL_DebugView
print ZEL_DebugSnapshot
screenshot %(instruments)s
key %(f12)d
click 630 23
wait 200
print ZEL_DebugView
paints 50
print ZEL_DebugView
""" % {"f12": F12, "muted": shot("mixer_muted_en"),
       "solo": shot("mixer_solo_en"), "mixer": shot("mixer_en"), "instruments": shot("instruments_en")}
lines = run("mixer_panels_en", script, tracks=2, options=["--audio", "off"])
views = printed(lines, "ZEL_DebugView")
mixers = printed(lines, "ZEL_DebugMixer")

check("the mixer mode button opens the mixer", views[0]["view"] == 1, views[0]["view"])
check("before any audio the readout shows only 'no audio yet'", views[0]["instruments"] == ["no audio yet"],
      views[0]["instruments"])
image = read_png(os.path.join(SHOTS, "instruments_noaudio_en.png"))
check("no_audio drawn at (34, 92)", lit(crop(image, 34, 92, 110, 106), (19, 20, 25)) > 20)
check("nothing drawn under it", lit(crop(image, 34, 108, 700, 260), (19, 20, 25)) == 0)

gains = [channel(m, 0)["gainDb"] for m in mixers[:4]]
check("fader presses at y 162 / 410 / 421 / 286 give +24 / -24 / -24 / 0 dB", gains == [24, -24, -24, 0], gains)
check("a press at y 224 on strip 2 gives +12 dB", channel(mixers[4], 2)["gainDb"] == 12, channel(mixers[4], 2))
check("a fader drag on strip 1 ends at -12 dB", channel(mixers[5], 1)["gainDb"] == -12, channel(mixers[5], 1))
check("a pan press 22 pixels right of the centre gives R49", channel(mixers[6], 0)["pan"] == 49, channel(mixers[6], 0))
check("a pan drag far left clamps at -100", channel(mixers[7], 2)["pan"] == -100, channel(mixers[7], 2))

muted, soloed = mixers[8], mixers[9]
check("a muted channel passes nothing while its input is metered",
      channel(muted, 1)["outPeak"] == 0 and channel(muted, 1)["inPeak"] > 0.1, channel(muted, 1))
check("a solo on channel 0 silences channel 1", channel(soloed, 1)["outPeak"] == 0 and channel(soloed, 0)["outPeak"] > 0.1,
      [channel(soloed, 0), channel(soloed, 1)])
# The silent strip's output meter falls 3 dB per tick while its input stays.
# The ticks come every 150 ms; the 3.5 s waits above leave room for a loaded
# machine's late timer messages (half the bar needs about ten ticks).
for name, silent in (("mixer_muted_en", 1), ("mixer_solo_en", 1)):
    image = read_png(os.path.join(SHOTS, name + ".png"))
    shown_in, shown_out = meter_lit(image, silent, 132), meter_lit(image, silent, 146)
    check(name + ": the silent strip shows its input and a falling output", shown_in > 400 and shown_out < shown_in / 2,
          (shown_in, shown_out))
    check(name + ": strip 0 shows input and output", meter_lit(image, 0, 132) > 100 and meter_lit(image, 0, 146) > 100)

entered = mixers[10]
check("the enter button of strip 3 makes this instance channel 4's instance",
      entered["track"] == 3 and entered["busMode"] == 1, (entered["track"], entered["busMode"]))
check("the pressed strip is selected", views[1]["strip"] == 3, views[1]["strip"])

# The rack file follows the mixer after each release.
appdata = [l.split(" ", 1)[1] for l in lines if l.startswith("appdata ")][0]
rack_path = host_path(appdata + "\\ZELAnalyzer\\rack.json")
rack = json.load(open(rack_path)) if os.path.exists(rack_path) else {}
rack_channels = rack.get("mixer", {}).get("channels", [])
check("the rack file holds the gains and pans set with the mouse",
      len(rack_channels) == 8 and rack_channels[1]["gainDb"] == -12 and rack_channels[2]["gainDb"] == 12 and
      rack_channels[2]["pan"] == -100, rack_channels[:3])

image = read_png(os.path.join(SHOTS, "mixer_en.png"))
check("mixer screenshot is 1180 x 760", image[0] == 1180 and image[1] == 760)
check("the active mode button is highlighted", image[2][30][520] == HIGHLIGHT, image[2][30][520])
check("the brand is drawn in the header", lit(crop(image, 58, 2, 140, 18), (25, 25, 28)) > 40)
check("the build label is drawn right-aligned to 1136", lit(crop(image, 1060, 23, 1137, 36), (25, 25, 28)) > 30 and
      lit(crop(image, 1137, 23, 1145, 36), (25, 25, 28)) == 0)
check("the header line is drawn", lit(crop(image, 14, 66, 260, 78), BACKGROUND) > 40)
# Fader thumbs: strip 0 at 0 dB (d 124), strip 1 at -12 dB (d 186), strip 2 at +12 dB (d 62).
for strip, d in ((0, 124), (1, 186), (2, 62)):
    p = image[2][d + 159][centre(strip) - 10]
    check("strip %d thumb at y %d" % (strip, d + 156), p == THUMB_FILL, p)
check("an unselected strip has the panel fill", image[2][400][141 * 5 + 30] == STRIP_FILL, image[2][400][141 * 5 + 30])
check("the selected strip has its own fill", image[2][400][141 * 3 + 30] == (34, 36, 42), image[2][400][141 * 3 + 30])
# The entered strip's button is the dim "Current" one.
check("strip 3's button is dimmed", image[2][474][141 * 3 + 45] == (23, 24, 27), image[2][474][141 * 3 + 45])
check("strip 4's button is the Enter one", image[2][474][141 * 4 + 45] == (47, 46, 44), image[2][474][141 * 4 + 45])

# The readout against the report it was painted from (audio stopped, so the report stays).
report = printed(lines, "ZEL_DebugSnapshot")[-1]
shown = views[2]["instruments"]
expected = [
    "LUFS   I %.2f   S(max) %.2f   M(max) %.2f   LRA %.2f" % (report["integratedLufs"], report["shortTermMaxLufs"],
                                                             report["momentaryMaxLufs"], report["rangeLu"]),
    "truepeak %.2f dBTP" % report["truePeakDbtp"], "rms %.2f dB" % report["rmsDb"],
    "headroom %.2f dB" % report["headroomDb"],
    "SPEC   centroid %.0f Hz   rolloff85 %.0f Hz" % (report["centroidHz"], report["rolloff85Hz"]),
    "flat %.3f" % report["flatness"], "PITCH  f0 %.1f Hz" % report["f0Hz"],
    "harmonicity %.3f" % report["harmonicityRatio"],
    "DYN    crest %.2f dB   transients %d" % (report["crestDb"], report["transientCount"]),
    "STEREO corr %.3f   width %.1f" % (report["correlation"], report["width"]),
    "ISSUES clip %d   dc %.4f" % (report["clippedRunCount"], report["dcOffset"]),
    "".join("%7.1f" % b for b in report["bandsDb8"]),
    "CAPTURE %.1f s%s" % (report["captureSeconds"], " (full)" if report["captureFull"] else ""),
]
text = "\n".join(shown)
check("the readout has nine lines", len(shown) == 9, shown)
missing = [e for e in expected if e not in text]
check("the readout's figures match the analysis report", report["hasData"] and not missing, (missing, shown))
image = read_png(os.path.join(SHOTS, "instruments_en.png"))
for k in range(7):
    check("figure line %d drawn" % k, lit(crop(image, 34, 92 + 17 * k, 400, 92 + 17 * k + 12), (19, 20, 25)) > 60)
check("bands and capture lines drawn", lit(crop(image, 34, 232, 400, 244), (19, 20, 25)) > 60 and
      lit(crop(image, 34, 252, 120, 263), (19, 20, 25)) > 20)
check("the prompt box does not show through the readout", lit(crop(image, 300, 694, 748, 714), (19, 20, 25)) == 0)

check("the graph mode button goes back to the canvas", views[3]["view"] == 0, views[3]["view"])
check("paints do not post deferred work again", views[4]["deferredPosts"] == views[3]["deferredPosts"],
      (views[3]["deferredPosts"], views[4]["deferredPosts"]))

# Chinese: the same panels, for the screenshots and their texts.
script_zh = opening("zh") + """click 92 224
drag 233 444 250 444 2
wait 600
screenshot %(mixer)s
key %(f12)d
wait 1500
print ZEL_DebugView
screenshot %(instruments)s
key %(f12)d
move 80 30
wait 100
screenshot %(hover)s
""" % {"f12": F12, "mixer": shot("mixer_zh"), "instruments": shot("instruments_zh"), "hover": shot("header_hover_zh")}
lines = run("mixer_panels_zh", script_zh, tracks=2, lang="zh", options=["--audio", "off"])
views = printed(lines, "ZEL_DebugView")
check("zh: no_audio text", views[0]["instruments"] == ["还没有音频"], views[0]["instruments"])
check("zh: the readout shows figures after audio", len(views[1]["instruments"]) == 9, views[1]["instruments"])
zh = read_png(os.path.join(SHOTS, "mixer_zh.png"))
en = read_png(os.path.join(SHOTS, "mixer_en.png"))
check("zh: the mode buttons draw other labels than English", crop(zh, 512, 10, 668, 36) != crop(en, 512, 10, 668, 36))
check("zh: strip names are drawn", lit(crop(zh, 36, 108, 100, 122), (34, 36, 42)) > 20)
check("zh: strip 0 at +12 dB", zh[2][62 + 159][centre(0) - 10] == THUMB_FILL, zh[2][62 + 159][centre(0) - 10])


def cue_pixels(image):
    """Pixels of the empty prompt box drawn in the placeholder's colour (108, 106, 99), not the field's."""
    return sum(1 for row in crop(image, 300, 694, 748, 714) for p in row if 80 < p[0] < 140 and abs(p[0] - p[2]) < 20)


check("the empty prompt box shows its placeholder (en, zh)", cue_pixels(en) > 50 and cue_pixels(zh) > 50,
      (cue_pixels(en), cue_pixels(zh)))
check("the zh placeholder is not the English one", crop(zh, 300, 694, 748, 714) != crop(en, 300, 694, 748, 714))



def cream(image):
    """Pixels of the web address drawn in the hover colour."""
    return sum(1 for row in crop(image, 58, 24, 160, 38) for p in row if p[0] > 200 and p[1] > 190 and p[2] > 160)


hover = read_png(os.path.join(SHOTS, "header_hover_zh.png"))
check("the web address lights up under the mouse", cream(hover) > 5 and cream(zh) == 0, (cream(hover), cream(zh)))

finish("mixer panel")
