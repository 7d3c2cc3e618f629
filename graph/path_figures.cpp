/*
 * Walks the nodes in cable order and derives two figures per node. Arrival is the latest latency
 * at which Audio Input reaches the node. Ringing is the longest time its output may keep sounding.
 * Every cable source comes earlier in that order, so its figures are final when a node reads them.
 * Cable and side-chain delays come from the gap between a node's arrival and each source's leaving
 * time. Audio Output is handled the same way after the walk. All tail sums go through addTail,
 * which pathFigures, inSeries and inParallel share.
 */
#include "graph/path_figures.h"

#include <algorithm>

#include "vst3host/hosted_instance.h"

namespace zel {

namespace {

// One below the endless marker, so a finite sum that saturates never reads as endless.
constexpr std::uint64_t kLongest = vst3host::kInfiniteTail - 1u;

std::uint32_t saturated(std::uint64_t sum) { return static_cast<std::uint32_t>(std::min(sum, kLongest)); }

// Tail arithmetic: endless stays endless.
std::uint32_t addTail(std::uint32_t a, std::uint32_t b) {
    if (a == vst3host::kInfiniteTail || b == vst3host::kInfiniteTail) return vst3host::kInfiniteTail;
    // Widened to 64 bits first, so two large tails cannot wrap before they are clamped.
    return saturated(std::uint64_t{a} + b);
}

// Nodes in cable order (Kahn's walk); shorter than `count` when the cables loop.
std::vector<std::int32_t> cableOrder(std::size_t count, const std::vector<Cable>& cables) {
    // Only cables with both ends in 0..count-1 add to an in-degree; any other cable holds no node
    // back.
    std::vector<std::int32_t> inDegree(count, 0);
    auto isNode = [count](std::int32_t i) { return i >= 0 && static_cast<std::size_t>(i) < count; };
    for (const Cable& c : cables)
        if (isNode(c.from) && isNode(c.to)) ++inDegree[static_cast<std::size_t>(c.to)];
    std::vector<std::int32_t> order;
    // The order starts with every node that no node-to-node cable feeds, in index order.
    for (std::size_t i = 0; i < count; ++i)
        if (inDegree[i] == 0) order.push_back(static_cast<std::int32_t>(i));
    // `order` is also the queue: `head` walks it while nodes are appended. A duplicate cable adds
    // twice and removes twice. Nodes on a loop never reach zero, so for 0→1 and 1→0 neither is
    // ever added.
    for (std::size_t head = 0; head < order.size(); ++head) {
        for (const Cable& c : cables) {
            if (c.from != order[head] || !isNode(c.to)) continue;
            if (--inDegree[static_cast<std::size_t>(c.to)] == 0) order.push_back(c.to);
        }
    }
    return order;
}

}  // namespace

PathPlan planPaths(const std::vector<NodeTiming>& nodes, const std::vector<Cable>& cables,
                   const std::vector<std::int32_t>& sideChains) {
    const std::size_t n = nodes.size();
    PathPlan plan;
    plan.cableDelay.assign(cables.size(), 0);
    plan.sideDelay.assign(n, 0);
    const std::vector<std::int32_t> order = cableOrder(n, cables);
    // All delays and both figures stay 0 in that case.
    if (order.size() < n) return plan;  // a loop renders silence
    std::vector<std::size_t> position(n, 0);
    for (std::size_t p = 0; p < order.size(); ++p) position[static_cast<std::size_t>(order[p])] = p;

    // For every node: the latest its input arrives from Audio Input (-1 when
    // no path reaches it), and the longest ringing of any path that ends at
    // its output.
    std::vector<std::int64_t> arrival(n, -1);
    std::vector<std::uint32_t> ringing(n, 0);
    // -1 spreads: a source that Audio Input does not reach makes its cables untimed.
    auto leaving = [&](std::int32_t from) -> std::int64_t {  // latency at a cable's source
        if (from == kAudioInput) return 0;
        const auto i = static_cast<std::size_t>(from);
        return arrival[i] < 0 ? -1 : arrival[i] + nodes[i].latency;
    };
    auto ringingFrom = [&](std::int32_t from) -> std::uint32_t {
        return from == kAudioInput ? 0u : ringing[static_cast<std::size_t>(from)];
    };
    auto validSource = [n](std::int32_t from) {
        return from == kAudioInput || (from >= 0 && static_cast<std::size_t>(from) < n);
    };
    // The delay that brings a source leaving at `from` to `target` (0 when
    // either is not timed by Audio Input).
    auto delayTo = [](std::int64_t target, std::int64_t from) -> std::uint32_t {
        // For a node arriving at 300 and a source leaving at 100, the delay is 200. It is clamped
        // at kMaxAlignDelay, and then the paths stay apart.
        if (target < 0 || from < 0) return 0;
        return static_cast<std::uint32_t>(std::min<std::int64_t>(target - from, kMaxAlignDelay));
    };
    for (const std::int32_t node : order) {
        const auto i = static_cast<std::size_t>(node);
        for (const Cable& c : cables)
            if (c.to == node && validSource(c.from)) arrival[i] = std::max(arrival[i], leaving(c.from));
        std::int32_t side = i < sideChains.size() ? sideChains[i] : kNoSideChain;
        // Side-chain sources are not cable edges, so one may come later in the order. Only a
        // source that runs earlier, or Audio Input, is timed.
        if (side >= 0 && (static_cast<std::size_t>(side) >= n || position[static_cast<std::size_t>(side)] > position[i]))
            side = kNoSideChain;  // missing, or runs later: it reads silence
        if (side != kNoSideChain && validSource(side)) {
            // A slower side-chain raises the arrival time, so the main cables below are delayed to
            // meet it.
            arrival[i] = std::max(arrival[i], leaving(side));
            plan.sideDelay[i] = delayTo(arrival[i], leaving(side));
        }
        std::uint32_t fed = 0;
        for (std::size_t k = 0; k < cables.size(); ++k) {
            const Cable& c = cables[k];
            if (c.to != node || !validSource(c.from)) continue;
            plan.cableDelay[k] = delayTo(arrival[i], leaving(c.from));
            // For a source ringing 1000 over a cable delayed 200, fed is 1200. With latency 64 and
            // tail 500, ringing becomes 1764.
            fed = std::max(fed, addTail(ringingFrom(c.from), plan.cableDelay[k]));
        }
        ringing[i] = addTail(fed, addTail(nodes[i].latency, nodes[i].tail));
    }

    std::int64_t latest = -1;
    for (const Cable& c : cables)
        if (c.to == kAudioOutput && validSource(c.from)) latest = std::max(latest, leaving(c.from));
    for (std::size_t k = 0; k < cables.size(); ++k) {
        const Cable& c = cables[k];
        if (c.to != kAudioOutput || !validSource(c.from)) continue;
        // An untimed source gets no delay, but its ringing still counts toward the tail.
        plan.cableDelay[k] = delayTo(latest, leaving(c.from));
        plan.figures.tail = std::max(plan.figures.tail, addTail(ringingFrom(c.from), plan.cableDelay[k]));
    }
    // Latency is 0 when no Audio Output cable is reached from Audio Input.
    plan.figures.latency = latest < 0 ? 0 : saturated(static_cast<std::uint64_t>(latest));
    return plan;
}

PathFigures pathFigures(const std::vector<NodeTiming>& nodes, const std::vector<Cable>& cables) {
    // An empty side-chain list means no node has a side-chain.
    return planPaths(nodes, cables, {}).figures;
}

PathFigures inSeries(const PathFigures& first, const PathFigures& second) {
    // A latency of 1000 then 24 gives 1024; an endless tail in either stage gives an endless tail.
    return {saturated(std::uint64_t{first.latency} + second.latency), addTail(first.tail, second.tail)};
}

PathFigures inParallel(const PathFigures& a, const PathFigures& b) {
    return {std::max(a.latency, b.latency), std::max(a.tail, b.tail)};
}

}  // namespace zel
