// Diagnostic exports of the mixer and the session: a test harness reads the
// contexts, the session, its published graphs and the mixer as JSON, queues
// and drains remote edits, and sets mixer channels. Compiled into the module only.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/json.h"
#include "graph/builtin_param.h"
#include "graph/node_graph.h"
#include "mixer/instance_context.h"
#include "mixer/session.h"

namespace {

// Looks up a context by creation-order index in a fresh snapshot. A negative index is rejected
// before the snapshot is taken, so casting it to size_t can never wrap it into a huge
// valid-looking index.
zel::InstanceContext* contextAt(int index) {
    if (index < 0) return nullptr;
    std::vector<zel::InstanceContext*> contexts = zel::snapshotContexts();
    return static_cast<size_t>(index) < contexts.size() ? contexts[static_cast<size_t>(index)] : nullptr;
}

// Passes the text through the JSON writer instead of adding quote marks by hand. That way a quote
// or control character in a label or plug-in name comes out escaped inside the hand-built mixer
// text.
std::string quoted(const std::string& text) { return zel::writeJson(zel::JsonValue(text)); }

const char* boolText(bool value) { return value ? "true" : "false"; }

// Ids go out as decimal strings, not JSON numbers. A 64-bit id can be larger than 2^53, and a
// double cannot hold such a value exactly.
std::string idText(std::uint64_t id) { return std::to_string(id); }

// Reads the member count under the session's own mutex. A context with no session counts as 0
// members.
std::int32_t memberCountOf(zel::InstanceContext& context) {
    if (context.session == nullptr) return 0;
    std::lock_guard<std::mutex> lock(context.session->lock);
    return context.session->memberCount;
}

// Builds the JSON by string concatenation rather than through JsonValue. "active" is true when at
// least one channel differs from its defaults. A null context or a null mixer yields an error
// object instead.
std::string mixerJson(zel::InstanceContext* context) {
    if (context == nullptr || context->mixer == nullptr) return "{\"error\":\"no state\"}";
    zel::Mixer& mixer = *context->mixer;
    std::string out = "{\"active\":";
    out += boolText(mixer.nonDefaultChannels() > 0);
    out += ",\"busMode\":" + std::to_string(context->mixerRole.load());
    out += ",\"track\":" + std::to_string(context->channel.load());
    out += ",\"sessionMembers\":" + std::to_string(memberCountOf(*context));
    out += ",\"channels\":{";
    bool firstEntry = true;
    // A channel whose snapshot fails is left out. firstEntry puts a comma before every entry
    // except the first one actually written, so skipped channels leave no stray separators.
    for (std::int32_t k = 0; k < zel::kMixerChannels; ++k) {
        zel::ChannelSnapshot s;
        if (!mixer.channelSnapshot(k, s)) continue;
        char numbers[160];
        // Gain is written with two decimals, pan with one and the peaks with five; for example, a
        // gain of -3.456 becomes -3.46. snprintf truncates rather than overruns if the text would
        // exceed 160 bytes.
        std::snprintf(numbers, sizeof numbers, "\"gainDb\":%.2f,\"pan\":%.1f,\"params\":%d,\"inPeak\":%.5f,\"outPeak\":%.5f",
                      s.gainDb, s.pan, static_cast<int>(s.paramCount), static_cast<double>(s.inPeak),
                      static_cast<double>(s.outPeak));
        out += firstEntry ? "" : ",";
        firstEntry = false;
        // The key is "c" followed by the channel index, and "bus" repeats that index. For example,
        // channel 2 gives "c2":{...,"bus":2,...}.
        out += "\"c" + std::to_string(k) + "\":{\"label\":" + quoted(s.label) + ",\"bus\":" + std::to_string(k) +
               ",\"plugin\":" + quoted(s.name) + ",\"loaded\":" + boolText(s.hasInstance) +
               ",\"failed\":" + boolText(s.failed) + ",\"bypass\":" + boolText(s.bypass) +
               ",\"mute\":" + boolText(s.mute) + ",\"solo\":" + boolText(s.solo) + "," + numbers + "}";
    }
    out += "}}";
    return out;
}

// withMeters picks the extra fields: false adds "failed" (the graphs view), while true adds bypass
// and both peaks (the session view).
zel::JsonValue channelJson(zel::Mixer& mixer, std::int32_t k, bool withMeters) {
    zel::ChannelSnapshot s;
    mixer.channelSnapshot(k, s);
    zel::JsonValue item = zel::JsonValue::object();
    zel::setMember(item, "channel", k);
    zel::setMember(item, "label", s.label);
    zel::setMember(item, "plugin", s.name);
    zel::setMember(item, "loaded", s.hasInstance);
    if (!withMeters) zel::setMember(item, "failed", s.failed);
    zel::setMember(item, "gainDb", s.gainDb);
    zel::setMember(item, "pan", s.pan);
    zel::setMember(item, "mute", s.mute);
    zel::setMember(item, "solo", s.solo);
    if (withMeters) {
        zel::setMember(item, "bypass", s.bypass);
        zel::setMember(item, "inPeak", static_cast<double>(s.inPeak));
        zel::setMember(item, "outPeak", static_cast<double>(s.outPeak));
    }
    return item;
}

}  // namespace

// Lists every context in creation order. The mixer channels come from the first non-private
// context whose mixer pointer is set. If there is no such context, "mixer" is an empty array.
ZEL_EXPORT const char* ZEL_DebugGraphs() {
    static std::string text;
    zel::JsonValue root = zel::JsonValue::object();
    zel::JsonValue contexts = zel::JsonValue::array();
    zel::Mixer* mixer = nullptr;
    for (zel::InstanceContext* context : zel::snapshotContexts()) {
        zel::JsonValue item = zel::JsonValue::object();
        zel::setMember(item, "id", idText(context->peerId.load()));
        zel::setMember(item, "refs", context->referenceCount);
        {
            // Rack slots are read under the recursive document lock, and the scope releases it
            // straight away. Node and edge counts come from the graph itself, outside the lock.
            std::lock_guard<std::recursive_mutex> document(context->documentLock);
            zel::setMember(item, "slots", static_cast<int>(context->rack.slots.size()));
        }
        zel::setMember(item, "nodes", context->graph.nodeCount());
        zel::setMember(item, "edges", static_cast<int>(context->graph.getCables().size()));
        zel::setMember(item, "paired", context->controllerAttached);
        zel::setMember(item, "track", context->channel.load());
        zel::setMember(item, "busMode", context->mixerRole.load());
        zel::setMember(item, "sessionMembers", memberCountOf(*context));
        zel::setMember(item, "private", context->isPrivate);
        zel::pushItem(contexts, item);
        // Private contexts are listed but never supply the mixer. A non-private context without a
        // mixer leaves the search open for a later one.
        if (mixer == nullptr && !context->isPrivate) mixer = context->mixer;
    }
    zel::setMember(root, "contexts", contexts);
    zel::JsonValue channels = zel::JsonValue::array();
    if (mixer != nullptr) {
        for (std::int32_t k = 0; k < zel::kMixerChannels; ++k) zel::pushItem(channels, channelJson(*mixer, k, false));
    }
    zel::setMember(root, "mixer", channels);
    text = zel::writeJson(root);
    return text.c_str();
}

ZEL_EXPORT const char* ZEL_DebugMixer() {
    static std::string text;
    text = mixerJson(contextAt(0));
    return text.c_str();
}

ZEL_EXPORT const char* ZEL_DebugMixerAt(int contextIndex) {
    static std::string text;
    text = mixerJson(contextAt(contextIndex));
    return text.c_str();
}

// Members and their count are read under one hold of the session lock, so the list and the number
// agree.
ZEL_EXPORT const char* ZEL_DebugSession() {
    static std::string text;
    zel::JsonValue root = zel::JsonValue::object();
    zel::Session* session = zel::sharedSession();
    const std::vector<zel::InstanceContext*> contexts = zel::snapshotContexts();
    zel::JsonValue members = zel::JsonValue::array();
    std::int32_t count = 0;
    if (session != nullptr) {
        std::lock_guard<std::mutex> lock(session->lock);
        count = session->memberCount;
        for (zel::InstanceContext* member : session->members) {
            // Gives each member's position in the current snapshot. It stays -1 when the member is
            // not found there.
            int index = -1;
            for (size_t i = 0; i < contexts.size(); ++i) {
                if (contexts[i] == member) index = static_cast<int>(i);
            }
            zel::JsonValue item = zel::JsonValue::object();
            zel::setMember(item, "index", index);
            zel::setMember(item, "id", idText(member->peerId.load()));
            zel::setMember(item, "track", member->channel.load());
            zel::setMember(item, "busMode", member->mixerRole.load());
            zel::pushItem(members, item);
        }
    }
    zel::setMember(root, "count", count);
    zel::setMember(root, "members", members);
    zel::JsonValue channels = zel::JsonValue::array();
    zel::JsonValue canvas = zel::JsonValue::array();
    // For every channel, reports three things. The session mixer's strip with meters. The owning
    // context's id, or an empty string when findChannelOwner returns nothing. The node and edge
    // counts of the rack published for that channel.
    if (session != nullptr) {
        for (std::int32_t k = 0; k < zel::kMixerChannels; ++k) {
            zel::JsonValue item = channelJson(session->mixer, k, true);
            const zel::ContextRef owner = zel::findChannelOwner(k);
            zel::setMember(item, "owner", owner ? idText(owner->peerId.load()) : std::string());
            zel::pushItem(channels, item);
            zel::Rack rack;
            // "live" is readPublished's result. The counts come from the rack as readPublished
            // leaves it, which starts out default-constructed.
            const bool live = zel::readPublished(k, rack);
            zel::JsonValue band = zel::JsonValue::object();
            zel::setMember(band, "channel", k);
            zel::setMember(band, "live", live);
            zel::setMember(band, "nodes", static_cast<int>(rack.slots.size()));
            zel::setMember(band, "edges", static_cast<int>(rack.edges.size()));
            zel::pushItem(canvas, band);
        }
    }
    zel::setMember(root, "channels", channels);
    zel::setMember(root, "canvas", canvas);
    text = zel::writeJson(root);
    return text.c_str();
}

// The channel is passed to readPublished unchecked. Nodes get "x" and "y" only when posSet is
// true, so an unpositioned node has no coordinates at all.
ZEL_EXPORT const char* ZEL_DebugCanvasAt(int channel) {
    static std::string text;
    zel::Rack rack;
    const bool live = zel::readPublished(channel, rack);
    zel::JsonValue root = zel::JsonValue::object();
    zel::setMember(root, "channel", channel);
    zel::setMember(root, "live", live);
    zel::setMember(root, "count", static_cast<int>(rack.slots.size()));
    zel::JsonValue edges = zel::JsonValue::array();
    for (const zel::RackEdge& edge : rack.edges) {
        zel::JsonValue pair = zel::JsonValue::array();
        zel::pushItem(pair, edge.from);
        zel::pushItem(pair, edge.to);
        zel::pushItem(edges, pair);
    }
    zel::setMember(root, "edges", edges);
    zel::setMember(root, "inX", static_cast<double>(rack.masterInX));
    zel::setMember(root, "inY", static_cast<double>(rack.masterInY));
    zel::setMember(root, "outX", static_cast<double>(rack.masterOutX));
    zel::setMember(root, "outY", static_cast<double>(rack.masterOutY));
    zel::JsonValue nodes = zel::JsonValue::array();
    for (const zel::RackSlot& slot : rack.slots) {
        zel::JsonValue item = zel::JsonValue::object();
        zel::setMember(item, "name", slot.name);
        zel::setMember(item, "builtin", slot.builtin);
        zel::setMember(item, "bypass", slot.bypass);
        zel::setMember(item, "sc", slot.sc);
        if (slot.posSet) {
            zel::setMember(item, "x", static_cast<double>(slot.x));
            zel::setMember(item, "y", static_cast<double>(slot.y));
        }
        zel::pushItem(nodes, item);
    }
    zel::setMember(root, "nodes", nodes);
    text = zel::writeJson(root);
    return text.c_str();
}

// Queues, through the oldest context's session, an insert of a built-in node
// (auto-wired, at (0, 0)) on the track. 1 queued, 0 not, -1 no context or session.
ZEL_EXPORT int ZEL_DebugRemoteInsert(int track, int kind) {
    // Index 0 is the oldest context in creation order.
    zel::InstanceContext* context = contextAt(0);
    if (context == nullptr || context->session == nullptr) return -1;
    zel::RemoteEdit edit;
    edit.track = track;
    edit.kind = zel::kEditInsert;
    edit.builtinKind = kind;
    // Only the gain and pan kinds get their built-in name; any other kind is queued under the name
    // "plugin".
    edit.name = kind == zel::kGainNode || kind == zel::kPanNode ? zel::builtinName(kind) : "plugin";
    edit.vendor = "ZEL";
    edit.index = -1;
    edit.x = 0.0;
    edit.y = 0.0;
    edit.flag = 1;
    edit.autoWire = 1;
    return zel::queueRemoteEdit(*context->session, edit) ? 1 : 0;
}

// Drains the context's queued edits; its slot count plus 1, or -1.
ZEL_EXPORT int ZEL_DebugDrain(int contextIndex) {
    zel::InstanceContext* context = contextAt(contextIndex);
    if (context == nullptr) return -1;
    // The document lock is taken only after draining, so the slot count returned includes the
    // edits just applied.
    zel::drain(*context);
    std::lock_guard<std::recursive_mutex> document(context->documentLock);
    // The count is offset by 1 so that an empty rack returns 1, which stays distinct from the -1
    // for a missing context.
    return static_cast<int>(context->rack.slots.size()) + 1;
}

// Returns the context's channel plus 1, as read after setRoleAndTrack, so channel 0 gives 1. A
// missing context gives -1.
ZEL_EXPORT int ZEL_DebugStateSetTrack(int contextIndex, int role, int track) {
    zel::InstanceContext* context = contextAt(contextIndex);
    if (context == nullptr) return -1;
    zel::setRoleAndTrack(*context, role, track);
    return context->channel.load() + 1;
}

// Loads the module's first audio class into the channel of the oldest
// context's mixer: 1 loaded, 0 not, -1 without a context or path.
ZEL_EXPORT int ZEL_DebugMixerLoad(int channel, const char* path) {
    zel::InstanceContext* context = contextAt(0);
    if (context == nullptr || context->mixer == nullptr || path == nullptr) return -1;
    std::string error;
    return context->mixer->loadChannelPlugin(channel, path, "", "", nullptr, error) ? 1 : 0;
}

ZEL_EXPORT int ZEL_DebugMixerSet(int channel, double gainDb, double pan, int mute, int solo, int bypass) {
    // Only channels 0 through 7 are accepted here; anything else returns -1 before any context is
    // looked up.
    if (channel < 0 || channel > 7) return -1;
    zel::InstanceContext* context = contextAt(0);
    // Returns -2 when there is no oldest context or it has no mixer.
    if (context == nullptr || context->mixer == nullptr) return -2;
    zel::Mixer& mixer = *context->mixer;
    mixer.setChannelGain(channel, gainDb);
    mixer.setChannelPan(channel, pan);
    mixer.setChannelFlag(channel, zel::ChannelFlag::Mute, mute != 0);
    mixer.setChannelFlag(channel, zel::ChannelFlag::Solo, solo != 0);
    mixer.setChannelFlag(channel, zel::ChannelFlag::Bypass, bypass != 0);
    zel::ChannelSnapshot s;
    // Reads the channel back so that the rack stores gain and pan as the mixer reports them. The
    // three flags are stored from the arguments.
    mixer.channelSnapshot(channel, s);
    // Only the rack write is done under the document lock; the mixer setters above run without it.
    std::lock_guard<std::recursive_mutex> document(context->documentLock);
    context->rack.setChannelStrip(channel, static_cast<float>(s.gainDb), static_cast<float>(s.pan), mute != 0,
                                  solo != 0, bypass != 0);
    return 1;
}
