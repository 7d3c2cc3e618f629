// Diagnostic exports of the edit history: a test reads what undo and redo
// would do, the rack text, the hosted plug-ins' states and parameter values,
// and a digest of a fixed signal rendered through the graph; and it undoes or
// redoes a step without an editor. Compiled into the module only.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/json.h"
#include "graph/render_graph.h"
#include "mixer/edit_history.h"
#include "mixer/instance_context.h"
#include "mixer/node_states.h"

namespace {

zel::InstanceContext* contextAt(int index) {
    std::vector<zel::InstanceContext*> contexts = zel::snapshotContexts();
    return index >= 0 && static_cast<size_t>(index) < contexts.size() ? contexts[static_cast<size_t>(index)] : nullptr;
}

std::uint64_t fnv(const void* data, size_t size, std::uint64_t hash = 1469598103934665603ull) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

std::string hex(std::uint64_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

zel::JsonValue stepJson(const zel::StepInfo& info) {
    zel::JsonValue item = zel::JsonValue::object();
    zel::setMember(item, "available", info.available);
    zel::setMember(item, "key", info.name.key);
    zel::setMember(item, "subject", info.name.subject);
    zel::setMember(item, "builtin", info.name.builtinKind);
    zel::setMember(item, "id", static_cast<double>(info.id));
    return item;
}

// Two passes of 8192 frames of a fixed two-tone signal through the graph (the
// first settles smoothing and plug-in state); the digest and RMS of the second.
// The caller keeps the audio thread away from the graph meanwhile.
zel::JsonValue renderDigest(zel::NodeGraph& graph) {
    constexpr int kFrames = 8192, kBlock = 256;
    std::vector<float> left(kFrames), right(kFrames);
    std::uint64_t hash = 1469598103934665603ull;
    double sum = 0.0;
    bool rendered = true;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < kFrames; ++i) {
            const double t = static_cast<double>(i) / 48000.0;
            left[static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(2 * 3.14159265358979 * 220.0 * t));
            right[static_cast<size_t>(i)] = static_cast<float>(0.2 * std::sin(2 * 3.14159265358979 * 330.0 * t));
        }
        for (int at = 0; at < kFrames; at += kBlock)
            rendered = zel::renderGraph(graph, left.data() + at, right.data() + at, kBlock) && rendered;
    }
    hash = fnv(left.data(), left.size() * sizeof(float), hash);
    hash = fnv(right.data(), right.size() * sizeof(float), hash);
    for (int i = 0; i < kFrames; ++i)
        sum += left[static_cast<size_t>(i)] * left[static_cast<size_t>(i)] + right[static_cast<size_t>(i)] * right[static_cast<size_t>(i)];
    zel::JsonValue audio = zel::JsonValue::object();
    zel::setMember(audio, "rendered", rendered);
    zel::setMember(audio, "digest", hex(hash));
    zel::setMember(audio, "rms", std::sqrt(sum / (2.0 * kFrames)));
    return audio;
}

}  // namespace

// The history and rack of the context at `index` (creation order).
ZEL_EXPORT const char* ZEL_DebugHistory(int index) {
    static std::string text;
    zel::InstanceContext* context = contextAt(index);
    if (context == nullptr) return "{\"error\":\"no such instance\"}";
    zel::JsonValue root = zel::JsonValue::object();
    zel::setMember(root, "undo", stepJson(zel::undoInfo(*context)));
    zel::setMember(root, "redo", stepJson(zel::redoInfo(*context)));
    zel::setMember(root, "bytes", static_cast<double>(zel::historyBytes(*context)));
    zel::setMember(root, "rack", zel::rackText(*context));
    zel::JsonValue states = zel::JsonValue::array();
    for (const std::string& state : zel::saveNodeStates(context->graph)) zel::pushItem(states, state);
    zel::setMember(root, "states", states);
    zel::JsonValue params = zel::JsonValue::array();
    for (std::int32_t i = 0; i < context->graph.nodeCount(); ++i) {
        zel::JsonValue values = zel::JsonValue::array();
        std::vector<zel::ParamListEntry> list;
        if (context->graph.listParams(i, list))
            for (const zel::ParamListEntry& entry : list) zel::pushItem(values, entry.description.currentValue);
        zel::pushItem(params, values);
    }
    zel::setMember(root, "params", params);
    // Where each node's plug-in runs and whether it failed.
    zel::JsonValue nodes = zel::JsonValue::array();
    for (std::int32_t i = 0; i < context->graph.nodeCount(); ++i) {
        zel::NodeSummary s;
        if (!context->graph.getNodeSummary(i, s)) continue;
        zel::JsonValue item = zel::JsonValue::object();
        zel::setMember(item, "isolated", s.isolated != 0);
        zel::setMember(item, "failed", s.failed != 0);
        zel::setMember(item, "error", s.error);
        zel::pushItem(nodes, item);
    }
    zel::setMember(root, "nodes", nodes);
    text = zel::writeJson(root);
    return text.c_str();
}

// The digest of a fixed signal rendered through the graph of the context at
// `index`; the audio thread must leave the graph alone meanwhile.
ZEL_EXPORT const char* ZEL_DebugRenderDigest(int index) {
    static std::string text;
    zel::InstanceContext* context = contextAt(index);
    if (context == nullptr) return "{\"error\":\"no such instance\"}";
    text = zel::writeJson(renderDigest(context->graph));
    return text.c_str();
}

// op 1 undoes, 2 redoes a step of the context at `index`; 1 when one was.
ZEL_EXPORT int ZEL_DebugUndo(int index, int op) {
    zel::InstanceContext* context = contextAt(index);
    if (context == nullptr) return -1;
    if (op == 1) return zel::undoEditStep(*context) ? 1 : 0;
    if (op == 2) return zel::redoEditStep(*context) ? 1 : 0;
    return -1;
}
