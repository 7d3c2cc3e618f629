// Cost of rendering the node graph over 512-frame stereo blocks at 48 kHz:
// 0, 1, 8 and 32 built-in gain nodes in series and 8 in parallel, each as a
// share of the block's real-time duration (DSP load on one core) and as a
// ratio to a plain copy of the block, all measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "graph/node_graph.h"
#include "graph/render_graph.h"

namespace {

constexpr int kFrames = 512;
constexpr double kRate = 48000.0;
constexpr double kBlockNs = kFrames / kRate * 1e9;

double nowNs() {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Best of many short rounds of the mean time per call, in nanoseconds. The
// rounds are short (tens of microseconds) so that on a loaded machine some of
// them run without being preempted.
double measure(const std::function<void()>& body, int callsPerRound, int rounds) {
    for (int i = 0; i < callsPerRound / 4; ++i) body();  // warm up
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const double start = nowNs();
        for (int i = 0; i < callsPerRound; ++i) body();
        best = std::min(best, (nowNs() - start) / callsPerRound);
    }
    return best;
}

void buildSeries(zel::NodeGraph& g, int count) {
    for (int i = 0; i < count; ++i) g.insertBuiltin(-1, zel::kGainNode);
    g.chainNodes();
    for (int i = 0; i < count; ++i) g.setParam(i, 0, 0.5);  // unity: the signal stays in range
}

void buildSeriesAt(zel::NodeGraph& g, int count, const char* gain) {
    buildSeries(g, count);
    for (int i = 0; i < count; ++i) g.setParamByText(i, 0, gain);
}

void buildParallel(zel::NodeGraph& g, int count) {
    for (int i = 0; i < count; ++i) g.insertBuiltin(-1, zel::kGainNode);
    g.removeCable(-1, -2);
    for (int i = 0; i < count; ++i) {
        g.addCable(-1, i);
        g.addCable(i, -2);
        g.setParamByText(i, 0, "-18");
    }
}

}  // namespace

int main() {
    std::vector<float> sourceL(kFrames), sourceR(kFrames), left(kFrames), right(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        sourceL[i] = 0.25f * static_cast<float>((i * 37) % 101) / 101.0f;
        sourceR[i] = -0.25f * static_cast<float>((i * 53) % 97) / 97.0f;
    }
    volatile float sink = 0.0f;
    constexpr int kCalls = 16;
    constexpr int kRounds = 2000;

    const double copyNs = measure([&] {
        std::memcpy(left.data(), sourceL.data(), sizeof(float) * kFrames);
        std::memcpy(right.data(), sourceR.data(), sizeof(float) * kFrames);
        sink = sink + left[kFrames / 2];
    }, kCalls * 10, kRounds);

    struct Case {
        const char* name;
        std::function<void(zel::NodeGraph&)> build;
    };
    const Case cases[] = {
        {"empty graph (input -> output)", [](zel::NodeGraph&) {}},
        {"1 gain node", [](zel::NodeGraph& g) { buildSeries(g, 1); }},
        {"8 gain nodes in series", [](zel::NodeGraph& g) { buildSeries(g, 8); }},
        {"8 gain nodes in series at -1 dB", [](zel::NodeGraph& g) { buildSeriesAt(g, 8, "-1"); }},
        {"32 gain nodes in series", [](zel::NodeGraph& g) { buildSeries(g, 32); }},
        {"8 gain nodes in parallel", [](zel::NodeGraph& g) { buildParallel(g, 8); }},
    };

    std::printf("graph render, %d-frame stereo blocks at %.0f Hz (block = %.1f us of real time)\n", kFrames, kRate,
                kBlockNs / 1000.0);
    std::printf("plain copy of the block: %.1f ns\n", copyNs);
    std::printf("%-34s %12s %12s %12s\n", "case", "ns/block", "DSP load %", "x copy");
    double series8Load = 0.0, series8Ratio = 0.0;
    for (const Case& c : cases) {
        zel::NodeGraph g;
        c.build(g);
        const double ns = measure([&] {
            // Each block starts from the same input so gains cannot run away.
            std::memcpy(left.data(), sourceL.data(), sizeof(float) * kFrames);
            std::memcpy(right.data(), sourceR.data(), sizeof(float) * kFrames);
            zel::renderGraph(g, left.data(), right.data(), kFrames);
            sink = sink + left[kFrames / 2];
        }, kCalls, kRounds);
        const double load = ns / kBlockNs * 100.0;
        if (std::strcmp(c.name, "8 gain nodes in series") == 0) {
            series8Load = load;
            series8Ratio = ns / copyNs;
        }
        std::printf("%-34s %12.1f %12.4f %12.1f\n", c.name, ns, load, ns / copyNs);
    }
    std::printf("target: 8 gain nodes in series under 0.2 %% of real time: %s (%.4f %%)\n",
                series8Load < 0.2 ? "met" : "NOT met", series8Load);
    std::printf("target: 8 gain nodes in series at most 10x the copy: %s (%.1fx)\n",
                series8Ratio <= 10.0 ? "met" : "NOT met", series8Ratio);
    return 0;
}
