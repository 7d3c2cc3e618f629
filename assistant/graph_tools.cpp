/*
 * Implements the assistant's graph tools. Each one reads its JSON arguments with ArgReader, checks
 * them against a NodeGraph and returns a JSON string built with writeJson or errorResult. An edit
 * to the owner's own graph is first offered to the open editor through handToEditor when every
 * slot it names is at or below kLastEditorSlot. If the editor does not take it, the tool edits the
 * graph directly and then calls recordEdit, which updates the rack, copies the cables into it and
 * saves it. When `track` names another channel of the session, the edit is checked against that
 * track's graph and queued as a RemoteEdit. Parameter tools reach either a graph slot or a mixer
 * channel plug-in through the ParamTarget interface.
 */
#include "assistant/graph_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "assistant/editor_bridge.h"
#include "assistant/tool_args.h"
#include "assistant/tool_json.h"
#include "assistant/tool_dispatch.h"
#include "assistant/tool_modules.h"
#include "graph/builtin_param.h"
#include "mixer/instance_context.h"
#include "mixer/session.h"

namespace zel {
namespace {

// Slots handed to the open editor so that it animates the edit.
constexpr std::int32_t kLastEditorSlot = 8;
// Ranges integer arguments are clamped to before conversion.
constexpr double kIndexLimit = 1e6;
// Upper bound for the optional `track` argument; the lower bound of -1 in readTrack means "this
// instance".
constexpr double kTrackLimit = 1000.0;
// The largest value a std::uint32_t holds, so a clamped parameter id survives the cast to
// std::uint32_t without wrapping.
constexpr double kParamIdLimit = 4294967295.0;
// Stepped parameters with at most this many steps get their selectable display texts listed as
// "choices".
constexpr std::int32_t kMaxChoices = 24;

// Error texts shared by several tools, so each failure reads the same whatever tool reports it.
const char* const kNoInstance = "no plug-in instance is active";
const char* const kSlotRange = "slot out of range";
const char* const kFromError = "'from' must be -1 (Audio Input) or a slot index";
const char* const kToError = "'to' must be -2 (Audio Output) or a slot index";
const char* const kIdOrName = "id or name is required";
const char* const kValueOrText = "pass value 0..1 or text with the plug-in's display value";
const char* const kTrackArg = "track";

// Case-sensitive substring test; callers lowercase both sides first with lowerAscii.
bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// True when `word` occurs in `lowered` as a whole token. A token is a run of lowercase letters or
// digits, so "gain" matches "my gain stage" and "gain-2" but not "gainer". Uppercase letters count
// as separators, so the text must already be lowercased.
bool hasWord(const std::string& lowered, const char* word) {
    // Only a-z and 0-9 form tokens; every other character, including uppercase and non-ASCII
    // bytes, separates them.
    auto isWordChar = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // Each pass of the outer loop skips separators, measures one token [i, j) and compares it with
    // `word`.
    std::size_t i = 0;
    while (i < lowered.size()) {
        while (i < lowered.size() && !isWordChar(lowered[i])) ++i;
        std::size_t j = i;
        while (j < lowered.size() && isWordChar(lowered[j])) ++j;
        // The token must equal `word` exactly. The compare covers the characters, and the length
        // test stops a token that merely starts with `word` from matching.
        if (j > i && lowered.compare(i, j - i, word) == 0 && std::char_traits<char>::length(word) == j - i)
            return true;
        // Continue after the token. When only separators remained, j equals the size and the loop
        // ends.
        i = j;
    }
    return false;
}

// ---- results -----------------------------------------------------------------

std::string result(const JsonValue& object) { return writeJson(object); }


// ---- the instance's rack ----------------------------------------------------------

// Copies the live cables into the rack after a direct edit.
void syncRackEdges(InstanceContext& owner) {
    // The cable list is copied from the graph before the document lock is taken, so only the rack
    // rewrite runs under the lock.
    const std::vector<Cable> cables = owner.graph.getCables();
    std::lock_guard<std::recursive_mutex> document(owner.documentLock);
    // The rack's edges are replaced wholesale. Any edge the graph no longer has is dropped, and
    // the rack ends up holding exactly the graph's cables.
    owner.rack.edges.clear();
    for (const Cable& c : cables) owner.rack.edges.push_back({c.from, c.to});
}

// Applies `change` to the rack under the document lock, then mirrors the graph's cables into it
// and saves. Cable tools pass an empty change so that only the edge copy and the save happen. The
// lock is released before syncRackEdges takes it again.
void recordEdit(InstanceContext& owner, const std::function<void(Rack&)>& change) {
    {
        std::lock_guard<std::recursive_mutex> document(owner.documentLock);
        change(owner.rack);
    }
    syncRackEdges(owner);
    saveOwnedRack(owner);
}

// Fills `out` with the node's current summary; false when the slot cannot be read.
bool summaryNow(NodeGraph& graph, std::int32_t slot, NodeSummary& out) {
    return graph.getNodeSummary(slot, out);
}

// True when the graph holds a cable with exactly this from/to pair, compared on a fresh copy of
// the cable list.
bool hasCable(NodeGraph& graph, std::int32_t from, std::int32_t to) {
    const std::vector<Cable> cables = graph.getCables();
    return std::find(cables.begin(), cables.end(), Cable{from, to}) != cables.end();
}

// Only the editor of the instance whose graph the action edits executes it.
bool handToEditor(InstanceContext* owner, const AiAction& action, bool& handedOver, std::string& text) {
    auto shared = std::make_shared<AiAction>(action);
    shared->target = owner != nullptr ? owner->peerId.load() : 0;
    return runOnEditor(shared, handedOver, text);
}

// ---- another track ------------------------------------------------------------------

struct Remote {
    // True when the tool must act on the other track rather than on the owner's own graph.
    bool taken = false;
    // Zero-based track index, reported to the user one-based as "channel".
    std::int32_t track = -1;
    ContextRef target;  // held while the tool reads its graph
    // Set exactly when `taken` is true but no instance was found. An empty error with `taken`
    // therefore implies a valid `target`.
    std::string error;
};

// The remote branch is taken when `track` names a channel other than the
// owner's own and the owner belongs to a session.
Remote remoteFor(InstanceContext& owner, const std::optional<std::int64_t>& track) {
    // Returns a not-taken result, meaning "edit locally", for an absent or negative track, for an
    // owner outside a session, and for the owner's own channel.
    Remote r;
    if (!track || *track < 0 || owner.session == nullptr || *track == owner.channel.load()) return r;
    r.taken = true;
    r.track = static_cast<std::int32_t>(*track);
    // A private instance never looks up other channels. Its target stays empty, so the error below
    // is always set for it.
    if (!owner.isPrivate) r.target = findChannelInstance(r.track);
    if (!r.target)
        r.error = "track " + std::to_string(r.track + 1) + " has no plug-in instance in this project";
    return r;
}

// Stamps the track on the edit and queues it. The reply holds no result, only a note that the edit
// runs later on that track, so a caller must read the graph again to see the outcome.
std::string queueRemote(RemoteEdit edit, std::int32_t track, const char* tool) {
    edit.track = track;
    if (!queueRemoteEdit(edit)) return errorResult("the edit could not be queued");
    JsonValue out = JsonValue::object();
    setMember(out, "queued", true);
    setInteger(out, "track", track);
    // "channel" is the one-based form of the track. For example, track 2 is reported as channel 3.
    setInteger(out, "channel", track + 1);
    setMember(out, "tool", tool);
    setMember(out, "note",
              "queued for that track's instance; it is applied on that track's message thread - read the graph "
              "again to see the result");
    return result(out);
}

// ---- parameters of a graph node or a mixer channel plug-in -----------------------------

class ParamTarget {
public:
    virtual ~ParamTarget() = default;
    // Fills `out` with every parameter and its current value; false when the parameters cannot be
    // read at all.
    virtual bool list(std::vector<ParamListEntry>& out) = 0;
    // Resolves a parameter title, as the target matches it, to its id.
    virtual bool find(const std::string& name, std::uint32_t& id) = 0;
    // `value` is normalized to 0..1, as checkParamChoice enforces before any setter runs.
    virtual bool setValue(std::uint32_t id, double value) = 0;
    virtual bool setText(std::uint32_t id, const std::string& text) = 0;
    // Writes into `text` the display string the target gives for `value` of parameter `id`.
    virtual bool format(std::uint32_t id, double value, std::string& text) = 0;
    // Built-in nodes read typed numbers themselves.
    virtual bool builtin() const { return false; }
};

// Parameters of one slot of a NodeGraph, addressed by slot index on every call. The slot must stay
// at that index for as long as the object is used.
class GraphParams final : public ParamTarget {
public:
    // The summary decides two things once: whether the node is built in, and whether a loaded
    // plug-in honestly has no parameters.
    GraphParams(NodeGraph& graph, std::int32_t slot, const NodeSummary& summary)
        : graph_(graph), slot_(slot), builtin_(summary.kind != kPluginNode),
          // A loaded plug-in that reports no parameters has an empty list.
          noParameters_(summary.kind == kPluginNode && summary.failed == 0 && summary.parameterCount == 0) {}
    // A failed listing still counts as success with an empty list when the node is a loaded
    // plug-in reporting zero parameters. listParameters then says "exposes no VST3 parameters"
    // instead of reporting the slot as unreadable.
    bool list(std::vector<ParamListEntry>& out) override {
        if (graph_.listParams(slot_, out)) return true;
        out.clear();
        return noParameters_;
    }
    bool find(const std::string& name, std::uint32_t& id) override {
        // findParam's index output is not needed here and is discarded.
        std::int32_t index = 0;
        return graph_.findParam(slot_, name, id, index);
    }
    bool setValue(std::uint32_t id, double value) override { return graph_.setParam(slot_, id, value); }
    bool setText(std::uint32_t id, const std::string& text) override { return graph_.setParamByText(slot_, id, text); }
    bool format(std::uint32_t id, double value, std::string& text) override {
        return graph_.formatParam(slot_, id, value, text);
    }
    bool builtin() const override { return builtin_; }

private:
    NodeGraph& graph_;
    std::int32_t slot_;
    bool builtin_;
    bool noParameters_;
};

// A mixer channel's plug-in, called on a counted reference taken under the
// mixer's lock and used after it is released (a call can be a round trip to
// the plug-in's own thread; the audio thread must not wait for it).
class ChannelParams final : public ParamTarget {
public:
    ChannelParams(Mixer& mixer, std::int32_t channel) : mixer_(mixer), channel_(channel) {}
    // Every call takes a fresh counted reference to the channel's instance, so a plug-in unloaded
    // between calls makes the next call fail rather than use a stale object.
    bool list(std::vector<ParamListEntry>& out) override {
        out.clear();
        const InstanceRef in = mixer_.shareChannelInstance(channel_);
        return in && listInstanceParams(*in, out);
    }
    bool find(const std::string& name, std::uint32_t& id) override {
        const InstanceRef in = mixer_.shareChannelInstance(channel_);
        std::int32_t index = 0;
        return in && vst3host::findParameter(*in, name, id, index);
    }
    bool setValue(std::uint32_t id, double value) override {
        const InstanceRef in = mixer_.shareChannelInstance(channel_);
        return in && vst3host::setParameter(*in, id, value);
    }
    bool setText(std::uint32_t id, const std::string& text) override {
        const InstanceRef in = mixer_.shareChannelInstance(channel_);
        return in && vst3host::setParameterFromText(*in, id, text);
    }
    // Reports success whenever an instance exists, even when the plug-in gives an empty text.
    // parameterEntry treats an empty text as the end of the choices.
    bool format(std::uint32_t id, double value, std::string& text) override {
        const InstanceRef in = mixer_.shareChannelInstance(channel_);
        if (!in) return false;
        text = vst3host::parameterText(*in, id, value);
        return true;
    }

private:
    Mixer& mixer_;
    std::int32_t channel_;
};

// A typed number the built-in nodes would read as infinite or NaN (the pan
// node skips a leading L or R).
bool nonFiniteNumberText(const std::string& text) {
    // Spaces and tabs are removed first, so " - inf dB" is read as "-infdB".
    std::string t;
    for (char c : text)
        if (c != ' ' && c != '\t') t += c;
    // Empty or blank text is not a non-finite number; other checks handle it.
    if (t.empty()) return false;
    const char first = t[0];
    // Exactly one leading L/l/R/r is skipped, matching the pan node's "L30" and "R30" forms.
    const std::size_t start = (first == 'L' || first == 'l' || first == 'R' || first == 'r') ? 1 : 0;
    const char* begin = t.c_str() + start;
    char* end = nullptr;
    const double n = std::strtod(begin, &end);
    // True only when strtod parsed something and it is infinite or NaN. For example, "inf" and
    // "Lnan" give true, while "-6 dB" and "Center" give false ("Center" parses nothing).
    return end != begin && !std::isfinite(n);
}

// The mixer channel addressed by a tool: its plug-in must be loaded.
std::string channelProblem(Mixer* mixer, std::int32_t channel, std::string& name) {
    // Only the upper bound is checked here; callers pass a channel only when it is 0 or more.
    if (channel > 7) return "channel must be 0..7";
    ChannelSnapshot s;
    if (mixer == nullptr) return kNoInstance;
    // The snapshot is refreshed first so that the checks below see the channel's current state.
    mixer->refreshSnapshotNow();
    // A channel with no snapshot or with an empty plug-in name has nothing loaded into it.
    if (!mixer->channelSnapshot(channel, s) || s.name.empty())
        return "channel has no plug-in; load one into the channel in the editor's mixer strip first";
    if (!s.hasInstance) {
        std::string message = "channel plug-in is not loaded";
        if (!s.error.empty()) message += ": " + s.error;
        return message;
    }
    // `name` is written only on success. An empty returned string means the channel is usable.
    name = s.name;
    return std::string();
}

// Linear search by parameter id. The returned pointer points into `list` and is valid only while
// that vector lives unchanged.
const ParamListEntry* entryWithId(const std::vector<ParamListEntry>& list, std::uint32_t id) {
    for (const ParamListEntry& e : list)
        if (e.description.id == id) return &e;
    return nullptr;
}

// Reads and checks `limit` (1..200, else 40) and friends of get_plugin_parameters.
struct ListOptions {
    // Page size; out-of-range requests fall back to this value in getPluginParametersTool.
    std::int32_t limit = 40;
    std::int32_t offset = 0;
    // The lowercased search text used for matching. searchAsGiven keeps the user's spelling for
    // the "no match" note.
    std::string search;
    std::string searchAsGiven;
    bool namesOnly = false;
};

JsonValue parameterEntry(const ParamListEntry& e, ParamTarget& target, bool namesOnly) {
    const vst3host::ParameterDescription& d = e.description;
    JsonValue p = JsonValue::object();
    // The id is stored as a JSON number (double), which holds every 32-bit id exactly.
    setMember(p, "id", JsonValue(static_cast<double>(d.id)));
    setMember(p, "title", d.title);
    if (!d.units.empty()) setMember(p, "units", d.units);
    setMember(p, "value", d.currentValue);
    if (!e.displayText.empty()) setMember(p, "display", e.displayText);
    // With namesOnly, an entry stops after id, title, units and current value/display.
    if (namesOnly) return p;
    setMember(p, "default", d.defaultValue);
    if (!e.defaultText.empty()) setMember(p, "defaultDisplay", e.defaultText);
    if (d.stepCount > 0) setInteger(p, "steps", d.stepCount);
    // For a stepped parameter, the steps map to normalized values j / stepCount for j =
    // 0..stepCount. For example, stepCount 2 formats 0, 0.5 and 1 into three choices.
    if (d.stepCount > 0 && d.stepCount <= kMaxChoices) {
        JsonValue choices = JsonValue::array();
        for (std::int32_t j = 0; j <= d.stepCount; ++j) {
            std::string text;
            // The first value the target cannot format, or formats as empty text, ends the list,
            // so "choices" may be shorter than stepCount + 1.
            if (!target.format(d.id, static_cast<double>(j) / d.stepCount, text) || text.empty()) break;
            pushItem(choices, text);
        }
        setMember(p, "choices", choices);
    }
    return p;
}

// Filters the target's parameters by lowercase title substring, then pages through the matches.
// `unreadable` is the error returned when the list cannot be read.
std::string listParameters(ParamTarget& target, const char* addressKey, std::int32_t address, const std::string& name,
                           const ListOptions& options, const char* unreadable) {
    std::vector<ParamListEntry> list;
    if (!target.list(list)) return errorResult(unreadable);
    std::vector<const ParamListEntry*> matches;
    for (const ParamListEntry& e : list)
        if (options.search.empty() || contains(lowerAscii(e.description.title), options.search)) matches.push_back(&e);
    JsonValue params = JsonValue::array();
    // Paging runs over the matches, not over the full list. For example, with 100 matches, offset
    // 40 and limit 40, matches 40..79 are returned. An offset past the end yields an empty page.
    for (std::size_t i = static_cast<std::size_t>(options.offset);
         i < matches.size() && params.items.size() < static_cast<std::size_t>(options.limit); ++i)
        pushItem(params, parameterEntry(*matches[i], target, options.namesOnly));
    JsonValue out = JsonValue::object();
    setInteger(out, addressKey, address);
    setMember(out, "name", name);
    // parameterCount counts every parameter and matched counts the filtered ones, so a caller can
    // tell whether to page further.
    setInteger(out, "parameterCount", static_cast<std::int64_t>(list.size()));
    setInteger(out, "matched", static_cast<std::int64_t>(matches.size()));
    setInteger(out, "offset", options.offset);
    setMember(out, "parameters", params);
    // A note is added only when nothing came back, and it tells apart a plug-in with no parameters
    // from a search with no hits.
    if (list.empty())
        setMember(out, "note", "this plugin exposes no VST3 parameters to the host");
    else if (matches.empty())
        setMember(out, "note", "no parameter title matched '" + options.searchAsGiven + "'");
    return result(out);
}

// The parameter a set_plugin_parameter call names, resolved on `target`.
struct ParamChoice {
    // Set only for a non-negative id argument, already clamped to kParamIdLimit.
    std::optional<std::int64_t> id;
    std::string name;
    // Normalized 0..1 value, used only when `text` is empty.
    std::optional<double> value;
    // Display text such as "-6 dB"; when present it takes precedence over `value`.
    std::string text;
};

// Writes the chosen parameter's id into `id` and returns an empty string, or returns an error
// text. An explicit id must appear in the target's current list, and a failed listing is reported
// as a missing id. Otherwise the name is resolved through the target's find.
std::string resolveParam(ParamTarget& target, const ParamChoice& choice, std::uint32_t& id) {
    std::vector<ParamListEntry> list;
    if (choice.id) {
        id = static_cast<std::uint32_t>(*choice.id);
        if (!target.list(list) || entryWithId(list, id) == nullptr)
            return "no parameter with id " + std::to_string(id) + "; read the ids with get_plugin_parameters";
        return std::string();
    }
    if (!target.find(choice.name, id)) return "no parameter title matches '" + choice.name + "'";
    return std::string();
}

// Checks what can be checked before anything is touched.
std::string checkParamChoice(const ParamChoice& choice, bool builtin) {
    if (!choice.id && choice.name.empty()) return kIdOrName;
    // Without text, a value is required and must lie within 0..1.
    if (choice.text.empty() && (!choice.value || *choice.value < 0.0 || *choice.value > 1.0)) return kValueOrText;
    // Only built-in nodes reject infinite or NaN number text. Plug-ins parse their own text.
    if (!choice.text.empty() && builtin && nonFiniteNumberText(choice.text))
        return "text must hold a finite number (e.g. \"-6 dB\" or \"L30\")";
    return std::string();
}

bool readParamChoice(ArgReader& r, ParamChoice& choice) {
    const std::optional<double> id = r.number("id", false);
    // A negative id is treated as absent, so the name is used instead. Ids above the 32-bit range
    // are clamped before the cast.
    if (id && *id >= 0.0) choice.id = static_cast<std::int64_t>(std::min(*id, kParamIdLimit));
    choice.name = r.text("name", false).value_or(std::string());
    choice.value = r.number("value", false);
    choice.text = r.text("text", false).value_or(std::string());
    // Returns the reader's overall state, which also covers arguments the caller read before this
    // call.
    return r.ok();
}

// Resolves the parameter, sets it, then reads it back for the reply. Text is always set directly
// on the target. A value goes to the editor when `viaEditor` is set, and falls back to setValue
// only if no editor took it.
std::string applyParam(InstanceContext* owner, ParamTarget& target, const char* addressKey, std::int32_t address, const ParamChoice& choice,
                       bool viaEditor, const std::string& nodeName) {
    std::uint32_t id = 0;
    const std::string problem = resolveParam(target, choice, id);
    if (!problem.empty()) return errorResult(problem);
    bool accepted = false;
    if (!choice.text.empty()) {
        accepted = target.setText(id, choice.text);
    } else {
        bool handedOver = false;
        if (viaEditor) {
            AiAction action;
            action.kind = kActionSetParam;
            action.slot = address;
            action.paramId = id;
            action.value = *choice.value;
            action.text2 = nodeName;
            std::string text;
            accepted = handToEditor(owner, action, handedOver, text);
        }
        // After a hand-over, `accepted` is the editor's answer and the graph is not set a second
        // time.
        if (!handedOver) accepted = target.setValue(id, *choice.value);
    }
    // The reply reports the value read back after the set, not the requested one. When the id is
    // missing from the new list, it reports 0.
    std::vector<ParamListEntry> list;
    target.list(list);
    const ParamListEntry* e = entryWithId(list, id);
    const double value = e != nullptr ? e->description.currentValue : 0.0;
    JsonValue out = JsonValue::object();
    setInteger(out, addressKey, address);
    setMember(out, "id", JsonValue(static_cast<double>(id)));
    setMember(out, "value", value);
    std::string display;
    // The display string comes from the read-back value, so it shows what the plug-in actually
    // holds.
    if (target.format(id, value, display) && !display.empty()) setMember(out, "display", display);
    setMember(out, "accepted", accepted);
    // An "error" member is added only on the text path; a rejected value is reported through
    // "accepted" alone.
    if (!accepted && !choice.text.empty())
        setMember(out, "error", "the plug-in did not accept the text '" + choice.text + "'");
    return result(out);
}

// A slot is valid when it indexes an existing node: 0 to nodeCount() - 1.
bool slotInRange(NodeGraph& graph, std::int64_t slot) { return slot >= 0 && slot < graph.nodeCount(); }

// A cable may start at Audio Input or at a slot, and may end at Audio Output or at a slot. Output
// as a start or Input as an end is rejected.
bool fromInRange(NodeGraph& graph, std::int64_t from) { return from == kAudioInput || slotInRange(graph, from); }
bool toInRange(NodeGraph& graph, std::int64_t to) { return to == kAudioOutput || slotInRange(graph, to); }

// Reads an integer index within ±kIndexLimit; `required` makes its absence an error.
std::optional<std::int64_t> readIndex(ArgReader& r, const char* key, bool required) {
    return r.integer(key, required, -kIndexLimit, kIndexLimit);
}

// Optional `track` within -1..kTrackLimit; -1 or absence keeps the tool on its own instance.
std::optional<std::int64_t> readTrack(ArgReader& r) { return r.integer(kTrackArg, false, -1.0, kTrackLimit); }

// The remote branch of a tool that names a slot: checked against that
// track's graph, then queued.
std::string queueSlotEdit(const Remote& remote, std::int64_t slot, RemoteEdit edit, const char* tool) {
    // An empty error implies remoteFor found a target, so `remote.target` can be used below.
    if (!remote.error.empty()) return errorResult(remote.error);
    // The slot is checked against the other track's graph as it is now. The queued edit runs later
    // on that track's thread.
    if (!slotInRange(remote.target->graph, slot)) return errorResult(kSlotRange);
    edit.index = static_cast<std::int32_t>(slot);
    return queueRemote(edit, remote.track, tool);
}

}  // namespace

// Picks a built-in node kind from a free-text query. Gain is tested first, so "gain and pan"
// yields the gain node. For example, "Master Volume" lowercases to "master volume" and matches the
// word "volume". Any query matching neither built-in names a plug-in.
std::int32_t builtinKindForQuery(const std::string& query) {
    const std::string q = lowerAscii(query);
    if (contains(q, builtinName(kGainNode)) || hasWord(q, "gain") || hasWord(q, "trim") || hasWord(q, "volume"))
        return kGainNode;
    if (contains(q, builtinName(kPanNode)) || hasWord(q, "pan")) return kPanNode;
    return kPluginNode;
}

// ---- list_plugins ---------------------------------------------------------------

std::string listPluginsTool(const JsonValue& args) {
    // `limit` is read within -1..1000; values outside 1..200 fall back to 25.
    ArgReader r(args);
    const std::string query = r.text("query", false).value_or(std::string());
    const std::optional<std::int64_t> limitArg = r.integer("limit", false, -1.0, 1000.0);
    if (!r.ok()) return errorResult(r.error());
    const std::int64_t limit = limitArg && *limitArg >= 1 && *limitArg <= 200 ? *limitArg : 25;
    const std::vector<InstalledModule> modules = scanInstalledModules();
    const std::string q = lowerAscii(query);
    // A query such as "trim" selects a built-in by word, so that built-in is listed even though
    // its name does not contain the query.
    const bool builtinWanted = builtinKindForQuery(query) != kPluginNode;
    JsonValue rows = JsonValue::array();
    // The two built-in rows are added first and count against `limit`.
    auto full = [&] { return rows.items.size() >= static_cast<std::size_t>(limit); };
    static const char* const kDescriptions[] = {"gain - level trim in dB (built in)",
                                                "pan - stereo position (built in)"};
    for (std::int32_t kind : {kGainNode, kPanNode}) {
        if (full()) break;
        const std::string name = builtinName(kind);
        // With a query, a built-in is kept when its name contains the query or when the query
        // selects a built-in.
        if (!q.empty() && !contains(lowerAscii(name), q) && !builtinWanted) continue;
        JsonValue row = JsonValue::object();
        setMember(row, "name", name);
        setMember(row, "vendor", "ZEL");
        setMember(row, "path", "builtin");
        setMember(row, "builtin", true);
        // The description is picked by kind - 1, so the table's order must follow the numbering of
        // the two kinds.
        setMember(row, "description", kDescriptions[kind - 1]);
        pushItem(rows, row);
    }
    for (const InstalledModule& m : modules) {
        if (full()) break;
        // Modules match on a lowercase name substring only; the word matching of built-ins does
        // not apply to them.
        if (!q.empty() && !contains(lowerAscii(m.name), q)) continue;
        JsonValue row = JsonValue::object();
        setMember(row, "name", m.name);
        setMember(row, "vendor", m.vendor);
        setMember(row, "path", m.path);
        setMember(row, "bundle", m.bundle);
        pushItem(rows, row);
    }
    JsonValue out = JsonValue::object();
    // totalInstalled counts every scanned module, before filtering and without the built-ins.
    setInteger(out, "totalInstalled", static_cast<std::int64_t>(modules.size()));
    setInteger(out, "returned", static_cast<std::int64_t>(rows.items.size()));
    setMember(out, "plugins", rows);
    if (!query.empty()) setMember(out, "query", query);
    return result(out);
}

// ---- get_rack -------------------------------------------------------------------

std::string getRackTool(const JsonValue&, InstanceContext* owner) {
    // Reports the owner's graph and mixer; no `track` argument is read here.
    if (owner == nullptr) return errorResult(kNoInstance);
    NodeGraph& graph = owner->graph;
    JsonValue slots = JsonValue::array();
    std::int64_t totalLatency = 0;
    const std::int32_t count = graph.nodeCount();
    for (std::int32_t j = 0; j < count; ++j) {
        NodeSummary s;
        // An unreadable slot is left out, so slot numbers in the array can have gaps while "count"
        // still includes that slot.
        if (!graph.getNodeSummary(j, s)) continue;
        JsonValue slot = JsonValue::object();
        setInteger(slot, "slot", j);
        setMember(slot, "name", s.name);
        setMember(slot, "vendor", s.vendor);
        setMember(slot, "bypass", s.bypass != 0);
        setMember(slot, "failed", s.failed != 0);
        setInteger(slot, "parameters", s.parameterCount);
        setInteger(slot, "latencySamples", s.latency);
        if (s.kind == kGainNode || s.kind == kPanNode) setMember(slot, "builtin", true);
        if (!s.error.empty()) setMember(slot, "error", s.error);
        pushItem(slots, slot);
        // A plain sum over active nodes, whatever the wiring. pathLatencySamples below gives the
        // latency along the graph.
        if (!s.bypass && !s.failed) totalLatency += s.latency;
    }
    JsonValue edges = JsonValue::array();
    for (const Cable& c : graph.getCables()) {
        JsonValue e = JsonValue::object();
        setInteger(e, "from", c.from);
        setInteger(e, "to", c.to);
        pushItem(edges, e);
    }
    JsonValue mixer = JsonValue::object();
    JsonValue channels = JsonValue::array();
    // The mixer counts as active when at least one channel differs from its default.
    setMember(mixer, "active", owner->mixer != nullptr && owner->mixer->nonDefaultChannels() > 0);
    // The mixer test sits in the loop condition, so a missing mixer gives an empty channel list.
    for (std::int32_t k = 0; owner->mixer != nullptr && k < kMixerChannels; ++k) {
        ChannelSnapshot s;
        if (!owner->mixer->channelSnapshot(k, s)) continue;
        JsonValue c = JsonValue::object();
        setInteger(c, "channel", k);
        setMember(c, "label", s.label);
        setMember(c, "plugin", s.name);
        setMember(c, "loaded", s.hasInstance);
        setMember(c, "failed", s.failed);
        setMember(c, "gainDb", s.gainDb);
        setMember(c, "mute", s.mute);
        setMember(c, "solo", s.solo);
        // A channel's latency is listed only when it is non-zero.
        if (s.latency > 0) setInteger(c, "latencySamples", s.latency);
        pushItem(channels, c);
    }
    setMember(mixer, "channels", channels);
    // The latency every channel is delayed to meet when the mixer sums them.
    if (owner->mixer != nullptr) setInteger(mixer, "alignedLatencySamples", owner->mixer->sumFigures().latency);
    JsonValue out = JsonValue::object();
    setMember(out, "slots", slots);
    setMember(out, "edges", edges);
    setMember(out, "mixer", mixer);
    setMember(out, "nodeIds", "cable from/to: -1 = Audio Input, -2 = Audio Output, otherwise a slot index");
    setInteger(out, "count", count);
    setInteger(out, "totalLatencySamples", totalLatency);
    // The slowest path from Audio Input to Audio Output: every shorter path
    // is delayed to meet it, and it is what the host is told.
    setInteger(out, "pathLatencySamples", graph.hostFigures().latency);
    return result(out);
}

// ---- insert_plugin --------------------------------------------------------------

std::string insertPluginTool(const JsonValue& args, InstanceContext* owner) {
    // An insert needs the owner even when it will be queued for another track.
    if (owner == nullptr) return errorResult(kNoInstance);
    ArgReader r(args);
    const std::optional<std::string> queryArg = r.text("query", false);
    const std::optional<std::int64_t> indexArg = readIndex(r, "index", false);
    const std::optional<std::int64_t> track = readTrack(r);
    if (!r.ok()) return errorResult(r.error());
    const std::string query = queryArg.value_or(std::string());
    if (query.empty()) return errorResult("query is required; call list_plugins first");
    // -1 means "append at the end"; any other out-of-range index is also turned into an append
    // further down.
    const std::int64_t index = indexArg.value_or(-1);

    RemoteEdit edit;
    edit.kind = kEditInsert;
    // Negative indexes are passed to the remote edit as -1, and the receiving side decides where
    // to place the node.
    edit.index = static_cast<std::int32_t>(index < 0 ? -1 : index);
    edit.x = -1.0;  // no canvas position: the editor places the node
    edit.y = -1.0;
    const std::int32_t kind = builtinKindForQuery(query);
    std::string name = kind != kPluginNode ? builtinName(kind) : std::string();
    // The built-in vendor; a plug-in's vendor is replaced by firstModuleClass.
    std::string vendor = "ZEL";
    std::string path;
    vst3host::ClassId classId{};
    if (kind == kPluginNode) {
        const std::string q = lowerAscii(query);
        const std::vector<InstalledModule> modules = scanInstalledModules();
        // The first scanned module whose lowercase name contains the query wins, so the scan order
        // decides between several matches.
        const auto it = std::find_if(modules.begin(), modules.end(),
                                     [&](const InstalledModule& m) { return contains(lowerAscii(m.name), q); });
        if (it == modules.end()) return errorResult("no installed VST3 module matches '" + query + "'");
        std::string listError;
        // Fills classId, name and vendor from the module's first audio class.
        if (!firstModuleClass(it->path, classId, name, vendor, listError))
            return errorResult("module has no audio class: " + (listError.empty() ? std::string("unknown") : listError));
        path = it->path;
    }
    edit.builtinKind = kind;
    edit.path = path;
    edit.name = name;
    edit.vendor = vendor;
    edit.classId = classId;

    const Remote remote = remoteFor(*owner, track);
    // A remote insert is queued without checking the index against the other graph.
    if (remote.taken) {
        if (!remote.error.empty()) return errorResult(remote.error);
        return queueRemote(edit, remote.track, "insert_plugin");
    }

    NodeGraph& graph = owner->graph;
    const std::int32_t count = graph.nodeCount();
    // A negative index or one past the end appends. For example, with 3 nodes, index 7 becomes
    // position 3.
    const std::int32_t position = index < 0 || index > count ? count : static_cast<std::int32_t>(index);
    bool handedOver = false;
    bool success = false;
    std::string loadError;
    // Only positions up to kLastEditorSlot are handed to the editor; later positions are inserted
    // directly.
    if (position <= kLastEditorSlot) {
        AiAction action;
        action.kind = kActionInsert;
        action.slot = position;
        action.builtinKind = kind;
        // The editor receives a built-in as "builtin:" plus its kind number, and a plug-in as its
        // module path.
        action.text1 = kind != kPluginNode ? "builtin:" + std::to_string(kind) : path;
        action.text2 = name;
        action.text3 = vendor;
        std::string text;
        handToEditor(owner, action, handedOver, text);
        if (handedOver) {
            NodeSummary s;
            // The editor's insert counts only if the node count grew and the slot at `position`
            // can be read. A node that is present but failed still gives its error text.
            const bool present = summaryNow(graph, position, s) && graph.nodeCount() > count;
            success = present && s.failed == 0;
            loadError = present ? s.error : (text.empty() ? "the editor did not insert the node" : text);
        }
    }
    if (!handedOver) {
        if (kind != kPluginNode) {
            success = graph.insertBuiltin(position, kind);
            // A built-in enters the rack only when the graph accepted it.
            if (success) recordEdit(*owner, [&](Rack& rack) { rack.insertBuiltinSlot(position, kind); });
        } else {
            // The node keeps its place when the load fails, so the rack gets
            // the slot too and stays aligned with the graph.
            success = graph.insertPlugin(position, path, name, vendor, classId, &loadError);
            recordEdit(*owner, [&](Rack& rack) { rack.insertPluginSlot(position, path, name, vendor, classId); });
        }
    }
    JsonValue out = JsonValue::object();
    setMember(out, "inserted", success);
    setInteger(out, "slot", position);
    setMember(out, "name", name);
    setMember(out, "vendor", vendor);
    // A built-in reports fixed figures: one parameter and no latency.
    if (kind != kPluginNode) {
        setMember(out, "builtin", true);
        setInteger(out, "parameters", 1);
        setInteger(out, "latencySamples", 0);
        setMember(out, "note",
                  "native node - one parameter, set it with set_plugin_parameter (text \"-6 dB\" / \"L30\" / "
                  "\"Center\")");
        if (!success) setMember(out, "error", loadError.empty() ? "the node was not inserted" : loadError);
        return result(out);
    }
    NodeSummary s;
    // A plug-in's parameter count and latency are read back from the graph after the insert.
    const bool present = summaryNow(graph, position, s);
    setInteger(out, "parameters", present ? s.parameterCount : 0);
    setInteger(out, "latencySamples", present ? s.latency : 0);
    if (!success) setMember(out, "error", loadError.empty() ? "plug-in load failed" : loadError);
    return result(out);
}

// ---- remove_plugin --------------------------------------------------------------

std::string removePluginTool(const JsonValue& args, InstanceContext* owner) {
    // Removing needs the owner even when the edit is queued for another track.
    if (owner == nullptr) return errorResult(kNoInstance);
    ArgReader r(args);
    // `slot` is required, so after r.ok() it holds a value.
    const std::optional<std::int64_t> slot = readIndex(r, "slot", true);
    const std::optional<std::int64_t> track = readTrack(r);
    if (!r.ok()) return errorResult(r.error());
    const Remote remote = remoteFor(*owner, track);
    if (remote.taken) {
        RemoteEdit edit;
        edit.kind = kEditRemove;
        return queueSlotEdit(remote, *slot, edit, "remove_plugin");
    }
    NodeGraph& graph = owner->graph;
    if (!slotInRange(graph, *slot)) return errorResult(kSlotRange);
    const std::int32_t index = static_cast<std::int32_t>(*slot);
    NodeSummary s;
    // The summary is read before the removal so that the reply can name the removed node.
    summaryNow(graph, index, s);
    const std::int32_t before = graph.nodeCount();
    bool handedOver = false;
    std::string editorText;
    // Slots past kLastEditorSlot are removed directly without offering them to the editor.
    if (index <= kLastEditorSlot) {
        AiAction action;
        action.kind = kActionRemove;
        action.slot = index;
        handToEditor(owner, action, handedOver, editorText);
    }
    if (!handedOver) {
        {
            // Closing the hosted editor happens before removeNode, while the reference keeps the
            // instance loaded.
            const InstanceRef shown = graph.shareInstance(index);  // kept loaded while its editor closes
            closeHostedEditor(shown.get());
        }
        graph.removeNode(index);
        // The rack loses the slot only when the graph really shrank by one, which keeps the two
        // aligned.
        if (graph.nodeCount() == before - 1) recordEdit(*owner, [&](Rack& rack) { rack.removeSlot(index); });
    }
    const std::int32_t after = graph.nodeCount();
    // Success is judged by the node count on both the editor path and the direct path.
    const bool removed = after == before - 1;
    JsonValue out = JsonValue::object();
    setMember(out, "removed", removed);
    setInteger(out, "slot", index);
    setMember(out, "name", s.name);
    setInteger(out, "remaining", after);
    if (!removed)
        setMember(out, "error", editorText.empty() ? std::string("the node was not removed") : editorText);
    return result(out);
}

// ---- bypass_plugin --------------------------------------------------------------

std::string bypassPluginTool(const JsonValue& args, InstanceContext* owner) {
    // Bypassing needs the owner even when the edit is queued for another track.
    if (owner == nullptr) return errorResult(kNoInstance);
    ArgReader r(args);
    const std::optional<std::int64_t> slot = readIndex(r, "slot", true);
    // Without a bypass member the slot is bypassed.
    const std::optional<bool> bypass = r.flag("bypass", false).value_or(true);
    const std::optional<std::int64_t> track = readTrack(r);
    if (!r.ok()) return errorResult(r.error());
    const Remote remote = remoteFor(*owner, track);
    if (remote.taken) {
        RemoteEdit edit;
        edit.kind = kEditBypass;
        // The remote edit carries the flag as 1 or 0.
        edit.flag = *bypass ? 1 : 0;
        return queueSlotEdit(remote, *slot, edit, "bypass_plugin");
    }
    NodeGraph& graph = owner->graph;
    if (!slotInRange(graph, *slot)) return errorResult(kSlotRange);
    const std::int32_t index = static_cast<std::int32_t>(*slot);
    bool handedOver = false;
    std::string editorText;
    if (index <= kLastEditorSlot) {
        AiAction action;
        action.kind = kActionBypass;
        action.slot = index;
        action.bypass = *bypass ? 1 : 0;
        handToEditor(owner, action, handedOver, editorText);
    }
    if (!handedOver) {
        // The direct path records the rack's bypass whatever setBypass did. The read-back below is
        // what decides the reply.
        graph.setBypass(index, *bypass);
        recordEdit(*owner, [&](Rack& rack) { rack.setSlotBypass(index, *bypass); });
    }
    NodeSummary s;
    // The slot's bypass state is read back and compared with the request. A mismatch or an
    // unreadable slot is an error, using the editor's text when there is one.
    if (!summaryNow(graph, index, s) || (s.bypass != 0) != *bypass)
        return errorResult(editorText.empty() ? std::string("the bypass was not changed") : editorText);
    JsonValue out = JsonValue::object();
    setInteger(out, "slot", index);
    setMember(out, "bypass", *bypass);
    return result(out);
}

// ---- connect_nodes / disconnect_nodes -------------------------------------------------

namespace {

// Shared body of connect_nodes and disconnect_nodes; `connect` selects adding or removing the
// cable.
std::string cableTool(const JsonValue& args, InstanceContext* owner, bool connect) {
    if (owner == nullptr) return errorResult(kNoInstance);
    ArgReader r(args);
    // Absent ends are Audio Input and Audio Output; an end of the wrong kind
    // is reported rather than read as one of them.
    const std::optional<std::int64_t> from = readIndex(r, "from", false).value_or(kAudioInput);
    const std::optional<std::int64_t> to = readIndex(r, "to", false).value_or(kAudioOutput);
    const std::optional<std::int64_t> track = readTrack(r);
    if (!r.ok()) return errorResult(r.error());
    const char* tool = connect ? "connect_nodes" : "disconnect_nodes";
    const Remote remote = remoteFor(*owner, track);
    // Ends are checked against the other track's graph when one was found, otherwise against the
    // owner's. When the lookup failed, the next line returns before that graph is used.
    NodeGraph& checked = remote.taken && remote.target ? remote.target->graph : owner->graph;
    if (remote.taken && !remote.error.empty()) return errorResult(remote.error);
    if (!fromInRange(checked, *from)) return errorResult(kFromError);
    if (!toInRange(checked, *to)) return errorResult(kToError);
    const std::int32_t f = static_cast<std::int32_t>(*from);
    const std::int32_t t = static_cast<std::int32_t>(*to);
    if (remote.taken) {
        RemoteEdit edit;
        edit.kind = connect ? kEditAddCable : kEditRemoveCable;
        edit.from = f;
        edit.to = t;
        return queueRemote(edit, remote.track, tool);
    }
    NodeGraph& graph = owner->graph;
    bool handedOver = false;
    bool success = false;
    // The editor gets the action only when both ends are at most kLastEditorSlot. The Input and
    // Output ends are negative, so they always pass this test.
    if (f <= kLastEditorSlot && t <= kLastEditorSlot) {
        AiAction action;
        action.kind = connect ? kActionConnect : kActionDisconnect;
        action.from = f;
        action.to = t;
        std::string text;
        handToEditor(owner, action, handedOver, text);
        // After a hand-over, success means the cable's presence now matches the request, whatever
        // the editor replied.
        if (handedOver) success = hasCable(graph, f, t) == connect;
    }
    if (!handedOver) {
        success = connect ? graph.addCable(f, t) : graph.removeCable(f, t);
        // The empty change still runs the edge copy and the save, which is all a cable edit needs
        // in the rack.
        if (success) recordEdit(*owner, [](Rack&) {});
    }
    JsonValue out = JsonValue::object();
    setMember(out, connect ? "connected" : "disconnected", success);
    setInteger(out, "from", f);
    setInteger(out, "to", t);
    // Only a failed connect gets an error text; a failed disconnect is reported as false alone.
    if (connect && !success) setMember(out, "error", "invalid connection or it would create a loop");
    return result(out);
}

}  // namespace

// Thin wrapper that runs cableTool with `connect` set to true.
std::string connectNodesTool(const JsonValue& args, InstanceContext* owner) { return cableTool(args, owner, true); }

// Thin wrapper that runs cableTool with `connect` set to false.
std::string disconnectNodesTool(const JsonValue& args, InstanceContext* owner) {
    return cableTool(args, owner, false);
}

// ---- get_plugin_parameters --------------------------------------------------------

std::string getPluginParametersTool(const JsonValue& args, InstanceContext* owner) {
    // Listing parameters needs the owner for both the graph slot and the mixer channel paths.
    if (owner == nullptr) return errorResult(kNoInstance);
    ArgReader r(args);
    // A `channel` of 0 or more addresses a mixer channel's plug-in. `slot` is then optional and
    // ignored.
    const std::optional<std::int64_t> channel = r.integer("channel", false, -1.0, kIndexLimit);
    const bool onChannel = channel && *channel >= 0;
    // `slot` is required only when no channel is addressed, so *slot is set whenever it is used
    // below.
    const std::optional<std::int64_t> slot = readIndex(r, "slot", !onChannel);
    const std::optional<std::int64_t> limit = r.integer("limit", false, -1.0, kIndexLimit);
    const std::optional<std::int64_t> offset = r.integer("offset", false, -1.0, kIndexLimit);
    ListOptions options;
    options.searchAsGiven = r.text("search", false).value_or(std::string());
    options.namesOnly = r.flag("namesOnly", false).value_or(false);
    if (!r.ok()) return errorResult(r.error());
    // A limit outside 1..200 falls back to 40, and an offset below 1 becomes 0.
    options.limit = limit && *limit >= 1 && *limit <= 200 ? static_cast<std::int32_t>(*limit) : 40;
    options.offset = offset && *offset >= 1 ? static_cast<std::int32_t>(*offset) : 0;
    options.search = lowerAscii(options.searchAsGiven);
    if (onChannel) {
        std::string name;
        const std::int32_t k = static_cast<std::int32_t>(*channel);
        // The channel must hold a loaded plug-in before any parameter call is made on it.
        const std::string problem = channelProblem(owner->mixer, k, name);
        if (!problem.empty()) return errorResult(problem);
        ChannelParams target(*owner->mixer, k);
        return listParameters(target, "channel", k, name, options, "channel plug-in has no controller");
    }
    NodeGraph& graph = owner->graph;
    if (!slotInRange(graph, *slot)) return errorResult(kSlotRange);
    const std::int32_t index = static_cast<std::int32_t>(*slot);
    NodeSummary s;
    // The summary's kind, load state and parameter count let GraphParams tell an empty plug-in
    // from an unreadable slot.
    summaryNow(graph, index, s);
    GraphParams target(graph, index, s);
    return listParameters(target, "slot", index, s.name, options, "slot has no controller");
}

// ---- set_plugin_parameter -----------------------------------------------------------

std::string setPluginParameterTool(const JsonValue& args, InstanceContext* owner) {
    // Setting a parameter needs the owner on every path, including the mixer channel and remote
    // track paths.
    if (owner == nullptr) return errorResult(kNoInstance);
    ArgReader r(args);
    // As in get_plugin_parameters, a channel of 0 or more selects the mixer path, on which `track`
    // is read but not used.
    const std::optional<std::int64_t> channel = r.integer("channel", false, -1.0, kIndexLimit);
    const bool onChannel = channel && *channel >= 0;
    const std::optional<std::int64_t> slot = readIndex(r, "slot", !onChannel);
    const std::optional<std::int64_t> track = readTrack(r);
    ParamChoice choice;
    // This check covers the earlier reads too, because it returns the reader's overall state.
    if (!readParamChoice(r, choice)) return errorResult(r.error());

    if (onChannel) {
        // The argument check runs first but is reported after the channel check, so channel
        // problems take precedence. Channel plug-ins are never treated as built-in.
        const std::string precheck = checkParamChoice(choice, false);
        std::string name;
        const std::int32_t k = static_cast<std::int32_t>(*channel);
        const std::string problem = channelProblem(owner->mixer, k, name);
        if (!problem.empty()) return errorResult(problem);
        if (!precheck.empty()) return errorResult(precheck);
        ChannelParams target(*owner->mixer, k);
        // Channel edits are never handed to the editor and are set directly on the channel's
        // plug-in.
        return applyParam(owner, target, "channel", k, choice, false, name);
    }

    const Remote remote = remoteFor(*owner, track);
    if (remote.taken) {
        if (!remote.error.empty()) return errorResult(remote.error);
        NodeGraph& other = remote.target->graph;
        if (!slotInRange(other, *slot)) return errorResult(kSlotRange);
        const std::int32_t index = static_cast<std::int32_t>(*slot);
        NodeSummary s;
        summaryNow(other, index, s);
        // Whether the remote slot is built in, for the number-text check, comes from the other
        // graph's summary.
        const std::string precheck = checkParamChoice(choice, s.kind != kPluginNode);
        if (!precheck.empty()) return errorResult(precheck);
        GraphParams target(other, index, s);
        std::uint32_t id = 0;
        // The parameter is resolved now against the other graph, and only its id travels in the
        // queued edit.
        const std::string problem = resolveParam(target, choice, id);
        if (!problem.empty()) return errorResult(problem);
        RemoteEdit edit;
        edit.kind = kEditParam;
        edit.index = index;
        edit.paramId = id;
        edit.text = choice.text;
        // A value travels in edit.x and is used only when the edit carries no text.
        edit.x = choice.text.empty() ? *choice.value : 0.0;
        return queueRemote(edit, remote.track, "set_plugin_parameter");
    }

    NodeGraph& graph = owner->graph;
    if (!slotInRange(graph, *slot)) return errorResult(kSlotRange);
    const std::int32_t index = static_cast<std::int32_t>(*slot);
    NodeSummary s;
    summaryNow(graph, index, s);
    const bool builtin = s.kind != kPluginNode;
    const std::string precheck = checkParamChoice(choice, builtin);
    if (!precheck.empty()) return errorResult(precheck);
    GraphParams target(graph, index, s);
    // The editor is offered value changes only for slots up to kLastEditorSlot.
    const std::string out = applyParam(owner, target, "slot", index, choice, index <= kLastEditorSlot, s.name);
    // A built-in node's value lives in its rack slot too.
    if (builtin) {
        std::vector<ParamListEntry> list;
        // The first listed parameter is taken as the built-in's single value and copied into its
        // rack slot. This happens whenever the listing succeeds, whether or not applyParam
        // reported the change as accepted.
        if (graph.listParams(index, list) && !list.empty()) {
            // The rack slot stores the value as a float.
            const float value = static_cast<float>(list.front().description.currentValue);
            recordEdit(*owner, [&](Rack& rack) { rack.setSlotParam(index, value); });
        }
    }
    return out;
}

}  // namespace zel
