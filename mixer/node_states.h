// The saved-state texts of a graph's hosted plug-ins, by node index, and
// putting them back. A node without an instance (one that failed to load)
// keeps the text it was given, so a later save loses nothing.
#pragma once

#include <string>
#include <vector>

#include "graph/node_graph.h"

namespace zel {

// One text per node; empty for built-in nodes and plug-ins that gave none.
std::vector<std::string> saveNodeStates(NodeGraph& graph);
// Restores each non-empty text into its node's plug-in, or keeps it on a node
// that has none.
void restoreNodeStates(NodeGraph& graph, const std::vector<std::string>& states);

}  // namespace zel
