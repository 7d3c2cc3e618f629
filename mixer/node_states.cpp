/*
 * Copies each node's plug-in state text out of a NodeGraph into a vector indexed by node, and puts
 * such a vector back. A negative nodeCount gives an empty vector.
 */
#include "mixer/node_states.h"

#include <algorithm>

#include "base/log.h"

namespace zel {

std::vector<std::string> saveNodeStates(NodeGraph& graph) {
    std::vector<std::string> states(static_cast<std::size_t>(std::max(0, graph.nodeCount())));
    for (std::size_t i = 0; i < states.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        vst3host::HostedInstance* instance = graph.getInstance(index);
        std::string text;
        // A node without an instance gives back whatever keepState stored for it. A failed save
        // leaves that entry empty.
        if (instance == nullptr) {
            states[i] = graph.keptState(index);
        } else if (vst3host::saveInstanceState(*instance, text)) {
            states[i] = std::move(text);
        }
    }
    return states;
}

void restoreNodeStates(NodeGraph& graph, const std::vector<std::string>& states) {
    for (std::size_t i = 0; i < states.size(); ++i) {
        // Skipping empty texts leaves built-in nodes and plug-ins that saved nothing untouched.
        if (states[i].empty()) continue;
        vst3host::HostedInstance* instance = graph.getInstance(static_cast<std::int32_t>(i));
        if (instance == nullptr) {
            graph.keepState(static_cast<std::int32_t>(i), states[i]);
            continue;
        }
        // A refused text is only logged, and the loop goes on with the remaining nodes.
        if (!vst3host::restoreInstanceState(*instance, states[i])) {
            logLinef("state: plug-in state of node %llu not restored", static_cast<unsigned long long>(i));
        }
    }
}

}  // namespace zel
