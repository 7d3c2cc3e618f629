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
#include "graph/peak_passes.h"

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
// take sixteen samples at a time as four groups of four and keep a running
// maximum per lane, so that a peak costs no pass of its own. A group is one
// SSE register where the target has SSE2 (every x86-64 processor); the
// compiler keeps lane-wise maxima and the double-precision scaling scalar
// otherwise, which cost several times the copy of the block. Elsewhere a group
// is four floats that the compiler may vectorize as it can. The passes that
// take a peak on the way have an eight-lane AVX form as well (peak_passes.h),
// chosen once where the processor has it: the same bits at half the work.
//
// Sums start from zero: a copy is 0 + x, not x, so that -0 reads +0 exactly
// as when the source is added into a cleared buffer. A destination may be its
// own source (a buffer settled or scaled in place): each group is loaded
// whole before it is stored.
//
// Scaling is x * factor in double precision, stored as float. When the factor
// is exactly a float (unity gain, a pan to one side) the float product is the
// same number (the exact product of two floats fits a double, so both round
// it once to float), at a quarter of the work.

constexpr std::size_t kGroup = 4;
constexpr std::size_t kStride = 4 * kGroup;

#if defined(__SSE2__)
struct Group {
    __m128 v;
};
inline Group zeroGroup() { return Group{_mm_setzero_ps()}; }
inline Group loadGroup(const float* p) { return Group{_mm_loadu_ps(p)}; }
inline void storeGroup(float* p, const Group& g) { _mm_storeu_ps(p, g.v); }
inline Group addGroups(const Group& a, const Group& b) { return Group{_mm_add_ps(a.v, b.v)}; }
// max(|x|, lane) keeps the lane when x is NaN, as `larger` below does. The
// magnitude is taken by clearing the sign bit in x's own register.
inline void keepPeak(Group& lanes, const Group& g) {
    lanes.v = _mm_max_ps(_mm_and_ps(g.v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))), lanes.v);
}
// A factor spread over the lanes, as float and as double.
struct Factor {
    __m128 asFloat;
    __m128d asDouble;
};
inline Factor spread(double factor) {
    return Factor{_mm_set1_ps(static_cast<float>(factor)), _mm_set1_pd(factor)};
}
inline Group scaleFloat(const Group& g, const Factor& f) { return Group{_mm_mul_ps(g.v, f.asFloat)}; }
inline Group scaleDouble(const Group& g, const Factor& factor) {
    const __m128d f = factor.asDouble;
    const __m128d low = _mm_mul_pd(_mm_cvtps_pd(g.v), f);
    const __m128d high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(g.v, g.v)), f);
    return Group{_mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high))};
}
// Lanes of peaks hold no NaN, so the plain maximum joins them.
inline Group largerLanes(const Group& a, const Group& b) { return Group{_mm_max_ps(a.v, b.v)}; }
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
struct Factor {
    float asFloat;
    double asDouble;
};
inline Factor spread(double factor) { return Factor{static_cast<float>(factor), factor}; }
inline Group scaleFloat(const Group& g, const Factor& f) {
    Group r;
    for (std::size_t k = 0; k < kGroup; ++k) r.v[k] = g.v[k] * f.asFloat;
    return r;
}
inline Group scaleDouble(const Group& g, const Factor& f) {
    Group r;
    for (std::size_t k = 0; k < kGroup; ++k) r.v[k] = static_cast<float>(static_cast<double>(g.v[k]) * f.asDouble);
    return r;
}
inline Group largerLanes(const Group& a, const Group& b) {
    Group r;
    for (std::size_t k = 0; k < kGroup; ++k) r.v[k] = a.v[k] > b.v[k] ? a.v[k] : b.v[k];
    return r;
}
inline float lane(const Group& g, std::size_t k) { return g.v[k]; }
#endif

inline float larger(float a, float b) { return a > b ? a : b; }  // a NaN never wins

// Running maxima of four groups side by side, so that no group waits for the
// one before it.
struct PeakLanes {
    Group lanes[4] = {zeroGroup(), zeroGroup(), zeroGroup(), zeroGroup()};

    void keep(std::size_t k, const Group& g) { keepPeak(lanes[k], g); }
    float peak(float tail) const {
        const Group all = largerLanes(largerLanes(lanes[0], lanes[1]), largerLanes(lanes[2], lanes[3]));
        for (std::size_t k = 0; k < kGroup; ++k) tail = larger(lane(all, k), tail);
        return tail;
    }
};

// dst = (kAdd ? dst : 0) + src. With kPeak the largest absolute result joins
// `peak`, which is returned.
template <bool kAdd, bool kPeak>
float sumInto(float* dst, const float* src, std::size_t frames, float peak) {
    PeakLanes peaks;
    auto sum = [&](std::size_t at, std::size_t k) {
        const Group x = addGroups(kAdd ? loadGroup(dst + at) : zeroGroup(), loadGroup(src + at));
        storeGroup(dst + at, x);
        if (kPeak) peaks.keep(k, x);
    };
    std::size_t i = 0;
    for (; i + kStride <= frames; i += kStride)
        for (std::size_t k = 0; k < 4; ++k) sum(i + k * kGroup, k);
    for (; i + kGroup <= frames; i += kGroup) sum(i, 0);
    float tail = peak;
    for (; i < frames; ++i) {
        const float x = (kAdd ? dst[i] : 0.0f) + src[i];
        dst[i] = x;
        if (kPeak) tail = larger(std::fabs(x), tail);
    }
    return kPeak ? peaks.peak(tail) : peak;
}

float peakOf(const float* buffer, std::size_t frames) {
    PeakLanes peaks;
    std::size_t i = 0;
    for (; i + kStride <= frames; i += kStride)
        for (std::size_t k = 0; k < 4; ++k) peaks.keep(k, loadGroup(buffer + i + k * kGroup));
    for (; i + kGroup <= frames; i += kGroup) peaks.keep(0, loadGroup(buffer + i));
    float tail = 0.0f;
    for (; i < frames; ++i) tail = larger(std::fabs(buffer[i]), tail);
    return peaks.peak(tail);
}

void clear(float* buffer, std::size_t frames) { std::memset(buffer, 0, frames * sizeof(float)); }

float sumFromZeroBaseline(float* dst, const float* src, std::size_t frames) {
    return sumInto<false, true>(dst, src, frames, 0.0f);
}
float sumAddingBaseline(float* dst, const float* src, std::size_t frames) {
    return sumInto<true, true>(dst, src, frames, 0.0f);
}

// Chosen before main, so the audio thread only reads it.
const PeakPasses widestPeakPasses = [] {
    const PeakPasses avx512 = avx512PeakPasses();
    if (avx512.scan != nullptr) return avx512;
    const PeakPasses avx = avxPeakPasses();
    return avx.scan != nullptr ? avx : baselinePeakPasses();
}();

// ---- built-in nodes ------------------------------------------------------------
//
// Built-in gain and pan nodes that feed one another alone (each the only
// reader of the one before, which is its only input) run as one pass over the
// samples: a run. Each sample is multiplied by every node's factor in turn and
// rounded to float after each, exactly as node by node, but the intermediate
// results stay in registers; only the last node's output is stored.
//
// Their peaks need no scan of their own. Float rounding is monotonic and
// symmetric about zero, so the largest magnitude a node puts out is its
// largest input magnitude times its factor's, rounded the same way (see
// scaledPeak). Only the first node's input peak is measured, and not even that
// when its sole input comes straight from a node whose output peaks are known.
//
// Within a run the sums from zero are left out. A product's magnitude does not
// depend on the sign of a zero, and every reader that sums a node's output
// (cables, Audio Output) turns -0 into +0 anyway, so the output differs from
// the node-by-node result at most in the sign of a zero that no sum sees (a
// NaN comes out of a product as it does out of a sum). When
// a plug-in hears the run's output as its side-chain, the sign counts: the
// last factor then scales 0 + x, which gives the node-by-node bits.

constexpr std::size_t kMaxRun = 16;

// Where a run adds +0: before its last factor when a plug-in hears the run's
// output as its side-chain, and after it when the output goes straight to the
// caller as Audio Output's only source.
struct RunZeros {
    bool beforeLast = false;
    bool after = false;
};

// How a built-in node scales a channel: in double precision, or as the same
// product in float when the factor is exactly a float.
struct Scale {
    Factor spread;
    double factor = 1.0;
    bool exactFloat = true;
    Scale() = default;
    explicit Scale(double f)
        : spread(zel::spread(f)), factor(f), exactFloat(static_cast<double>(static_cast<float>(f)) == f) {}
};

// Groups of a run, each scaled by every step in turn. A few groups side by
// side keep the processor busy while each waits for its previous product.
template <std::size_t kCount>
inline void scaleGroups(Group (&g)[kCount], const Scale* steps, std::size_t count, RunZeros zeros) {
    for (std::size_t s = 0; s < count; ++s) {
        if (s + 1 == count && zeros.beforeLast)
            for (Group& x : g) x = addGroups(x, zeroGroup());
        if (steps[s].exactFloat)
            for (Group& x : g) x = scaleFloat(x, steps[s].spread);
        else
            for (Group& x : g) x = scaleDouble(x, steps[s].spread);
    }
    if (zeros.after)
        for (Group& x : g) x = addGroups(x, zeroGroup());
}

// The peak of one side after scaling: the largest input magnitude scaled and
// rounded as the samples are. A zero factor makes every product zero, or NaN
// for an infinite sample, which a peak passes over.
inline float scaledPeak(float peak, double factor) {
    return factor == 0.0 ? 0.0f : static_cast<float>(static_cast<double>(peak) * std::fabs(factor));
}

// One side of a run: x = (kAdd ? dst + src : src), whose peak (with kScan) is
// returned, then scaled by each of `count` steps; the result is stored in dst.
template <bool kAdd, bool kScan>
float runLoop(float* dst, const float* src, const Scale* steps, std::size_t count, RunZeros zeros,
              std::size_t frames) {
    PeakLanes peaks;
    auto load = [&](std::size_t at, std::size_t k, Group& x) {
        x = loadGroup(src + at);
        if (kAdd) x = addGroups(loadGroup(dst + at), x);
        if (kScan) peaks.keep(k, x);
    };
    std::size_t i = 0;
    for (; i + kStride <= frames; i += kStride) {
        Group g[4];
        for (std::size_t k = 0; k < 4; ++k) load(i + k * kGroup, k, g[k]);
        scaleGroups(g, steps, count, zeros);
        for (std::size_t k = 0; k < 4; ++k) storeGroup(dst + i + k * kGroup, g[k]);
    }
    for (; i + kGroup <= frames; i += kGroup) {
        Group g[1];
        load(i, 0, g[0]);
        scaleGroups(g, steps, count, zeros);
        storeGroup(dst + i, g[0]);
    }
    float tail = 0.0f;
    for (; i < frames; ++i) {
        float x = kAdd ? dst[i] + src[i] : src[i];
        if (kScan) tail = larger(std::fabs(x), tail);
        for (std::size_t s = 0; s < count; ++s) {
            if (s + 1 == count && zeros.beforeLast) x = x + 0.0f;
            x = static_cast<float>(static_cast<double>(x) * steps[s].factor);
        }
        if (zeros.after) x = x + 0.0f;
        dst[i] = x;
    }
    return kScan ? peaks.peak(tail) : 0.0f;
}

// ---- one block -----------------------------------------------------------------

struct StereoRef {
    float* left;
    float* right;
};

// The per-block plan of a render: where each port and node keeps its audio.
//
// One node may work directly in the caller's buffers instead of its own: the
// single reader of Audio Input, when its only input cable is that one and no
// node listens to Audio Input as a side-chain, or the end of the run of
// built-ins that this reader starts. Nothing else reads the entry content
// then, so the node's input is the caller's audio settled in place, and its
// output stays there for its readers until Audio Output is written.
struct BlockPlan {
    std::vector<GraphNode>& nodes;
    const std::vector<Cable>& cables;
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

    // Calls visit(k, from, first, last) for each input cable of node `h`, in
    // cable-list order.
    template <class Visit>
    void forEachInput(std::int32_t h, Visit visit) const {
        const GraphNode& node = nodes[static_cast<std::size_t>(h)];
        std::int32_t seen = 0;
        for (std::size_t k = 0; seen < node.inputs; ++k) {
            const Cable& c = cables[k];
            if (c.to != h || !validSource(c.from)) continue;
            const bool first = seen == 0;
            ++seen;
            visit(k, c.from, first, seen == node.inputs);
        }
    }

    // The output peaks of the source of cable `k`, when they are known already
    // (its source is a node that has run and the cable carries it at once).
    bool sourcePeaks(std::size_t k, float& peakLeft, float& peakRight) const {
        const std::int32_t from = cables[k].from;
        if (from < 0 || delayed(k)) return false;
        peakLeft = nodes[static_cast<std::size_t>(from)].peakLeft;
        peakRight = nodes[static_cast<std::size_t>(from)].peakRight;
        return true;
    }
};

// A gain or pan node at work (not bypassed).
bool isActiveBuiltin(const GraphNode& node) { return !node.bypass && (node.kind == kGainNode || node.kind == kPanNode); }

// Who reads whom this block: each node's input cables, its readers, and the
// runs of built-ins; returns the node that works in the caller's buffers, or -1.
std::int32_t noteWiring(BlockPlan& plan, const std::vector<std::int32_t>& order) {
    std::vector<GraphNode>& nodes = plan.nodes;
    for (GraphNode& node : nodes) {
        node.inputs = 0;
        node.lastInput = -1;
        node.readers = 0;
        node.sideReaders = 0;
        node.runNext = -1;
    }
    std::int32_t inputReaders = 0;
    std::int32_t inputTarget = -1;
    for (std::size_t k = 0; k < plan.cables.size(); ++k) {
        const Cable& c = plan.cables[k];
        if (!plan.validSource(c.from)) continue;
        if (c.from == kAudioInput) {
            ++inputReaders;
            inputTarget = c.to;
        } else {
            ++nodes[static_cast<std::size_t>(c.from)].readers;
        }
        if (c.to >= 0 && c.to < plan.n) {
            GraphNode& target = nodes[static_cast<std::size_t>(c.to)];
            ++target.inputs;
            target.lastInput = static_cast<std::int32_t>(k);
        }
    }
    bool inputSideChained = false;
    for (const GraphNode& node : nodes) {
        if (node.sideChain == kAudioInput) inputSideChained = true;
        if (node.sideChain >= 0 && node.sideChain < plan.n) ++nodes[static_cast<std::size_t>(node.sideChain)].sideReaders;
    }

    // Runs: node a is followed in the order by built-in b, b's only input is
    // an undelayed cable from a, and nothing else reads a (no other cable, no
    // side-chain, no late reader).
    std::size_t length = 1;
    for (std::size_t p = 0; p + 1 < order.size(); ++p) {
        const std::int32_t a = order[p], b = order[p + 1];
        bool joins = a >= 0 && a < plan.n && b >= 0 && b < plan.n;
        if (joins) {
            const GraphNode& from = nodes[static_cast<std::size_t>(a)];
            const GraphNode& to = nodes[static_cast<std::size_t>(b)];
            joins = isActiveBuiltin(from) && isActiveBuiltin(to) && to.inputs == 1 &&
                    plan.cables[static_cast<std::size_t>(to.lastInput)].from == a &&
                    !plan.delayed(static_cast<std::size_t>(to.lastInput)) && from.readers == 1 &&
                    from.sideReaders == 0 && !from.history.inUse() && length < kMaxRun;
        }
        if (joins) {
            nodes[static_cast<std::size_t>(a)].runNext = b;
            ++length;
        } else {
            length = 1;
        }
    }

    if (plan.right == nullptr || plan.right == plan.left) return -1;
    if (inputReaders != 1 || inputTarget < 0 || inputTarget >= plan.n || inputSideChained) return -1;
    if (nodes[static_cast<std::size_t>(inputTarget)].inputs != 1) return -1;
    std::int32_t end = inputTarget;
    while (nodes[static_cast<std::size_t>(end)].runNext >= 0) end = nodes[static_cast<std::size_t>(end)].runNext;
    return end;
}

// Sums node h's input cables into `work` (from zero) and gives the peak of
// each side of the sum: taken in the pass of the last cable, or from the
// source itself when one undelayed cable from a node feeds it.
void sumInputs(const BlockPlan& plan, std::int32_t h, StereoRef work, std::size_t frames, float& peakLeft,
               float& peakRight) {
    peakLeft = peakRight = 0.0f;
    if (plan.nodes[static_cast<std::size_t>(h)].inputs == 0) {  // nothing feeds the node: it runs on silence
        clear(work.left, frames);
        clear(work.right, frames);
        return;
    }
    plan.forEachInput(h, [&](std::size_t k, std::int32_t from, bool first, bool last) {
        const StereoRef source = plan.carried(k, from, plan.scratch, frames);
        if (last && first && plan.sourcePeaks(k, peakLeft, peakRight)) {
            sumInto<false, false>(work.left, source.left, frames, 0.0f);
            sumInto<false, false>(work.right, source.right, frames, 0.0f);
        } else if (last) {
            const PeakPasses& passes = widestPeakPasses;
            const auto sum = first ? passes.sumFromZero : passes.sumAdding;
            peakLeft = sum(work.left, source.left, frames);
            peakRight = sum(work.right, source.right, frames);
        } else if (first) {
            sumInto<false, false>(work.left, source.left, frames, 0.0f);
            sumInto<false, false>(work.right, source.right, frames, 0.0f);
        } else {
            sumInto<true, false>(work.left, source.left, frames, 0.0f);
            sumInto<true, false>(work.right, source.right, frames, 0.0f);
        }
    });
}

// Renders the run of built-ins that starts at node `head` (its nodes follow
// one another in the order) and sets their meters; returns how many nodes it
// took. `outputNode` is the node whose run also writes Audio Output, or -1.
std::size_t renderRun(const BlockPlan& plan, std::int32_t head, std::int32_t outputNode, std::size_t frames) {
    std::int32_t members[kMaxRun];
    Scale left[kMaxRun], right[kMaxRun];
    std::size_t count = 0;
    for (std::int32_t h = head; h >= 0 && count < kMaxRun; h = plan.nodes[static_cast<std::size_t>(h)].runNext) {
        GraphNode& node = plan.nodes[static_cast<std::size_t>(h)];
        if (node.factorsOf != node.value) {  // only after a change of the value
            if (node.kind == kGainNode)
                node.factorLeft = node.factorRight = gainFactor(node.value);
            else
                panFactors(node.value, node.factorLeft, node.factorRight);
            node.factorsOf = node.value;
        }
        members[count] = h;
        left[count] = Scale(node.factorLeft);
        right[count] = Scale(node.factorRight);
        ++count;
    }
    const std::int32_t end = members[count - 1];
    const GraphNode& last = plan.nodes[static_cast<std::size_t>(end)];
    const RunZeros zeros{last.sideReaders > 0, end == outputNode};
    const StereoRef out = plan.buffersOf(end);

    float peakLeft = 0.0f, peakRight = 0.0f;  // of the first node's input
    if (plan.nodes[static_cast<std::size_t>(head)].inputs == 0) {  // silence in, silence out
        clear(out.left, frames);
        clear(out.right, frames);
    } else {
        plan.forEachInput(head, [&](std::size_t k, std::int32_t from, bool first, bool lastInput) {
            const StereoRef source = plan.carried(k, from, plan.scratch, frames);
            if (!lastInput) {
                if (first) {
                    sumInto<false, false>(out.left, source.left, frames, 0.0f);
                    sumInto<false, false>(out.right, source.right, frames, 0.0f);
                } else {
                    sumInto<true, false>(out.left, source.left, frames, 0.0f);
                    sumInto<true, false>(out.right, source.right, frames, 0.0f);
                }
            } else if (first && plan.sourcePeaks(k, peakLeft, peakRight)) {
                runLoop<false, false>(out.left, source.left, left, count, zeros, frames);
                runLoop<false, false>(out.right, source.right, right, count, zeros, frames);
            } else if (first) {
                peakLeft = runLoop<false, true>(out.left, source.left, left, count, zeros, frames);
                peakRight = runLoop<false, true>(out.right, source.right, right, count, zeros, frames);
            } else {
                peakLeft = runLoop<true, true>(out.left, source.left, left, count, zeros, frames);
                peakRight = runLoop<true, true>(out.right, source.right, right, count, zeros, frames);
            }
        });
    }

    for (std::size_t s = 0; s < count; ++s) {
        GraphNode& node = plan.nodes[static_cast<std::size_t>(members[s])];
        node.meters->inputPeak.store(larger(peakLeft, peakRight), std::memory_order_relaxed);
        peakLeft = scaledPeak(peakLeft, left[s].factor);
        peakRight = scaledPeak(peakRight, right[s].factor);
        node.peakLeft = peakLeft;
        node.peakRight = peakRight;
        node.meters->outputPeak.store(larger(peakLeft, peakRight), std::memory_order_relaxed);
    }
    plan.record(end, frames);
    return count;
}

}  // namespace

PeakPasses baselinePeakPasses() { return PeakPasses{&sumFromZeroBaseline, &sumAddingBaseline, &peakOf}; }

const PeakPasses& peakPasses() { return widestPeakPasses; }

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
    if (frames > graph.bufferFrames_) {  // only for a longer block than any before
        for (GraphNode& node : nodes) {
            ensureFrames(node.left, frames);
            ensureFrames(node.right, frames);
        }
        ensureFrames(graph.outLeft_, frames);
        ensureFrames(graph.outRight_, frames);
        ensureFrames(graph.tapLeft_, frames);
        ensureFrames(graph.tapRight_, frames);
        graph.bufferFrames_ = frames;
    }

    // Audio Input as on entry; without a right channel its right side is the left.
    BlockPlan plan{nodes,
                   cables,
                   n,
                   left,
                   right,
                   StereoRef{left, right != nullptr ? right : left},
                   -1,
                   graph.cableTaps_,
                   graph.inputHistory_,
                   StereoRef{graph.tapLeft_.data(), graph.tapRight_.data()}};
    plan.inPlace = noteWiring(plan, order);
    plan.record(kAudioInput, frames);

    // The source of Audio Output when exactly one cable reaches it. A node
    // that feeds only that cable writes Audio Output itself when it works in
    // the caller's buffers and is a built-in (its run adds the +0 of the sum),
    // and takes its output peak while its audio is copied out when it is a
    // plug-in.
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
    const bool soleReader = outputCables == 1 && soleOutput >= 0 && !plan.delayed(soleCable) &&
                            nodes[static_cast<std::size_t>(soleOutput)].readers == 1 &&
                            nodes[static_cast<std::size_t>(soleOutput)].sideReaders == 0;
    const std::int32_t writesOutput =
        soleReader && soleOutput == plan.inPlace && isActiveBuiltin(nodes[static_cast<std::size_t>(soleOutput)])
            ? soleOutput
            : -1;
    const std::int32_t deferPeakOf = soleReader && right != nullptr ? soleOutput : -1;
    bool peakDeferred = false;

    bool applied = false;
    for (std::size_t position = 0; position < order.size(); ++position) {
        const std::int32_t h = order[position];
        if (h < 0 || h >= n) continue;
        GraphNode& node = nodes[static_cast<std::size_t>(h)];
        if (isActiveBuiltin(node)) {
            position += renderRun(plan, h, writesOutput, frames) - 1;
            applied = true;
            continue;
        }

        // Everything else (bypassed built-ins too) sums its inputs first.
        const StereoRef work = plan.buffersOf(h);
        sumInputs(plan, h, work, frames, node.peakLeft, node.peakRight);
        NodeMeters& meters = *node.meters;
        meters.inputPeak.store(larger(node.peakLeft, node.peakRight), std::memory_order_relaxed);

        // A latent plug-in keeps its input's recent past, so that it can pass
        // its input as late as it would process it.
        if (node.passLine.inUse()) node.passLine.write(work.left, work.right, frames);
        if (node.bypass || !node.instance || node.failed || node.restarting) {
            if (node.passTap.active()) {  // passes its input, as late as the plug-in
                node.passLine.read(node.passTap, work.left, work.right, frames);
                node.peakLeft = widestPeakPasses.scan(work.left, frames);
                node.peakRight = widestPeakPasses.scan(work.right, frames);
            }  // else it passes its input unchanged, peaks and all
            meters.outputPeak.store(larger(node.peakLeft, node.peakRight), std::memory_order_relaxed);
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
        if (h == deferPeakOf) {
            peakDeferred = true;
        } else {
            node.peakLeft = widestPeakPasses.scan(work.left, frames);
            node.peakRight = widestPeakPasses.scan(work.right, frames);
            meters.outputPeak.store(larger(node.peakLeft, node.peakRight), std::memory_order_relaxed);
        }
        plan.record(h, frames);
    }

    // Audio Output.
    if (writesOutput >= 0) {
        // written by the run that ends at its source
    } else if (outputCables == 0) {
        clear(left, frames);
        if (right != nullptr) clear(right, frames);
    } else if (outputCables == 1) {
        const StereoRef source = plan.carried(soleCable, soleOutput, plan.scratch, frames);
        if (peakDeferred) {
            GraphNode& node = nodes[static_cast<std::size_t>(soleOutput)];
            node.peakLeft = widestPeakPasses.sumFromZero(left, source.left, frames);
            node.peakRight = widestPeakPasses.sumFromZero(right, source.right, frames);
            node.meters->outputPeak.store(larger(node.peakLeft, node.peakRight), std::memory_order_relaxed);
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
