// Rebuilding an instance's live graph from its rack.
#include <algorithm>

#include "graph/builtin_param.h"
#include "mixer/instance_context.h"

namespace zel {

void rebuildGraphFromRack(InstanceContext& context) {
    Rack rack;
    {
        std::lock_guard<std::recursive_mutex> document(context.documentLock);
        rack = context.rack;
    }
    // Plug-ins load outside the document lock.
    NodeGraph& graph = context.graph;
    graph.clearGraph();
    std::vector<std::pair<std::int32_t, RackSlot>> resolved;
    for (std::size_t i = 0; i < rack.slots.size(); ++i) {
        RackSlot& slot = rack.slots[i];
        const auto index = static_cast<std::int32_t>(i);
        if (slot.builtin == kGainNode || slot.builtin == kPanNode) {
            graph.insertBuiltin(index, slot.builtin);
            if (slot.param >= 0.0f) graph.setParam(index, 0, std::min(1.0, static_cast<double>(slot.param)));
        } else {
            // Only installed modules load for a saved rack; the rack keeps its text.
            std::string path, missing;
            if (!restorableModulePath(slot.path, slot.classId, slot.name, path, missing)) {
                graph.insertMissingPlugin(index, slot.name.empty() ? slot.path : slot.name, slot.vendor, slot.classId,
                                          missing);
                graph.setBypass(index, slot.bypass);
                continue;
            }
            if (isZero(slot.classId)) {
                vst3host::ClassId id{};
                std::string name, vendor;
                if (firstAudioClass(path, id, name, vendor)) {
                    slot.classId = id;
                    if (!name.empty()) slot.name = name;
                    if (!vendor.empty()) slot.vendor = vendor;
                    resolved.emplace_back(index, slot);
                }
            }
            // A slot switched to run out of process stays there; any other
            // follows the default (which sends classes that crashed before out).
            graph.insertPlugin(index, path, slot.name, slot.vendor, slot.classId, nullptr, slot.isolated ? 1 : -1);
        }
        graph.setBypass(index, slot.bypass);
    }
    for (std::size_t i = 0; i < rack.slots.size(); ++i) {
        if (rack.slots[i].sc != kNoSideChain) graph.setSideChain(static_cast<std::int32_t>(i), rack.slots[i].sc);
    }
    for (const RackEdge& edge : rack.edges) graph.addCable(edge.from, edge.to);
    if (rack.edges.empty() && !rack.slots.empty()) graph.chainNodes();
    if (resolved.empty()) return;
    std::lock_guard<std::recursive_mutex> document(context.documentLock);
    for (const auto& [index, slot] : resolved) {
        if (!context.rack.validSlot(index)) continue;
        RackSlot& target = context.rack.slots[static_cast<std::size_t>(index)];
        if (target.path != slot.path) continue;  // the rack changed meanwhile
        target.classId = slot.classId;
        target.name = slot.name;
        target.vendor = slot.vendor;
    }
}

}  // namespace zel
