// Runs a node graph over one block of stereo audio in place. Audio thread.
#pragma once

#include <cstdint>

#include "graph/node_graph.h"

namespace zel {

// How long the renderer keeps retrying a busy graph lock before it gives the
// block up.
constexpr std::int64_t kRenderLockWaitNs = 500000;

// `left` is Audio Input on entry and receives Audio Output; `right` may be
// null, in which case Audio Input's right side reads as a copy of the left.
// False, with the buffers untouched, when `samples` < 1, the lock stayed busy
// for the bounded wait, or the graph awaits reconfiguration.
bool renderGraph(NodeGraph& graph, float* left, float* right, std::int32_t samples);

}  // namespace zel
