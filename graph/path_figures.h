// What a host needs to know about a graph's timing: the latency of its
// slowest path from Audio Input to Audio Output, and how long it may keep
// sounding after its input falls silent. Pure functions over the nodes'
// figures and the cables, so that they can be checked without hosting.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/node_graph.h"

namespace zel {

// One node's own figures. A node that passes its input unchanged (bypassed,
// built-in, failed, without an instance) has both at 0.
struct NodeTiming {
    std::uint32_t latency = 0;  // samples
    std::uint32_t tail = 0;     // samples; vst3host::kInfiniteTail: never silent
};

struct PathFigures {
    std::uint32_t latency = 0;
    std::uint32_t tail = 0;  // vst3host::kInfiniteTail: never silent
    bool operator==(const PathFigures& other) const { return latency == other.latency && tail == other.tail; }
};

// Latency: the largest sum of node latencies along any cable path from Audio
// Input to Audio Output (0 without such a path, or when the cables loop, as
// the graph then renders silence). Tail: the largest sum of latency + tail
// along any path that ends at Audio Output, wherever it starts (a delayed
// signal also keeps sounding after the input stopped, and a node that no
// cable feeds may still make sound); endless when a node on such a path is.
// Sums saturate one below vst3host::kInfiniteTail.
PathFigures pathFigures(const std::vector<NodeTiming>& nodes, const std::vector<Cable>& cables);

// Two stages in series (the mixer's channel strip before the graph): the
// latencies add, and so do the tails.
PathFigures inSeries(const PathFigures& first, const PathFigures& second);

// The larger of two figures each (parallel stages summed into one output).
PathFigures inParallel(const PathFigures& a, const PathFigures& b);

}  // namespace zel
