// The state of one plug-in instance, shared by its processor and its
// controller, and the process-wide registry of live contexts.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/node_graph.h"

namespace zel {

class AnalyzerProcessor;

struct InstanceContext {
    NodeGraph graph;
    std::uint64_t peerId = 0;
    // 0 summing instance, 1 channel instance, 2 neither. Until the session
    // exists a context neither sums the mixer nor is a channel of it.
    std::int32_t mixerRole = 2;
    std::int32_t channel = -1;
    bool first = false;  // the first context created in the process
    bool controllerAttached = false;
    // Held by the processor and by a paired controller; changed under the
    // registry lock.
    std::int32_t referenceCount = 1;
    AnalyzerProcessor* processor = nullptr;
};

// Makes a new context with the next peer id and registers it (count 1).
InstanceContext* createContext();
// Drops one reference; the last one unregisters and destroys the context.
void releaseContext(InstanceContext* context);
// Adds a reference to a live context.
void retainContext(InstanceContext* context);
// The live context with this peer id, or null.
InstanceContext* findContextById(std::uint64_t id);
// The live contexts in creation order, copied under the registry lock.
std::vector<InstanceContext*> snapshotContexts();

}  // namespace zel
