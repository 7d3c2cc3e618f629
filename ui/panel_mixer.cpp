// The mixer view: eight channel strips with meters, gain fader, pan and the
// enter button, the presses and drags on them, and the meter values the
// level timer holds.
#include <windows.h>

#include <cmath>
#include <cstdio>

#include "base/log.h"
#include "graph/capture_buffer.h"
#include "mixer/instance_context.h"
#include "mixer/mixer.h"
#include "mixer/rack.h"
#include "mixer/rack_file.h"
#include "mixer/session.h"
#include "ui/analyzer_view.h"
#include "ui/draw.h"
#include "ui/mixer_strip.h"
#include "ui/palette.h"
#include "ui/ui_strings.h"

namespace zel {
namespace {

using namespace palette;

// Paints the mixer's channel strips and turns presses and drags on them into gain, pan and channel
// changes. paintMixer takes each strip's label, gain and pan from the mixer's channel snapshot,
// and its meters from mixInLevel_ and mixOutLevel_, which mixerLevelTick eases toward the snapshot
// peaks. A press on a fader or pan records the drag in mixDrag_ (kind 1 for gain, 2 for pan, with
// its strip). mixerMouseMove keeps applying that drag while the window holds the mouse capture,
// and mixerMouseUp ends it and brings the rack in line with the mixer. mixerCursor repeats
// mixerMouseDown's hit rectangles, so the two must change together.
enum Ownership { kOwnChannel, kOtherChannel, kNoOwner };

// One strip's shown input and output meter values, copied from mixInLevel_ and mixOutLevel_ for
// paintStrip.
struct StripLevels {
    float in;
    float out;
};

// Centres by half the slack: a 57-pixel text in a 117-pixel box starts 30 pixels in, and a text
// wider than the box starts left of it.
void centredText(HDC dc, HFONT font, int left, int width, int y, const std::string& text, COLORREF colour) {
    drawText(dc, font, left + (width - measureText(dc, font, text)) / 2, y, text, colour);
}

// Draws the label and the empty track from w+56 to w+149, then a bar meterBarLength pixels long in
// the colour meterBand picks from the three bands; a length of 0 leaves the track empty. The bar
// gets a bright one-pixel tip at its right end and a light top edge.
void paintMeter(HDC dc, int w, int top, const char* labelKey, float level) {
    drawText(dc, uiFont(7, false), w + 36, top + 1, uiText(labelKey), kDim);
    fillRect(dc, w + 56, top, w + 149, top + 10, RGB(18, 18, 20));
    fillRect(dc, w + 56, top, w + 149, top + 1, RGB(32, 32, 36));
    const int length = meterBarLength(level);
    if (length == 0) return;
    static const COLORREF bands[] = {RGB(214, 96, 88), RGB(206, 176, 96), RGB(96, 168, 120)};
    const int left = w + 56, right = left + length;
    fillRect(dc, left, top + 1, right, top + 10, bands[meterBand(level)]);
    fillRect(dc, right - 1, top + 1, right, top + 10, RGB(232, 244, 232));
    fillRect(dc, left, top + 1, right, top + 2, RGB(198, 216, 198));
}

// The track runs from y 162 to 410 at the strip centre. faderOffset gives the knob's distance d
// below 162, and the track below the knob is filled only while d is at most 247, within the
// track's 248 rows. Of the five ticks, only the middle one at 286 uses the normal colour.
void paintFader(HDC dc, int w, int c, double gainDb) {
    roundRect(dc, c - 3, 162, c + 3, 410, 3, RGB(34, 35, 39), RGB(48, 50, 56));
    const int d = faderOffset(gainDb);
    if (d <= 247) fillRect(dc, c - 2, d + 162, c + 2, 409, RGB(70, 82, 98));
    for (int y : {162, 224, 286, 348, 410}) {
        const COLORREF tick = y == 286 ? kNormal : kBorder;
        fillRect(dc, w + 40, y, w + 52, y + 1, tick);
        fillRect(dc, w + 133, y, w + 145, y + 1, tick);
    }
    roundRect(dc, c - 16, d + 156, c + 16, d + 168, 5, RGB(74, 80, 94), kAccent);
    fillRect(dc, c - 14, d + 162, c + 14, d + 163, RGB(52, 58, 70));
    char value[32];
    // A signed value with one decimal, such as "-12.0 dB"; only a gain of exactly 0.0 is shown in
    // the normal colour, any other in bright.
    std::snprintf(value, sizeof value, "%+.1f dB", gainDb);
    centredText(dc, uiFont(10, true), w + 34, 117, 416, value, gainDb == 0.0 ? kNormal : kBright);
}

void paintPan(HDC dc, int w, int c, double pan) {
    fillRect(dc, w + 48, 444, w + 137, 447, RGB(48, 50, 56));
    fillRect(dc, c, 442, c + 1, 449, kNormal);
    const int k = panKnobOffset(pan);
    roundRect(dc, c + k - 4, 441, c + k + 4, 450, 3, RGB(66, 71, 84), kAccent);
    char text[64];
    std::snprintf(text, sizeof text, uiText("pan_fmt"), panLabel(pan).c_str());
    centredText(dc, uiFont(9, false), w + 34, 117, 454, text, kNormal);
}

// The frame spans w+26 to w+159 and y 100 to 548, with an accent border when selected. When this
// instance owns the strip, the enter button is drawn dark with the current-channel label, and the
// role line below reads own, other or none.
void paintStrip(HDC dc, int i, const ChannelSnapshot& s, bool selected, Ownership owner, StripLevels levels) {
    const int w = stripOffset(i), c = stripCentre(i);
    if (selected) {
        roundRect(dc, w + 26, 100, w + 159, 548, 10, RGB(34, 36, 42), kAccent);
    } else {
        roundRect(dc, w + 26, 100, w + 159, 548, 10, kPanelLarge, kBorder);
    }
    drawText(dc, uiFont(11, true), w + 36, 108, stripName(s.label, i, uiText("ch_label_fmt")), kBright);
    roundRect(dc, w + 109, 106, w + 151, 124, 5, kPanel, kBorder);
    char bus[32];
    std::snprintf(bus, sizeof bus, uiText("mix_bus_fmt"), busLabel(i).c_str());
    drawText(dc, uiFont(9, false), w + 114, 110, bus, kAccent);
    paintMeter(dc, w, 132, "meter_in", levels.in);
    paintMeter(dc, w, 146, "meter_out", levels.out);
    paintFader(dc, w, c, s.gainDb);
    paintPan(dc, w, c, s.pan);
    const bool own = owner == kOwnChannel;
    roundRect(dc, w + 38, 472, w + 147, 496, 5, own ? RGB(23, 24, 27) : kPanel, own ? RGB(34, 35, 39) : kBorder);
    centredText(dc, uiFont(9, false), w + 38, 109, 477, uiText(own ? "mix_current_btn" : "mix_enter_btn"),
                own ? kDim : kBright);
    const char* role = own ? "role_own" : owner == kOtherChannel ? "role_other" : "role_none";
    drawText(dc, uiFont(8, false), w + 38, 530, uiText(role), own ? kAccent : kDim);
}

}  // namespace

// The header shows the instance's channel counted from 1 and the member count. A strip falls back
// to a default snapshot labelled "CH n" (n counted from 1) when there is no mixer or the mixer
// gives no snapshot for it.
void AnalyzerView::paintMixer(HDC dc) {
    char header[256];
    std::snprintf(header, sizeof header, uiText("mix_header_fmt"), static_cast<int>(owner_->channel.load()) + 1,
                  static_cast<int>(memberCount()));
    drawText(dc, uiFont(9, false), 14, 66, header, kDim);
    Mixer* mixer = owner_->mixer;
    for (int i = 0; i < kStripCount; ++i) {
        ChannelSnapshot s;
        if (mixer == nullptr || !mixer->channelSnapshot(i, s)) s.label = "CH " + std::to_string(i + 1);
        const InstanceContext* channelOwner = findChannelOwner(i).get();  // compared only
        // A strip owned by this instance is its own, one owned by another instance is other, and
        // one with no owner is none.
        const Ownership owner = channelOwner == owner_ ? kOwnChannel : channelOwner != nullptr ? kOtherChannel : kNoOwner;
        paintStrip(dc, i, s, i == selectedStrip_, owner,
                   {mixInLevel_[static_cast<size_t>(i)], mixOutLevel_[static_cast<size_t>(i)]});
    }
}

// Rows 98 to 550 cover the frame painted at 100 to 548 with two pixels to spare; mixerLevelTick
// marks the same rectangle for each strip, so the two stay in step.
void AnalyzerView::invalidateStrip(int strip) {
    invalidateRect(24 + kStripPitch * strip, 98, 161 + kStripPitch * strip, 550);
}

// Returns false only when the press hits no strip; any press on a strip selects it and returns
// true, even without a mixer. The zones are tried in order: fader, then the pan row across the
// strip, then the enter button. A fader or pan press sets the value at once, so a click makes the
// control jump, and it starts a drag; the enter button starts none.
bool AnalyzerView::mixerMouseDown(int x, int y) {
    const int i = stripAt(x, y);
    if (i < 0) return false;
    if (i != selectedStrip_) {
        // The old strip is invalidated before the index changes, so its highlight is erased.
        invalidateStrip(selectedStrip_);
        selectedStrip_ = i;
    }
    invalidateStrip(i);
    mixDrag_ = {};
    Mixer* mixer = owner_->mixer;
    const int w = stripOffset(i);
    if (mixer == nullptr || x < w + 34 || x > w + 151) return true;
    if (y >= 156 && y <= 422 && x >= w + 40 && x <= w + 145) {
        mixDrag_ = {1, i};
        mixer->setChannelGain(i, faderGainAt(y));
    } else if (y >= 432 && y <= 456) {
        mixDrag_ = {2, i};
        mixer->setChannelPan(i, panAt(x, stripCentre(i)));
    } else if (x >= w + 38 && x < w + 147 && y >= 472 && y < 496) {
        enterChannel(i);
    }
    return true;
}

// While a drag runs, the cursor follows the drag's kind wherever the pointer is; otherwise the
// same zones as mixerMouseDown choose it.
CursorShape AnalyzerView::mixerCursor(int x, int y) const {
    if (mixDrag_.kind == 1) return CursorShape::SizeNS;
    if (mixDrag_.kind == 2) return CursorShape::SizeWE;
    const int i = stripAt(x, y);
    if (i < 0 || owner_->mixer == nullptr) return CursorShape::Arrow;
    const int w = stripOffset(i);
    if (x < w + 34 || x > w + 151) return CursorShape::Arrow;
    if (y >= 156 && y <= 422 && x >= w + 40 && x <= w + 145) return CursorShape::SizeNS;  // the fader
    if (y >= 432 && y <= 456) return CursorShape::SizeWE;                                  // the pan
    if (x >= w + 38 && x < w + 147 && y >= 472 && y < 496) return CursorShape::Hand;       // the enter button
    return CursorShape::Arrow;
}

void AnalyzerView::enterChannel(int channel) {
    // Entering the channel this instance already runs does nothing. The toast counts from 1, so
    // channel 2 is shown as 3. The whole view is repainted because the header and every strip's
    // role line depend on which channel this instance runs.
    if (findChannelInstance(channel).get() == owner_) return;
    setRoleAndTrack(*owner_, kRoleChannel, channel);
    logLinef("ui: mixer enter channel=%d", channel);
    char text[128];
    std::snprintf(text, sizeof text, uiText("mix_entered_fmt"), channel + 1);
    showToast(text);
    invalidateAll();
}

void AnalyzerView::mixerMouseMove(int x, int y) {
    if (mixDrag_.kind == 0 || owner_->mixer == nullptr) return;
    if (window_ == nullptr || GetCapture() != window_) {  // the press ended elsewhere
        mixDrag_ = {};
        return;
    }
    const int i = mixDrag_.strip;
    if (mixDrag_.kind == 1) {
        owner_->mixer->setChannelGain(i, faderGainAt(y));
    } else {
        owner_->mixer->setChannelPan(i, panAt(x, stripCentre(i)));
    }
    invalidateStrip(i);
}

// The release coordinates are ignored. The snapshot is refreshed first, so the plug-in paths read
// below are current. For example, if every strip's snapshot has an empty path while a rack channel
// still names one, the rack is left as it is; in every other case syncRackChannels copies the
// mixer into it. The rack file is written only when owner_->first is set.
void AnalyzerView::mixerMouseUp(int, int) {
    if (mixDrag_.kind == 0) return;
    mixDrag_ = {};
    Mixer* mixer = owner_->mixer;
    if (mixer == nullptr) return;
    // The rack follows the mixer, unless the mixer lost the channel plug-ins
    // the rack still names (they have not been restored yet).
    mixer->refreshSnapshotNow();
    bool mixerHasPlugin = false;
    for (int k = 0; k < kStripCount; ++k) {
        ChannelSnapshot s;
        if (mixer->channelSnapshot(k, s) && !s.path.empty()) mixerHasPlugin = true;
    }
    // The recursive document lock guards the rack from here through the sync and the save.
    std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
    bool rackNamesPlugin = false;
    for (const RackChannel& channel : owner_->rack.channels) rackNamesPlugin = rackNamesPlugin || !channel.path.empty();
    if (mixerHasPlugin || !rackNamesPlugin) syncRackChannels(owner_->rack, *mixer);
    if (owner_->first) saveRackFile(owner_->rack);
}

// Returns true only when some shown level moved, after marking the areas to repaint; without a
// mixer it returns false.
bool AnalyzerView::mixerLevelTick() {
    Mixer* mixer = owner_->mixer;
    if (mixer == nullptr) return false;
    // Snapshots read a strip no instance runs any more as silent.
    bool changed = false;
    // fallMeter gives the next shown value from the current one and the reading. A step smaller
    // than 0.2 is dropped and the shown value is kept: from -20.0, a next value of -20.1 leaves it
    // at -20.0, while -19.5 is stored.
    auto update = [&changed](float& shown, float readingDb) {
        const float next = fallMeter(shown, readingDb);
        if (std::fabs(next - shown) < 0.2f) return;
        shown = next;
        changed = true;
    };
    for (int i = 0; i < kStripCount; ++i) {
        ChannelSnapshot s;
        // A strip without a snapshot keeps its last shown levels.
        if (!mixer->channelSnapshot(i, s)) continue;
        update(mixInLevel_[static_cast<size_t>(i)], static_cast<float>(peakDb(s.inPeak)));
        update(mixOutLevel_[static_cast<size_t>(i)], static_cast<float>(peakDb(s.outPeak)));
    }
    if (!changed) return false;
    // Every strip is marked, not only the changed ones, along with the band from y 528 to the
    // bottom across the whole view.
    for (int i = 0; i < kStripCount; ++i) markDirty(24 + kStripPitch * i, 98, 161 + kStripPitch * i, 550);
    markDirty(0, 528, kViewWidth, kViewHeight);
    return true;
}

}  // namespace zel
