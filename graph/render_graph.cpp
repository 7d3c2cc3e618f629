#include "graph/render_graph.h"

#include <chrono>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/audio_thread.h"
#include "base/log.h"
#include "base/log_values.h"

namespace zel {

namespace {

std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}


constexpr std::int64_t kLogFlipIntervalNs = 1000000000;

void ensureFrames(std::vector<float>& buffer, std::size_t frames) {
    if (buffer.size() < frames) buffer.resize(frames);  // only for a longer block than any before
}

// ---- sample loops ------------------------------------------------------------
//
// A block is summed, scaled and measured in one pass where possible. The loops
// take eight samples at a time as two groups of four and keep a running
// maximum per lane, so that a peak costs no pass of its own. A group is one
// SSE register where the target has SSE2 (every x86-64 processor); the
// compiler keeps lane-wise maxima and the double-precision scaling scalar
// otherwise, which cost several times the copy of the block. Elsewhere a group
// is four floats that the compiler may vectorize as it can.
//
// Sums always start from zero: a copy is 0 + x, not x, so that -0 reads +0
// exactly as when the source is added into a cleared buffer. A destination may
// be its own source (a buffer settled or scaled in place): each group is
// loaded whole before it is stored.
//
// Scaling is x * factor in double precision, stored as float. When the factor
// is exactly a float (unity gain, a pan to one side) the float product is the
// same number (the exact product of two floats fits a double, so both round
// it once to float), at a quarter of the work.

constexpr std::size_t kGroup = 4;
constexpr std::size_t kStride = 2 * kGroup;

#if defined(__SSE2__)
struct Group {
    __m128 v;
};
inline Group zeroGroup() { return Group{_mm_setzero_ps()}; }
inline Group loadGroup(const float* p) { return Group{_mm_loadu_ps(p)}; }
inline void storeGroup(float* p, const Group& g) { _mm_storeu_ps(p, g.v); }
inline Group addGroups(const Group& a, const Group& b) { return Group{_mm_add_ps(a.v, b.v)}; }
// max(|x|, lane) keeps the lane when x is NaN, as `larger` below does.
inline void keepPeak(Group& lanes, const Group& g) {
    lanes.v = _mm_max_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), g.v), lanes.v);
}
inline Group scaleFloat(const Group& g, float factor) { return Group{_mm_mul_ps(g.v, _mm_set1_ps(factor))}; }
inline Group scaleDouble(const Group& g, double factor) {
    const __m128d f = _mm_set1_pd(factor);
    const __m128d low = _mm_mul_pd(_mm_cvtps_pd(g.v), f);
    const __m128d high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(g.v, g.v)), f);
    return Group{_mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high))};
}
inline float lane(const Group& g, std::size_t k) {
    alignas(16) float v[kGroup];
    _mm_store_ps(v, g.v);
    return v[k];
}
#else
struct Group {
    float v[kGroup];
};
inline Group zeroGroup() { return Group{}; }
inline Group loadGroup(const float* p) {
    Group g;
    for (std::size_t k = 0; k < kGroup; ++k) g.v[k] = p[k];
    return g;
}
inline void storeGroup(float* p, const Group& g) {
    for (std::size_t k = 0; k < kGroup; ++k) p[k] = g.v[k];
}
inline Group addGroups(const Group& a, const Group& b) {
    Group r;
    for (std::size_t k = 0; k < kGroup; ++k) r.v[k] = a.v[k] + b.v[k];
    return r;
}
inline void keepPeak(Group& lanes, const Group& g) {
    for (std::size_t k = 0; k < kGroup; ++k) {
        const float x = std::fabs(g.v[k]);
        lanes.v[k] = x > lanes.v[k] ? x : lanes.v[k];
    }
}
inline Group scaleFloat(const Group& g, float factor) {
    Group r;
    for (std::size_t k = 0; k < kGroup; ++k) r.v[k] = g.v[k] * factor;
    return r;
}
inline Group scaleDouble(const Group& g, double factor) {
    Group r;
    for (std::size_t k = 0; k < kGroup; ++k) r.v[k] = static_cast<float>(static_cast<double>(g.v[k]) * factor);
    return r;
}
inline float lane(const Group& g, std::size_t k) { return g.v[k]; }
#endif

inline float larger(float a, float b) { return a > b ? a : b; }  // a NaN never wins

inline float peakOfLanes(const Group& a, const Group& b, float peak) {
    for (std::size_t k = 0; k < kGroup; ++k) peak = larger(larger(lane(a, k), lane(b, k)), peak);
    return peak;
}

// dst = (kAdd ? dst : 0) + src. With kPeak the largest absolute result joins
// `peak`, which is returned.
template <bool kAdd, bool kPeak>
float sumInto(float* dst, const float* src, std::size_t frames, float peak) {
    Group lanesA = zeroGroup(), lanesB = zeroGroup();
    std::size_t i = 0;
    for (; i + kStride <= frames; i += kStride) {
        const Group a = addGroups(kAdd ? loadGroup(dst + i) : zeroGroup(), loadGroup(src + i));
        const Group b = addGroups(kAdd ? loadGroup(dst + i + kGroup) : zeroGroup(), loadGroup(src + i + kGroup));
        storeGroup(dst + i, a);
        storeGroup(dst + i + kGroup, b);
        if (kPeak) {
            keepPeak(lanesA, a);
            keepPeak(lanesB, b);
        }
    }
    float tail = 0.0f;
    for (; i < frames; ++i) {
        const float x = (kAdd ? dst[i] : 0.0f) + src[i];
        dst[i] = x;
        if (kPeak) tail = larger(std::fabs(x), tail);
    }
    return kPeak ? larger(tail, peakOfLanes(lanesA, lanesB, peak)) : peak;
}

// How a built-in node scales a channel: in double precision, or as the same
// product in float when the factor is exactly a float.
struct Scale {
    double factor;
    bool exactFloat;
    explicit Scale(double f) : factor(f), exactFloat(static_cast<double>(static_cast<float>(f)) == f) {}
};

// The last input of a built-in node and its processing in one pass:
// x = (kAdd ? dst : 0) + src joins `inPeak` (with kInPeak); dst = x * factor
// joins `outPeak`.
template <bool kAdd, bool kFloat, bool kInPeak>
void sumScaleLoop(float* dst, const float* src, double factor, std::size_t frames, float& inPeak, float& outPeak) {
    const float factorFloat = static_cast<float>(factor);
    Group inA = zeroGroup(), inB = zeroGroup(), outA = zeroGroup(), outB = zeroGroup();
    std::size_t i = 0;
    for (; i + kStride <= frames; i += kStride) {
        Group a = addGroups(kAdd ? loadGroup(dst + i) : zeroGroup(), loadGroup(src + i));
        Group b = addGroups(kAdd ? loadGroup(dst + i + kGroup) : zeroGroup(), loadGroup(src + i + kGroup));
        if (kInPeak) {
            keepPeak(inA, a);
            keepPeak(inB, b);
        }
        a = kFloat ? scaleFloat(a, factorFloat) : scaleDouble(a, factor);
        b = kFloat ? scaleFloat(b, factorFloat) : scaleDouble(b, factor);
        storeGroup(dst + i, a);
        storeGroup(dst + i + kGroup, b);
        keepPeak(outA, a);
        keepPeak(outB, b);
    }
    float inTail = 0.0f, outTail = 0.0f;
    for (; i < frames; ++i) {
        const float x = (kAdd ? dst[i] : 0.0f) + src[i];
        inTail = larger(std::fabs(x), inTail);
        const float y = static_cast<float>(static_cast<double>(x) * factor);
        dst[i] = y;
        outTail = larger(std::fabs(y), outTail);
    }
    if (kInPeak) inPeak = larger(inTail, peakOfLanes(inA, inB, inPeak));
    outPeak = larger(outTail, peakOfLanes(outA, outB, outPeak));
}

template <bool kAdd, bool kInPeak = true>
void sumScaleInto(float* dst, const float* src, const Scale& scale, std::size_t frames, float& inPeak,
                  float& outPeak) {
    if (scale.exactFloat)
        sumScaleLoop<kAdd, true, kInPeak>(dst, src, scale.factor, frames, inPeak, outPeak);
    else
        sumScaleLoop<kAdd, false, kInPeak>(dst, src, scale.factor, frames, inPeak, outPeak);
}

float peakOf(const float* buffer, std::size_t frames, float peak) {
    Group lanesA = zeroGroup(), lanesB = zeroGroup();
    std::size_t i = 0;
    for (; i + kStride <= frames; i += kStride) {
        keepPeak(lanesA, loadGroup(buffer + i));
        keepPeak(lanesB, loadGroup(buffer + i + kGroup));
    }
    float tail = 0.0f;
    for (; i < frames; ++i) tail = larger(std::fabs(buffer[i]), tail);
    return larger(tail, peakOfLanes(lanesA, lanesB, peak));
}

void clear(float* buffer, std::size_t frames) { std::memset(buffer, 0, frames * sizeof(float)); }

// ---- one block -----------------------------------------------------------------

struct StereoRef {
    float* left;
    float* right;
};

// The per-block plan of a render: where each port and node keeps its audio.
//
// One node may work directly in the caller's buffers instead of its own: the
// single reader of Audio Input, when its only input cable is that one and no
// node listens to Audio Input as a side-chain. Nothing else reads the entry
// content then, so the node's input is the caller's audio settled in place,
// and its output stays there for its readers until Audio Output is written.
struct BlockPlan {
    std::vector<GraphNode>& nodes;
    std::int32_t n;
    float* left;          // the caller's buffers
    float* right;         // null for a one-channel caller
    StereoRef input;      // Audio Input as on entry (right side = left side for one channel)
    std::int32_t inPlace; // node working in the caller's buffers, or -1
    // Delay compensation: a tap per cable (fewer when the cables changed
    // without a plan: the rest read at once), Audio Input's history, and the
    // scratch a delayed source is read into.
    std::vector<DelayTap>& taps;
    DelayRing& inputHistory;
    StereoRef scratch;

    bool validSource(std::int32_t from) const { return from == kAudioInput || (from >= 0 && from < n); }

    StereoRef buffersOf(std::int32_t index) const {
        if (index == kAudioInput) return input;
        if (index == inPlace) return StereoRef{left, right};
        GraphNode& node = nodes[static_cast<std::size_t>(index)];
        return StereoRef{node.left.data(), node.right.data()};
    }

    bool aliasesCaller(std::int32_t index) const { return index == kAudioInput || index == inPlace; }

    DelayRing& historyOf(std::int32_t index) const {
        return index == kAudioInput ? inputHistory : nodes[static_cast<std::size_t>(index)].history;
    }

    bool delayed(std::size_t cable) const { return cable < taps.size() && taps[cable].active(); }

    // What cable `k` from `from` carries this block: the source's buffers, or
    // its history read late into `into`.
    StereoRef carried(std::size_t k, std::int32_t from, StereoRef into, std::size_t frames) const {
        if (!delayed(k)) return buffersOf(from);
        historyOf(from).read(taps[k], into.left, into.right, frames);
        return into;
    }

    // A source's output is final: kept for whoever reads it late.
    void record(std::int32_t index, std::size_t frames) const {
        DelayRing& history = historyOf(index);
        if (!history.inUse()) return;
        const StereoRef at = buffersOf(index);
        history.write(at.left, at.right, frames);
    }
};

// A gain or pan node at work (not bypassed): it scales as it sums, and its
// output peak is taken over its buffer in the same pass.
bool isBuiltin(const GraphNode& node) { return !node.bypass && (node.kind == kGainNode || node.kind == kPanNode); }

std::int32_t findInPlaceNode(const std::vector<Cable>& cables, const std::vector<GraphNode>& nodes, float* left,
                             float* right) {
    if (right == nullptr || right == left) return -1;
    std::int32_t readers = 0;
    std::int32_t target = -1;
    for (const Cable& c : cables) {
        if (c.from != kAudioInput) continue;
        ++readers;
        target = c.to;
    }
    const std::int32_t n = static_cast<std::int32_t>(nodes.size());
    if (readers != 1 || target < 0 || target >= n) return -1;
    for (const Cable& c : cables)
        if (c.to == target && c.from != kAudioInput) return -1;
    for (const GraphNode& node : nodes)
        if (node.sideChain == kAudioInput) return -1;
    return target;
}

}  // namespace

bool renderGraph(NodeGraph& graph, float* left, float* right, std::int32_t samples) {
    if (samples <= 0 || left == nullptr) return false;
    if (!lockWithin(graph.lock_, kRenderLockWaitNs)) {
        countSkippedBlock("graph");
        return false;
    }
    std::lock_guard<std::mutex> guard(graph.lock_, std::adopt_lock);
    if (graph.reconfigure_.load(std::memory_order_relaxed)) return false;
    if (graph.rebuild_) graph.rebuildOrder();

    const std::size_t frames = static_cast<std::size_t>(samples);
    std::vector<GraphNode>& nodes = graph.nodes_;
    const std::vector<Cable>& cables = graph.cables_;
    const std::vector<std::int32_t>& order = graph.order_;
    const std::int32_t n = static_cast<std::int32_t>(nodes.size());

    if (n > 0 && order.empty()) {  // the cables contain a loop
        clear(left, frames);
        if (right != nullptr) clear(right, frames);
        return true;
    }

    // Work buffers are not cleared up front: every node in the order fills its
    // own before anyone reads them (cables only run forward in the order), and
    // a side-chain source that has not run yet is cleared when it is read.
    for (GraphNode& node : nodes) {
        ensureFrames(node.left, frames);
        ensureFrames(node.right, frames);
    }
    ensureFrames(graph.outLeft_, frames);
    ensureFrames(graph.outRight_, frames);
    if (frames > graph.bufferFrames_) graph.bufferFrames_ = frames;

    ensureFrames(graph.tapLeft_, frames);
    ensureFrames(graph.tapRight_, frames);

    // Audio Input as on entry; without a right channel its right side is the left.
    const BlockPlan plan{nodes,
                         n,
                         left,
                         right,
                         StereoRef{left, right != nullptr ? right : left},
                         findInPlaceNode(cables, nodes, left, right),
                         graph.cableTaps_,
                         graph.inputHistory_,
                         StereoRef{graph.tapLeft_.data(), graph.tapRight_.data()}};
    plan.record(kAudioInput, frames);

    // The source of Audio Output when exactly one cable reaches it: a hosted
    // node feeding it has its output peak taken while its audio is copied out.
    std::int32_t outputCables = 0;
    std::int32_t soleOutput = kNoSideChain;
    std::size_t soleCable = 0;
    for (std::size_t k = 0; k < cables.size(); ++k) {
        const Cable& c = cables[k];
        if (c.to != kAudioOutput || !plan.validSource(c.from)) continue;
        ++outputCables;
        soleOutput = c.from;
        soleCable = k;
    }
    const std::int32_t deferPeakOf =
        (outputCables == 1 && soleOutput >= 0 && right != nullptr && !plan.delayed(soleCable)) ? soleOutput : -1;
    bool peakDeferred = false;

    bool applied = false;
    for (std::size_t position = 0; position < order.size(); ++position) {
        const std::int32_t h = order[position];
        if (h < 0 || h >= n) continue;
        GraphNode& node = nodes[static_cast<std::size_t>(h)];
        const StereoRef work = plan.buffersOf(h);

        // The built-ins scale as the last input is summed; everything else
        // (bypassed built-ins too) only sums.
        const bool builtin = isBuiltin(node);
        if (builtin && node.factorsOf != node.value) {  // only after a change of the value
            if (node.kind == kGainNode)
                node.factorLeft = node.factorRight = gainFactor(node.value);
            else
                panFactors(node.value, node.factorLeft, node.factorRight);
            node.factorsOf = node.value;
        }
        const Scale factorLeft(node.factorLeft), factorRight(node.factorRight);

        std::int32_t inputs = 0;
        for (const Cable& c : cables)
            if (c.to == h && plan.validSource(c.from)) ++inputs;
        float inPeak = 0.0f;
        float outPeak = 0.0f;
        if (inputs == 0) {  // nothing feeds the node: it runs on silence
            clear(work.left, frames);
            clear(work.right, frames);
            if (builtin) {
                sumScaleInto<false>(work.left, work.left, factorLeft, frames, inPeak, outPeak);
                sumScaleInto<false>(work.right, work.right, factorRight, frames, inPeak, outPeak);
            }
        } else {
            std::int32_t seen = 0;
            for (std::size_t k = 0; k < cables.size(); ++k) {
                const Cable& c = cables[k];
                if (c.to != h || !plan.validSource(c.from)) continue;
                const StereoRef source = plan.carried(k, c.from, plan.scratch, frames);
                const bool first = seen == 0;
                const bool last = ++seen == inputs;
                // A sole input straight from a built-in node: its output peak,
                // taken this block over the very samples read here, is this
                // node's input peak (0 + x keeps every magnitude).
                const bool peakKnown = first && last && !plan.delayed(k) && c.from >= 0 &&
                                       isBuiltin(nodes[static_cast<std::size_t>(c.from)]);
                if (peakKnown) inPeak = nodes[static_cast<std::size_t>(c.from)].meters->outputPeak.load(std::memory_order_relaxed);
                if (last && builtin && peakKnown) {
                    sumScaleInto<false, false>(work.left, source.left, factorLeft, frames, inPeak, outPeak);
                    sumScaleInto<false, false>(work.right, source.right, factorRight, frames, inPeak, outPeak);
                } else if (last && builtin) {
                    if (first) {
                        sumScaleInto<false>(work.left, source.left, factorLeft, frames, inPeak, outPeak);
                        sumScaleInto<false>(work.right, source.right, factorRight, frames, inPeak, outPeak);
                    } else {
                        sumScaleInto<true>(work.left, source.left, factorLeft, frames, inPeak, outPeak);
                        sumScaleInto<true>(work.right, source.right, factorRight, frames, inPeak, outPeak);
                    }
                } else if (last && peakKnown) {
                    sumInto<false, false>(work.left, source.left, frames, 0.0f);
                    sumInto<false, false>(work.right, source.right, frames, 0.0f);
                } else if (last) {
                    if (first) {
                        inPeak = sumInto<false, true>(work.left, source.left, frames, inPeak);
                        inPeak = sumInto<false, true>(work.right, source.right, frames, inPeak);
                    } else {
                        inPeak = sumInto<true, true>(work.left, source.left, frames, inPeak);
                        inPeak = sumInto<true, true>(work.right, source.right, frames, inPeak);
                    }
                } else if (first) {
                    sumInto<false, false>(work.left, source.left, frames, 0.0f);
                    sumInto<false, false>(work.right, source.right, frames, 0.0f);
                } else {
                    sumInto<true, false>(work.left, source.left, frames, 0.0f);
                    sumInto<true, false>(work.right, source.right, frames, 0.0f);
                }
            }
        }
        NodeMeters& meters = *node.meters;
        meters.inputPeak.store(inPeak, std::memory_order_relaxed);

        if (builtin) {
            meters.outputPeak.store(outPeak, std::memory_order_relaxed);
            applied = true;
            plan.record(h, frames);
            continue;
        }
        // A latent plug-in keeps its input's recent past, so that it can pass
        // its input as late as it would process it.
        if (node.passLine.inUse()) node.passLine.write(work.left, work.right, frames);
        if (node.bypass || !node.instance || node.failed || node.restarting) {
            if (node.passTap.active()) {  // passes its input, as late as the plug-in
                node.passLine.read(node.passTap, work.left, work.right, frames);
                meters.outputPeak.store(peakOf(work.right, frames, peakOf(work.left, frames, 0.0f)),
                                        std::memory_order_relaxed);
            } else {
                meters.outputPeak.store(inPeak, std::memory_order_relaxed);  // passes its input unchanged
            }
            plan.record(h, frames);
            continue;
        }

        const float* sideLeft = nullptr;
        const float* sideRight = nullptr;
        if (node.sideTap.active() && (node.sideChain == kAudioInput || (node.sideChain >= 0 && node.sideChain < n))) {
            // Read late, to meet the main input in time.
            ensureFrames(node.sideLeft, frames);
            ensureFrames(node.sideRight, frames);
            plan.historyOf(node.sideChain).read(node.sideTap, node.sideLeft.data(), node.sideRight.data(), frames);
            sideLeft = node.sideLeft.data();
            sideRight = node.sideRight.data();
        } else if (node.sideChain == kAudioInput) {
            sideLeft = plan.input.left;
            sideRight = plan.input.right;
        } else if (node.sideChain >= 0 && node.sideChain < n) {
            bool ran = false;  // has the source run (or is it this node)?
            for (std::size_t earlier = 0; earlier <= position && !ran; ++earlier) ran = order[earlier] == node.sideChain;
            StereoRef side = plan.buffersOf(node.sideChain);
            if (!ran) {  // it has not run yet this block: its buffers read as silence
                GraphNode& source = nodes[static_cast<std::size_t>(node.sideChain)];
                side = StereoRef{source.left.data(), source.right.data()};
                clear(side.left, frames);
                clear(side.right, frames);
            }
            sideLeft = side.left;
            sideRight = side.right;
        }
        vst3host::setSideInput(*node.instance, 1, sideLeft, sideRight);
        if (vst3host::processInstance(*node.instance, work.left, work.right, samples))
            applied = true;
        else
            meters.failureCount.store(meters.failureCount.load(std::memory_order_relaxed) + 1,
                                      std::memory_order_relaxed);
        if (h == deferPeakOf)
            peakDeferred = true;
        else
            meters.outputPeak.store(peakOf(work.right, frames, peakOf(work.left, frames, 0.0f)),
                                    std::memory_order_relaxed);
        plan.record(h, frames);
    }

    // Audio Output.
    if (outputCables == 0) {
        clear(left, frames);
        if (right != nullptr) clear(right, frames);
    } else if (outputCables == 1) {
        const StereoRef source = plan.carried(soleCable, soleOutput, plan.scratch, frames);
        if (peakDeferred) {
            const float peak = sumInto<false, true>(left, source.left, frames, 0.0f);
            nodes[static_cast<std::size_t>(soleOutput)].meters->outputPeak.store(
                sumInto<false, true>(right, source.right, frames, peak), std::memory_order_relaxed);
        } else {
            sumInto<false, false>(left, source.left, frames, 0.0f);
            if (right != nullptr) sumInto<false, false>(right, source.right, frames, 0.0f);
        }
    } else {
        // Summed straight into the caller's buffers unless one of the sources
        // lives there or the caller passed one buffer as both; then through
        // the accumulators.
        bool throughAccumulators = right == left;
        for (const Cable& c : cables)
            if (c.to == kAudioOutput && plan.aliasesCaller(c.from)) throughAccumulators = true;
        float* outLeft = throughAccumulators ? graph.outLeft_.data() : left;
        float* outRight = throughAccumulators ? graph.outRight_.data() : right;
        bool first = true;
        for (std::size_t k = 0; k < cables.size(); ++k) {
            const Cable& c = cables[k];
            if (c.to != kAudioOutput || !plan.validSource(c.from)) continue;
            const StereoRef source = plan.carried(k, c.from, plan.scratch, frames);
            if (first) {
                sumInto<false, false>(outLeft, source.left, frames, 0.0f);
                if (right != nullptr) sumInto<false, false>(outRight, source.right, frames, 0.0f);
            } else {
                sumInto<true, false>(outLeft, source.left, frames, 0.0f);
                if (right != nullptr) sumInto<true, false>(outRight, source.right, frames, 0.0f);
            }
            first = false;
        }
        if (throughAccumulators) {
            std::memcpy(left, outLeft, frames * sizeof(float));
            if (right != nullptr) std::memcpy(right, outRight, frames * sizeof(float));
        }
    }

    const std::int32_t cableCount = static_cast<std::int32_t>(cables.size());
    const std::int32_t key = (cableCount * 1000 + n * 10) | (applied ? 1 : 0);
    if (key != graph.lastLogKey_) {
        // A change of only the applied flag is logged, but one right after
        // another such line (a plug-in failing every other block) waits for
        // kLogFlipIntervalNs.
        const bool onlyApplied = (key ^ graph.lastLogKey_) == 1;
        const std::int64_t now = monotonicNs();
        graph.lastLogKey_ = key;
        if (!onlyApplied || !graph.lastLogFlip_ || now - graph.lastLogNs_ >= kLogFlipIntervalNs) {
            graph.lastLogNs_ = now;
            graph.lastLogFlip_ = onlyApplied ? 1 : 0;
            const GraphNode* first = n > 0 ? &nodes[0] : nullptr;
            // Raw numbers: the log writer formats them, not the audio thread.
            logValues("proc: nodes=%d edges=%d order=%d applied=%d node0(in=%.4f out=%.4f fails=%d bypass=%d failed=%d)",
                      static_cast<int>(n), static_cast<int>(cableCount), static_cast<int>(order.size()),
                      applied ? 1 : 0,
                      first ? static_cast<double>(first->meters->inputPeak.load(std::memory_order_relaxed)) : 0.0,
                      first ? static_cast<double>(first->meters->outputPeak.load(std::memory_order_relaxed)) : 0.0,
                      first ? static_cast<int>(first->meters->failureCount.load(std::memory_order_relaxed)) : 0,
                      first ? static_cast<int>(first->bypass) : 0,
                      first ? static_cast<int>(first->failed) : 0);
        }
    }
    return true;
}

}  // namespace zel
