// The renderer against a plain, pass-by-pass rendering of the same graph:
// clear every buffer, sum each node's inputs cable by cable, measure, process,
// measure, sum Audio Output into accumulators and copy them out. Random graphs
// of built-in, bypassed, hosted, failing and missing nodes, side-chains, one-
// and two-channel callers and odd block lengths must give the same bits in the
// output and the same peaks and failure counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graph/builtin_param.h"
#include "graph/node_graph.h"
#include "graph/render_graph.h"
#include "tests/support/fake_hosting.h"

namespace {

using zel::Cable;
using zel::NodeGraph;

// What the test set on the graph, by node index.
struct Model {
    // Parameter 0 as last set on each node; the reference turns it into gain or pan factors
    // itself.
    std::vector<double> value;
    // Side-chain source per node: -1 for Audio Input, a node index, or kNoSideChain.
    std::vector<std::int32_t> sideChain;
};

struct Outcome {
    std::vector<float> left, right;  // the caller's buffers after the block
    std::vector<float> inputPeak, outputPeak;
    std::vector<std::int32_t> failures;
};

// Largest magnitude over both channels in the first frames samples. A NaN never passes the > test,
// so it never becomes the peak, and -0 gives 0, which does not replace a 0 peak.
float peakOf(const std::vector<float>& l, const std::vector<float>& r, int frames) {
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i) {
        const float a = std::fabs(l[static_cast<std::size_t>(i)]);
        const float b = std::fabs(r[static_cast<std::size_t>(i)]);
        peak = a > peak ? a : peak;
        peak = b > peak ? b : peak;
    }
    return peak;
}

// The block as the straightforward algorithm renders it. `left`/`right` hold
// the caller's buffers (right empty for a one-channel caller; `shared` when
// the caller passed the same buffer twice).
Outcome referenceRender(NodeGraph& g, const Model& model, std::vector<float> left, std::vector<float> right,
                        bool shared, int frames) {
    const std::vector<Cable> cables = g.getCables();
    const std::vector<std::int32_t> order = g.processingOrder();
    const std::size_t f = static_cast<std::size_t>(frames);
    const int n = g.nodeCount();
    Outcome out;
    out.inputPeak.resize(static_cast<std::size_t>(n));
    out.outputPeak.resize(static_cast<std::size_t>(n));
    // Summaries are read before the block. Failure counts start from the graph's totals, so only
    // this block's failures are added, and bypass, kind and failed are taken from here too.
    std::vector<zel::NodeSummary> summary(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        g.getNodeSummary(i, summary[static_cast<std::size_t>(i)]);
        out.failures.push_back(summary[static_cast<std::size_t>(i)].failureCount);
    }
    // The caller's input is copied before anything is written, so a shared buffer still reads as
    // it was. For a one-channel caller, the left input also feeds the right side.
    const bool mono = right.empty();
    const std::vector<float> inL(left.begin(), left.begin() + frames);
    const std::vector<float> inR = mono ? inL : std::vector<float>(right.begin(), right.begin() + frames);

    // Nodes but no processing order: the block is silence, and the peaks stay as the summaries
    // held them, which the renderer must match.
    if (n > 0 && order.empty()) {
        std::fill(left.begin(), left.begin() + frames, 0.0f);
        if (!mono) std::fill(right.begin(), right.begin() + frames, 0.0f);
        out.left = left;
        out.right = right;
        for (int i = 0; i < n; ++i) {
            out.inputPeak[static_cast<std::size_t>(i)] = summary[static_cast<std::size_t>(i)].inputPeak;
            out.outputPeak[static_cast<std::size_t>(i)] = summary[static_cast<std::size_t>(i)].outputPeak;
        }
        return out;
    }

    // Every node buffer starts at zero in the reference. A cable or side-chain from a node that
    // runs later in the order therefore reads zeros.
    std::vector<std::vector<float>> bl(static_cast<std::size_t>(n), std::vector<float>(f, 0.0f));
    std::vector<std::vector<float>> br = bl;
    std::vector<float> accL(f, 0.0f), accR(f, 0.0f);
    // Audio Input or a node's buffer; null for anything else.
    auto bufferOf = [&](std::int32_t from, bool leftSide) -> const std::vector<float>* {
        if (from == -1) return leftSide ? &inL : &inR;
        if (from >= 0 && from < n) return &(leftSide ? bl : br)[static_cast<std::size_t>(from)];
        return nullptr;
    };
    for (std::int32_t h : order) {
        if (h < 0 || h >= n) continue;
        const std::size_t hs = static_cast<std::size_t>(h);
        std::vector<float>& l = bl[hs];
        std::vector<float>& r = br[hs];
        // Each cable into this node adds its source in cable order. Float sums are not
        // associative, so that order decides the bits.
        for (const Cable& c : cables) {
            if (c.to != h) continue;
            const std::vector<float>* sl = bufferOf(c.from, true);
            const std::vector<float>* sr = bufferOf(c.from, false);
            // The left and right lookups are null together, so checking one is enough.
            if (sl == nullptr) continue;
            for (std::size_t i = 0; i < f; ++i) {
                l[i] += (*sl)[i];
                r[i] += (*sr)[i];
            }
        }
        out.inputPeak[hs] = peakOf(l, r, frames);
        const zel::NodeSummary& s = summary[hs];
        // A bypassed node leaves its summed input as its output, so both peaks are the same.
        if (s.bypass) {
            out.outputPeak[hs] = out.inputPeak[hs];
            continue;
        }
        // Factors are computed in double, and each sample is scaled in double then rounded to
        // float. For a pan node, panFactors overwrites both factors.
        if (s.kind == zel::kGainNode || s.kind == zel::kPanNode) {
            double fl = zel::gainFactor(model.value[hs]), fr = fl;
            if (s.kind == zel::kPanNode) zel::panFactors(model.value[hs], fl, fr);
            for (std::size_t i = 0; i < f; ++i) {
                l[i] = static_cast<float>(static_cast<double>(l[i]) * fl);
                r[i] = static_cast<float>(static_cast<double>(r[i]) * fr);
            }
        } else if (vst3host::HostedInstance* instance = g.getInstance(h); instance != nullptr && !s.failed) {
            const std::int32_t side = model.sideChain[hs];
            const std::vector<float>* sl = bufferOf(side, true);
            const std::vector<float>* sr = bufferOf(side, false);
            const float* sideL = sl != nullptr ? sl->data() : nullptr;
            const float* sideR = sr != nullptr ? sr->data() : nullptr;
            vst3host::setSideInput(*instance, 1, sideL, sideR);
            if (!vst3host::processInstance(*instance, l.data(), r.data(), frames)) ++out.failures[hs];
        }
        out.outputPeak[hs] = peakOf(l, r, frames);
    }
    // Audio Output sums every cable into -2 in cable order, the direct input cable included.
    for (const Cable& c : cables) {
        if (c.to != -2) continue;
        const std::vector<float>* sl = bufferOf(c.from, true);
        const std::vector<float>* sr = bufferOf(c.from, false);
        if (sl == nullptr) continue;
        for (std::size_t i = 0; i < f; ++i) {
            accL[i] += (*sl)[i];
            accR[i] += (*sr)[i];
        }
    }
    std::copy(accL.begin(), accL.end(), left.begin());
    if (!mono) std::copy(accR.begin(), accR.end(), right.begin());
    // A shared buffer was given as both left and right, and right was written last, so it ends up
    // holding the right sum.
    if (shared) std::copy(accR.begin(), accR.end(), left.begin());  // right was written last
    out.left = left;
    out.right = right;
    return out;
}

// Passes one pointer twice for a shared caller and a null right for a one-channel caller, then
// reads the same figures back from the summaries.
Outcome realRender(NodeGraph& g, std::vector<float> left, std::vector<float> right, bool shared, int frames) {
    Outcome out;
    if (shared)
        EXPECT_TRUE(zel::renderGraph(g, left.data(), left.data(), frames));
    else
        EXPECT_TRUE(zel::renderGraph(g, left.data(), right.empty() ? nullptr : right.data(), frames));
    out.left = left;
    out.right = right;
    for (int i = 0; i < g.nodeCount(); ++i) {
        zel::NodeSummary s;
        g.getNodeSummary(i, s);
        out.inputPeak.push_back(s.inputPeak);
        out.outputPeak.push_back(s.outputPeak);
        out.failures.push_back(s.failureCount);
    }
    return out;
}

// Samples are compared by bits, so a NaN matches a NaN and -0 does not match +0.
std::uint32_t bitsOf(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Checks the whole vectors, so frames past the block length must also come back untouched.
void expectSameBits(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(bitsOf(got[i]), bitsOf(want[i])) << what << " [" << i << "]: " << got[i] << " vs " << want[i];
}

// Lists the graph's cables and nodes for the failure message.
std::string describe(NodeGraph& g, const Model& model) {
    std::string text = "graph:";
    for (const Cable& c : g.getCables()) text += " " + std::to_string(c.from) + "->" + std::to_string(c.to);
    for (int i = 0; i < g.nodeCount(); ++i) {
        zel::NodeSummary s;
        g.getNodeSummary(i, s);
        text += "\n node " + std::to_string(i) + ": " + s.path + " kind " + std::to_string(s.kind) + " bypass " +
                std::to_string(s.bypass) + " failed " + std::to_string(s.failed) + " side-chain " +
                std::to_string(model.sideChain[static_cast<std::size_t>(i)]);
    }
    return text;
}

struct Generator {
    std::mt19937 rng;
    explicit Generator(unsigned seed) : rng(seed) {}
    // Returns 0..limit-1. limit must be positive, which every call here keeps.
    int below(int limit) { return static_cast<int>(rng() % static_cast<unsigned>(limit)); }
    bool chance(int percent) { return below(100) < percent; }

    float sample() {
        // Seven of the sixty picks are awkward values: both zeros, a huge value, a subnormal, both
        // infinities and a NaN.
        switch (below(60)) {
            case 0: return -0.0f;
            case 1: return 0.0f;
            case 2: return 1e30f;
            case 3: return -3.5e-41f;  // subnormal
            case 4: return std::numeric_limits<float>::infinity();
            case 5: return -std::numeric_limits<float>::infinity();
            case 6: return std::numeric_limits<float>::quiet_NaN();
            default: return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
        }
    }
    // Half the time the value is an end or the middle of the 0..1 range.
    double value() {
        switch (below(6)) {
            case 0: return 0.0;
            case 1: return 0.5;
            case 2: return 1.0;
            default: return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        }
    }

    // Nodes appended in index order, then cables: a serial chain plus a few
    // extras, or random cables only.
    void build(NodeGraph& g, Model& model) {
        // Now and then a long row of mostly built-ins, longer than one pass takes.
        const bool longRow = chance(10);
        // A long row has 17 to 20 nodes; otherwise there are 0 to 8.
        const int count = longRow ? 17 + below(4) : below(9);
        for (int i = 0; i < count; ++i) {
            // In a long row, 95% of picks fall in 0..2, which gives built-in gain or pan only.
            switch (longRow && chance(95) ? below(3) : below(8)) {
                case 0:
                case 1: g.insertBuiltin(-1, zel::kGainNode); break;
                case 2: g.insertBuiltin(-1, zel::kPanNode); break;
                case 3: g.insertPlugin(-1, "fake:sum", "Sum", "X", vst3host::ClassId{}); break;
                case 4: g.insertPlugin(-1, "fake:times", "Times", "X", vst3host::ClassId{}); break;
                case 5: g.insertPlugin(-1, "fake:fails", "Fails", "X", vst3host::ClassId{}); break;
                default: g.insertPlugin(-1, "missing.vst3", "Gone", "X", vst3host::ClassId{}); break;
            }
            model.value.push_back(value());
            model.sideChain.push_back(zel::kNoSideChain);
            g.setParam(i, 0, model.value.back());  // ignored by the fake plug-ins' parameter IDs
            if (chance(20)) g.setBypass(i, true);
        }
        for (int i = 0; i < count; ++i) {
            // The source is -1 (Audio Input) or a node; a node is never its own source.
            const int source = below(count + 1) - 1;  // -1 or a node index
            if (source != i && chance(40)) {
                g.setSideChain(i, source);
                model.sideChain[static_cast<std::size_t>(i)] = source;
            }
        }
        if (chance(40)) {
            g.chainNodes();
        } else {
            // Otherwise every cable is removed, the fresh graph's input-to-output cable included,
            // and only the extras wire the graph.
            for (const Cable& c : g.getCables()) g.removeCable(c.from, c.to);
        }
        const int extras = below(count + 3);
        // Extras run from -1 or a node either to a node (70% of the time) or to Audio Output. The
        // comparison reads getCables, so it holds whichever of these addCable keeps.
        for (int k = 0; k < extras; ++k) g.addCable(below(count + 1) - 1, count > 0 && chance(70) ? below(count) : -2);
    }
};

TEST(RenderEquivalence, RandomGraphsMatchThePlainRenderingBitForBit) {
    fakehost::reset();
    // Lengths straddle 8, 16, 64 and 512. Each caller buffer is kMaxFrames long, so the frames
    // past the block can be checked as untouched.
    constexpr int kLengths[] = {1, 3, 7, 8, 9, 16, 31, 64, 100, 512, 513, 600};
    constexpr int kMaxFrames = 600;
    // A fixed seed makes every trial reproducible.
    Generator gen(20240611u);
    for (int trial = 0; trial < 600; ++trial) {
        NodeGraph g;
        Model model;
        gen.build(g, model);
        const int callerKind = gen.below(20);  // 0: one channel, 1: the same buffer twice, else stereo
        const bool mono = callerKind == 0;
        const bool shared = callerKind == 1;
        // Three blocks run per graph, so the failure counts and buffers carried from one block
        // into the next must still match.
        for (int block = 0; block < 3; ++block) {
            const int frames = kLengths[gen.below(static_cast<int>(std::size(kLengths)))];
            std::vector<float> left(kMaxFrames), right(mono || shared ? 0 : kMaxFrames);
            for (float& x : left) x = gen.sample();
            for (float& x : right) x = gen.sample();
            SCOPED_TRACE("trial " + std::to_string(trial) + " block " + std::to_string(block) + ", " +
                         std::to_string(frames) + " frames, caller " + std::to_string(callerKind));
            // The reference runs first because it reads the summaries that the real render then
            // updates. Each rendering gets its own copy of the buffers.
            const Outcome want = referenceRender(g, model, left, right, shared, frames);
            const Outcome got = realRender(g, left, right, shared, frames);
            expectSameBits(got.left, want.left, "left");
            expectSameBits(got.right, want.right, "right");
            expectSameBits(got.inputPeak, want.inputPeak, "input peaks");
            expectSameBits(got.outputPeak, want.outputPeak, "output peaks");
            ASSERT_EQ(got.failures, want.failures);
            // ASSERTs inside the helpers only leave the helper, so the trial is stopped here and
            // the graph is described.
            if (HasFatalFailure()) {
                ADD_FAILURE() << describe(g, model);
                return;
            }
            // Value and bypass changes between blocks keep the order but change
            // what runs over the buffers left from the last block.
            const int n = g.nodeCount();
            // Half the blocks then flip one node's bypass or give it a new value, in the graph and
            // the model alike.
            if (n > 0 && gen.chance(50)) {
                const int node = gen.below(n);
                if (gen.chance(50)) {
                    zel::NodeSummary s;
                    g.getNodeSummary(node, s);
                    g.setBypass(node, !s.bypass);
                } else {
                    model.value[static_cast<std::size_t>(node)] = gen.value();
                    g.setParam(node, 0, model.value[static_cast<std::size_t>(node)]);
                }
            }
        }
    }
}

}  // namespace
