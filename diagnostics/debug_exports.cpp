// Diagnostic exports: a test harness that loads the module inspects and drives
// the process-wide state through them, using the same operations as the host,
// the editor and the assistant. Compiled into the module only.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/audio_thread.h"
#include "base/export.h"
#include "base/log.h"
#include "graph/node_graph.h"
#include "mixer/instance_context.h"
#include "mixer/session.h"

namespace {

zel::InstanceContext* contextAt(int index) {
    if (index < 0) return nullptr;
    std::vector<zel::InstanceContext*> contexts = zel::snapshotContexts();
    return static_cast<size_t>(index) < contexts.size() ? contexts[static_cast<size_t>(index)] : nullptr;
}

}  // namespace

ZEL_EXPORT const char* ZEL_DebugBuild() {
    static const std::string tag = zel::kBuildTag;
    return tag.c_str();
}

// Blocks the audio threads gave up so far in this process because a graph,
// mixer channel or mixer sum lock stayed busy beyond its bounded wait (each
// is also logged as "proc: block skipped, ...").
ZEL_EXPORT unsigned long long ZEL_DebugSkippedBlocks() { return zel::skippedBlockCount(); }

// Appends a built-in node and its slot to that context, rewires the graph as
// a serial chain and republishes. The new slot count, or -1 for an unknown context.
ZEL_EXPORT int ZEL_DebugStateAddBuiltin(int contextIndex, int kind) {
    zel::InstanceContext* context = contextAt(contextIndex);
    if (context == nullptr) return -1;
    zel::NodeGraph& graph = context->graph;
    int slots = 0;
    {
        std::lock_guard<std::recursive_mutex> document(context->documentLock);
        if (graph.insertBuiltin(graph.nodeCount(), kind)) context->rack.insertBuiltinSlot(-1, kind);
        graph.chainNodes();
        slots = static_cast<int>(context->rack.slots.size());
    }
    zel::publish(*context);
    return slots;
}

// Removes every cable of the graph of the context with the given peer id,
// one at a time through the snapshot. The number removed, or -1.
ZEL_EXPORT int ZEL_DebugDropCables(const char* peerIdText) {
    if (peerIdText == nullptr || !std::isdigit(static_cast<unsigned char>(peerIdText[0]))) return -1;
    const std::uint64_t id = std::strtoull(peerIdText, nullptr, 10);
    if (id == 0) return -1;
    zel::InstanceContext* context = zel::findContextById(id);
    if (context == nullptr) return -1;
    zel::NodeGraph& graph = context->graph;
    int removed = 0;
    for (;;) {
        std::vector<zel::Cable> cables = graph.getCables();
        if (cables.empty()) break;
        if (!graph.removeCable(cables.front().from, cables.front().to)) break;
        ++removed;
    }
    return removed;
}
