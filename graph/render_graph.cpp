#include "graph/render_graph.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/log.h"

namespace zel {

namespace {

std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Tries the lock, yielding between tries, for at most kRenderLockWaitNs.
bool lockBounded(std::mutex& lock) {
    if (lock.try_lock()) return true;
    const std::int64_t start = monotonicNs();
    for (;;) {
        std::this_thread::yield();
        if (lock.try_lock()) return true;
        if (monotonicNs() - start >= kRenderLockWaitNs) return false;
    }
}

void ensureFrames(std::vector<float>& buffer, std::size_t frames) {
    if (buffer.size() < frames) buffer.resize(frames);  // only for a longer block than any before
}

void addInto(float* out, const float* in, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) out[i] += in[i];
}

float peakOf(const float* a, const float* b, std::size_t frames) {
    // Eight independent running maxima: the compiler turns each group into
    // vector max instructions without having to reorder a reduction.
    float lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            const float x = std::fabs(a[i + k]);
            const float y = std::fabs(b[i + k]);
            lanes[k] = x > lanes[k] ? x : lanes[k];
            lanes[4 + k] = y > lanes[4 + k] ? y : lanes[4 + k];
        }
    }
    for (; i < frames; ++i) {
        const float x = std::fabs(a[i]);
        const float y = std::fabs(b[i]);
        lanes[0] = x > lanes[0] ? x : lanes[0];
        lanes[4] = y > lanes[4] ? y : lanes[4];
    }
    float peak = 0.0f;
    for (float lane : lanes) peak = lane > peak ? lane : peak;
    return peak;
}

void scale(float* buffer, double factor, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) buffer[i] = static_cast<float>(static_cast<double>(buffer[i]) * factor);
}

}  // namespace

bool renderGraph(NodeGraph& graph, float* left, float* right, std::int32_t samples) {
    if (samples <= 0 || left == nullptr) return false;
    if (!lockBounded(graph.lock_)) return false;
    std::lock_guard<std::mutex> guard(graph.lock_, std::adopt_lock);
    if (graph.reconfigure_) return false;
    if (graph.rebuild_) graph.rebuildOrder();

    const std::size_t frames = static_cast<std::size_t>(samples);
    // Audio Input as on entry; without a right channel its right side is the left.
    const float* inLeft = left;
    const float* inRight = right != nullptr ? right : left;
    std::vector<GraphNode>& nodes = graph.nodes_;
    const std::int32_t n = static_cast<std::int32_t>(nodes.size());

    if (n > 0 && graph.order_.empty()) {  // the cables contain a loop
        std::memset(left, 0, frames * sizeof(float));
        if (right != nullptr) std::memset(right, 0, frames * sizeof(float));
        return true;
    }

    for (GraphNode& node : nodes) {
        ensureFrames(node.left, frames);
        ensureFrames(node.right, frames);
        std::memset(node.left.data(), 0, frames * sizeof(float));
        std::memset(node.right.data(), 0, frames * sizeof(float));
    }
    ensureFrames(graph.outLeft_, frames);
    ensureFrames(graph.outRight_, frames);
    if (frames > graph.bufferFrames_) graph.bufferFrames_ = frames;
    std::memset(graph.outLeft_.data(), 0, frames * sizeof(float));
    std::memset(graph.outRight_.data(), 0, frames * sizeof(float));

    bool applied = false;
    for (const std::int32_t h : graph.order_) {
        if (h < 0 || h >= n) continue;
        GraphNode& node = nodes[static_cast<std::size_t>(h)];
        float* l = node.left.data();
        float* r = node.right.data();
        for (const Cable& c : graph.cables_) {
            if (c.to != h) continue;
            if (c.from == kAudioInput) {
                addInto(l, inLeft, frames);
                addInto(r, inRight, frames);
            } else if (c.from >= 0 && c.from < n) {
                const GraphNode& source = nodes[static_cast<std::size_t>(c.from)];
                addInto(l, source.left.data(), frames);
                addInto(r, source.right.data(), frames);
            }
        }
        node.inputPeak = peakOf(l, r, frames);
        if (node.bypass) {
            node.outputPeak = node.inputPeak;
            continue;
        }
        if (node.kind == kGainNode) {
            const double factor = gainFactor(node.value);
            scale(l, factor, frames);
            scale(r, factor, frames);
            applied = true;
        } else if (node.kind == kPanNode) {
            double fl = 0.0, fr = 0.0;
            panFactors(node.value, fl, fr);
            scale(l, fl, frames);
            scale(r, fr, frames);
            applied = true;
        } else if (node.instance && !node.failed) {
            const float* sideLeft = nullptr;
            const float* sideRight = nullptr;
            if (node.sideChain == kAudioInput) {
                sideLeft = inLeft;
                sideRight = inRight;
            } else if (node.sideChain >= 0 && node.sideChain < n) {
                const GraphNode& source = nodes[static_cast<std::size_t>(node.sideChain)];
                sideLeft = source.left.data();
                sideRight = source.right.data();
            }
            vst3host::setSideInput(*node.instance, 1, sideLeft, sideRight);
            if (vst3host::processInstance(*node.instance, l, r, samples))
                applied = true;
            else
                ++node.failureCount;
        }
        node.outputPeak = peakOf(l, r, frames);
    }

    float* outL = graph.outLeft_.data();
    float* outR = graph.outRight_.data();
    for (const Cable& c : graph.cables_) {
        if (c.to != kAudioOutput) continue;
        if (c.from == kAudioInput) {
            addInto(outL, inLeft, frames);
            addInto(outR, inRight, frames);
        } else if (c.from >= 0 && c.from < n) {
            const GraphNode& source = nodes[static_cast<std::size_t>(c.from)];
            addInto(outL, source.left.data(), frames);
            addInto(outR, source.right.data(), frames);
        }
    }
    std::memcpy(left, outL, frames * sizeof(float));
    if (right != nullptr) std::memcpy(right, outR, frames * sizeof(float));

    const std::int32_t cableCount = static_cast<std::int32_t>(graph.cables_.size());
    const std::int32_t key = (cableCount * 1000 + n * 10) | (applied ? 1 : 0);
    if (key != graph.lastLogKey_) {
        graph.lastLogKey_ = key;
        const GraphNode* first = n > 0 ? &nodes[0] : nullptr;
        char line[256];
        std::snprintf(line, sizeof line,
                      "proc: nodes=%d edges=%d order=%d applied=%d node0(in=%.4f out=%.4f fails=%d bypass=%d failed=%d)",
                      static_cast<int>(n), static_cast<int>(cableCount), static_cast<int>(graph.order_.size()),
                      applied ? 1 : 0, first ? static_cast<double>(first->inputPeak) : 0.0,
                      first ? static_cast<double>(first->outputPeak) : 0.0, first ? static_cast<int>(first->failureCount) : 0,
                      first ? static_cast<int>(first->bypass) : 0, first ? static_cast<int>(first->failed) : 0);
        logLine(line);
    }
    return true;
}

}  // namespace zel
