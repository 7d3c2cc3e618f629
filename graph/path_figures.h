// The timing of a graph's paths: where they meet (a node input fed by several
// cables or by a side-chain, Audio Output), how much each shorter path is
// delayed to meet the longest one in time, and what a host needs to know: the
// latency of the slowest path from Audio Input to Audio Output, and how long
// the graph may keep sounding after its input falls silent. Pure functions
// over the nodes' figures and the cables, so that they can be checked without
// hosting.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/cable.h"

namespace zel {

// One node's own figures. A node that passes its input unchanged (built-in,
// failed, without an instance) has both at 0; a bypassed plug-in keeps its
// latency (the renderer delays its input by it).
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

// The longest delay a path is given to meet another (about 22 s at 48 kHz):
// beyond it paths stay apart rather than take gigabytes of delay lines.
constexpr std::uint32_t kMaxAlignDelay = 1u << 20;

// Where the delays go. Paths from Audio Input are aligned; a path that does
// not start there (a node no cable from Audio Input reaches) is neither
// delayed nor waited for. A side-chain input is aligned with its node's main
// input when its source runs before the node (or is Audio Input).
struct PathPlan {
    std::vector<std::uint32_t> cableDelay;  // per cable, in the cables' order
    std::vector<std::uint32_t> sideDelay;   // per node: its side-chain input's delay
    PathFigures figures;                    // latency and tail, the added delays included
};

// `sideChains` holds a side-chain source per node (kNoSideChain, kAudioInput
// or a node index); it may be empty (no side-chains).
PathPlan planPaths(const std::vector<NodeTiming>& nodes, const std::vector<Cable>& cables,
                   const std::vector<std::int32_t>& sideChains);

// Two stages in series (the mixer's channel strip before the graph): the
// latencies add, and so do the tails.
PathFigures inSeries(const PathFigures& first, const PathFigures& second);

// The larger of two figures each (parallel stages summed into one output).
PathFigures inParallel(const PathFigures& a, const PathFigures& b);

}  // namespace zel
