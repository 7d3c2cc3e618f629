/*
 * Implements two mixer tools over the instance's shared Mixer. get_mixer reports each channel's
 * strip, plug-in, meters and owning instance, plus this instance's role. set_channel edits one
 * strip: it reads and checks every argument into a ChannelEdit and applies nothing if any is
 * wrong. It then applies the edits to the mixer, refreshes the snapshot, and copies the resulting
 * strip and plug-in into the instance's rack under the document lock before saving the rack. Both
 * tools return JSON text, or an errorResult when there is no instance or mixer.
 */
#include "assistant/mixer_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "assistant/tool_args.h"
#include "assistant/tool_json.h"
#include "assistant/tool_dispatch.h"
#include "assistant/utf8_cut.h"
#include "mixer/instance_context.h"
#include "mixer/session.h"

namespace zel {
namespace {

const char* const kNoInstance = "no plug-in instance is active";
const char* const kChannelError = "channel must be 0..7 (channel 0 listens to input bus A)";
const char* const kPanError = "pan must be a number (-100..100) or text like \"L30\", \"R20\", \"Centre\"";
const char* const kNothing = "pass at least one of gainDb, pan, mute, solo, bypass, name, reset";
// A strip label is a name on a narrow strip, not a place for text: longer
// labels are cut, on a character boundary.
constexpr std::size_t kLabelMaxBytes = 64;

// Converts a linear peak to dB, floored at -120. Zero, negative, tiny and NaN peaks all give -120,
// since the negated comparison also catches NaN. Example: 0.5 gives about -6.02.
double peakDb(float peak) {
    if (!(peak > 1e-6f)) return -120.0;
    return std::max(-120.0, 20.0 * std::log10(static_cast<double>(peak)));
}

std::string panText(double pan) {
    // The magnitude rounds half up: 29.6 gives "R30", -0.4 gives "C".
    const int n = static_cast<int>(std::fabs(pan) + 0.5);
    if (n < 1) return "C";
    char text[16];
    std::snprintf(text, sizeof text, pan < 0 ? "L%d" : "R%d", n);
    return text;
}

// Bus 0 gives "A", 1 gives "S", and from 2 up "I" followed by the bus minus one; for example, bus
// 3 gives "I2".
std::string busName(std::int32_t bus) {
    if (bus == 0) return "A";
    if (bus == 1) return "S";
    char text[16];
    std::snprintf(text, sizeof text, "I%d", bus - 1);
    return text;
}

JsonValue channelObject(Mixer& mixer, std::int32_t k, InstanceContext& owner) {
    JsonValue c = JsonValue::object();
    ChannelSnapshot s;
    // A channel the mixer cannot snapshot appears in the list as an empty object.
    if (!mixer.channelSnapshot(k, s)) return c;
    setInteger(c, "channel", k);
    setMember(c, "label", s.label);
    setInteger(c, "bus", s.index);
    setMember(c, "busName", busName(s.index));
    // The plugin object is present only when a plug-in name is set.
    if (!s.name.empty()) {
        JsonValue p = JsonValue::object();
        setMember(p, "name", s.name);
        setMember(p, "vendor", s.vendor);
        setMember(p, "path", s.path);
        setMember(p, "loaded", s.hasInstance);
        setMember(p, "failed", s.failed);
        setInteger(p, "parameters", s.paramCount);
        setInteger(p, "latencySamples", s.latency);
        if (!s.error.empty()) setMember(p, "error", s.error);
        setMember(c, "plugin", p);
    }
    setMember(c, "bypass", s.bypass);
    setMember(c, "gainDb", s.gainDb);
    setMember(c, "pan", panText(s.pan));
    setMember(c, "panValue", s.pan);
    setMember(c, "mute", s.mute);
    setMember(c, "solo", s.solo);
    setMember(c, "inDb", peakDb(s.inPeak));
    setMember(c, "outDb", peakDb(s.outPeak));
    // Without a session the owner lookup is skipped and the channel reports "none".
    const ContextRef channelOwner = owner.session != nullptr ? findChannelInstance(k) : ContextRef();
    setMember(c, "owner", !channelOwner ? "none" : channelOwner.get() == &owner ? "this" : "other");
    return c;
}

// Any role other than summing or channel falls through to the master text.
const char* modeText(std::int32_t role) {
    switch (role) {
        case kRoleSumming: return "all buses (single instance: its 8 input buses are 8 channels)";
        case kRoleChannel: return "one track (this instance renders its own channel)";
        default: return "master (node graph only, no channel work)";
    }
}

// The members of set_channel, read and checked before anything is applied.
struct ChannelEdit {
    std::optional<double> gainDb;
    std::optional<double> pan;
    std::optional<bool> mute, solo, bypass;
    std::string label;
    bool reset = false;
    // reset alone counts as an edit; an empty label counts as no label.
    bool any() const { return gainDb || pan || mute || solo || bypass || !label.empty() || reset; }
};

}  // namespace

// Spaces and tabs are removed first, so "L 30" reads like "L30", and the centre words and "0" give
// 0. An optional leading L or R in either case sets the sign, then a number must follow. Example:
// "l45" gives -45, and "R150" is clamped to 100.
bool readPanText(const std::string& text, double& pan) {
    std::string t;
    for (char c : text)
        if (c != ' ' && c != '\t') t += c;
    if (t.empty()) return false;
    const std::string lowered = lowerAscii(t);
    if (lowered == "center" || lowered == "centre" || lowered == "c" || lowered == "0") {
        pan = 0.0;
        return true;
    }
    double sign = 1.0;
    std::size_t start = 0;
    if (t[0] == 'L' || t[0] == 'l') {
        sign = -1.0;
        start = 1;
    } else if (t[0] == 'R' || t[0] == 'r') {
        start = 1;
    }
    const char* begin = t.c_str() + start;
    char* end = nullptr;
    const double n = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(n)) return false;
    pan = std::clamp(sign * n, -100.0, 100.0);
    return true;
}

std::string getMixerTool(const JsonValue&, InstanceContext* owner) {
    if (owner == nullptr || owner->mixer == nullptr) return errorResult(kNoInstance);
    Mixer& mixer = *owner->mixer;
    JsonValue out = JsonValue::object();
    setInteger(out, "channelCount", kMixerChannels);
    setMember(out, "active", mixer.nonDefaultChannels() > 0);
    JsonValue channels = JsonValue::array();
    for (std::int32_t k = 0; k < kMixerChannels; ++k) pushItem(channels, channelObject(mixer, k, *owner));
    setMember(out, "channels", channels);
    JsonValue self = JsonValue::object();
    // Role and channel are atomics, each read once here.
    const std::int32_t role = owner->mixerRole.load();
    setMember(self, "mode", modeText(role));
    setInteger(self, "busMode", role);
    setInteger(self, "channel", owner->channel.load());
    std::int32_t members = 1;
    // memberCount is read under the session's lock. A count below 1, or an instance with no
    // session, is reported as 1.
    if (Session* session = owner->session) {
        std::lock_guard<std::mutex> lock(session->lock);
        members = std::max(1, session->memberCount);
    }
    setInteger(self, "instances", members);
    setMember(self, "note",
              "channel owner 'this' = rendered by the instance you are talking to, 'other' = rendered by another "
              "track's instance, 'none' = no instance feeds that channel (its plugin is loaded but idle)");
    setMember(out, "thisInstance", self);
    setMember(out, "routing",
              "stereo input bus k -> channel k plug-in -> gain/pan/mute/solo -> sum. Several instances on several "
              "tracks share this mixer: each instance renders its own channel and the DAW sums the tracks; the node "
              "graph of each instance then runs on its own track.");
    setMember(out, "note",
              "the mixer (channels, plugins, levels) is shared by every instance in the project, so both track "
              "editors show and edit the same channels. Channel plug-ins run in the audio path of their own track; "
              "inserting into a channel owned by the other track works from here too.");
    return writeJson(out);
}

std::string setChannelTool(const JsonValue& args, InstanceContext* owner) {
    if (owner == nullptr || owner->mixer == nullptr) return errorResult(kNoInstance);
    ArgReader r(args);
    const JsonValue* channelArg = args.find("channel");
    // channel must be a finite number. Fractions are truncated, so 3.9 means channel 3, and
    // clamping to -1..8 keeps huge values out of the int cast while they still fail the 0..7
    // check.
    if (channelArg == nullptr || !channelArg->isNumber() || !std::isfinite(channelArg->number))
        return errorResult(kChannelError);
    const double channelNumber = std::trunc(std::clamp(channelArg->number, -1.0, 8.0));
    if (channelNumber < 0.0 || channelNumber > 7.0) return errorResult(kChannelError);
    const std::int32_t k = static_cast<std::int32_t>(channelNumber);

    ChannelEdit edit;
    edit.gainDb = r.number("gainDb", false);
    if (const std::optional<double> gain = r.number("gain", false)) edit.gainDb = gain;  // gain wins
    // A null pan counts as absent. A number is clamped to -100..100, a string goes through
    // readPanText, and anything else records the pan error in the reader.
    if (const JsonValue* pan = args.find("pan"); pan != nullptr && !pan->isNull()) {
        double value = 0.0;
        if (pan->isNumber() && std::isfinite(pan->number))
            edit.pan = std::clamp(pan->number, -100.0, 100.0);
        else if (pan->isString() && readPanText(pan->string, value))
            edit.pan = value;
        else
            r.fail(kPanError);
    }
    edit.mute = r.flag("mute", false);
    edit.solo = r.flag("solo", false);
    edit.bypass = r.flag("bypass", false);
    // name takes precedence over label, and the chosen text is cut to 64 bytes on a UTF-8
    // boundary.
    const std::string name = r.text("name", false).value_or(std::string());
    const std::string label = r.text("label", false).value_or(std::string());
    edit.label = utf8Prefix(!name.empty() ? name : label, kLabelMaxBytes);
    edit.reset = r.flag("reset", false).value_or(false);
    // Any reader failure, including the pan error, rejects the whole call before the mixer is
    // touched.
    if (!r.ok()) return errorResult(r.error());
    if (!edit.any()) return errorResult(kNothing);

    Mixer& mixer = *owner->mixer;
    if (edit.gainDb) mixer.setChannelGain(k, *edit.gainDb);
    if (edit.pan) mixer.setChannelPan(k, *edit.pan);
    if (edit.mute) mixer.setChannelFlag(k, ChannelFlag::Mute, *edit.mute);
    if (edit.solo) mixer.setChannelFlag(k, ChannelFlag::Solo, *edit.solo);
    if (edit.bypass) mixer.setChannelFlag(k, ChannelFlag::Bypass, *edit.bypass);
    if (!edit.label.empty()) mixer.setChannelLabel(k, edit.label);
    // reset runs after the other edits, so gainDb together with reset ends at 0 dB, centred, with
    // no flags. The label is not reset.
    if (edit.reset) {
        mixer.setChannelFlag(k, ChannelFlag::Mute, false);
        mixer.setChannelFlag(k, ChannelFlag::Solo, false);
        mixer.setChannelFlag(k, ChannelFlag::Bypass, false);
        mixer.setChannelGain(k, 0.0);
        mixer.setChannelPan(k, 0.0);
    }

    // The snapshot is refreshed before the read-back, so the rack and the reply are built from the
    // state after these edits.
    mixer.refreshSnapshotNow();
    ChannelSnapshot s;
    if (mixer.channelSnapshot(k, s)) {
        {
            // Under the recursive document lock, the rack takes the whole channel from the
            // snapshot (plug-in, strip and label), not only the edited fields.
            std::lock_guard<std::recursive_mutex> document(owner->documentLock);
            Rack& rack = owner->rack;
            if (!s.path.empty())
                rack.setChannelPlugin(k, s.path, s.name, s.vendor, s.classId);
            else
                rack.clearChannelPlugin(k);
            rack.setChannelStrip(k, static_cast<float>(s.gainDb), static_cast<float>(s.pan), s.mute, s.solo, s.bypass);
            rack.setChannelLabel(k, s.label);
        }
        // The rack is saved after the document lock is released. If the snapshot fails, neither
        // the rack nor its file changes, but the mixer edits stay in place.
        saveOwnedRack(*owner);
    }
    JsonValue out = channelObject(mixer, k, *owner);
    setMember(out, "changed", true);
    return writeJson(out);
}

}  // namespace zel
