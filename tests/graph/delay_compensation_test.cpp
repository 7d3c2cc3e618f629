// Parallel paths stay in time: where paths meet (a node input, Audio Output,
// a side-chain input) the shorter ones are delayed to the longest. First the
// plan over plain figures (a table of topologies), then live graphs with the
// fake latent plug-ins: exact sums, a latency changed at run time through an
// output change and a restart request, a side-chain, and bypass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "graph/node_graph.h"
#include "graph/path_figures.h"
#include "graph/render_graph.h"
#include "tests/support/fake_hosting.h"
#include "vst3/controller.h"

namespace {

using zel::Cable;
using zel::NodeTiming;
using zel::PathFigures;
constexpr std::int32_t kIn = zel::kAudioInput;
constexpr std::int32_t kOut = zel::kAudioOutput;
constexpr std::int32_t None = zel::kNoSideChain;

struct PlanCase {
    const char* name;
    std::vector<NodeTiming> nodes;  // {latency, tail}
    std::vector<Cable> cables;
    std::vector<std::int32_t> sides;
    std::vector<std::uint32_t> cableDelay;
    std::vector<std::uint32_t> sideDelay;
    PathFigures figures;
};

TEST(DelayPlan, ShorterPathsWaitForTheLongest) {
    const std::vector<PlanCase> cases = {
        {"dry cable beside a latent node", {{1000, 0}}, {{kIn, kOut}, {kIn, 0}, {0, kOut}}, {}, {1000, 0, 0}, {0},
         {1000, 1000}},
        {"two latent branches into a node",
         {{100, 0}, {30, 0}, {0, 0}},
         {{kIn, 0}, {kIn, 1}, {0, 2}, {1, 2}, {2, kOut}},
         {},
         {0, 0, 0, 70, 0},
         {0, 0, 0},
         {100, 100}},
        {"series then a dry cable", {{10, 0}, {20, 0}}, {{kIn, 0}, {0, 1}, {1, kOut}, {kIn, kOut}}, {}, {0, 0, 0, 30},
         {0, 0}, {30, 30}},
        {"side-chain from the latent path waits the main input",
         {{1000, 0}, {0, 0}},
         {{kIn, 0}, {kIn, 1}, {1, kOut}},
         {None, 0},
         {0, 1000, 0},
         {0, 0},
         {1000, 1000}},
        {"dry side-chain waits a latent main input",
         {{512, 0}, {0, 0}},
         {{kIn, 0}, {0, 1}, {1, kOut}},
         {None, kIn},
         {0, 0, 0},
         {0, 512},
         {512, 512}},
        {"a side-chain source that runs later is not waited for",
         {{0, 0}, {700, 0}},
         {{kIn, 0}, {kIn, 1}, {0, kOut}},
         {1, None},
         {0, 0, 0},
         {0, 0},
         {0, 0}},
        {"a node no path from the input reaches is not aligned", {{0, 0}, {64, 0}}, {{kIn, 0}, {0, kOut}, {1, kOut}},
         {}, {0, 0, 0}, {0, 0}, {0, 64}},
        {"the tail counts the added delay", {{300, 0}, {0, 5000}}, {{kIn, 0}, {0, kOut}, {kIn, 1}, {1, kOut}}, {},
         {0, 0, 0, 300}, {0, 0}, {300, 5300}},
        {"a loop plans nothing", {{64, 0}, {64, 0}}, {{kIn, 0}, {0, 1}, {1, 0}, {1, kOut}}, {}, {0, 0, 0, 0}, {0, 0},
         {0, 0}},
        {"delays stop at the longest a path is given", {{0xF0000000u, 0}}, {{kIn, 0}, {0, kOut}, {kIn, kOut}}, {},
         {0, 0, zel::kMaxAlignDelay}, {0}, {0xF0000000u, 0xF0000000u}},
    };
    for (const PlanCase& c : cases) {
        const zel::PathPlan plan = zel::planPaths(c.nodes, c.cables, c.sides);
        EXPECT_EQ(plan.cableDelay, c.cableDelay) << c.name;
        EXPECT_EQ(plan.sideDelay, c.sideDelay) << c.name;
        EXPECT_EQ(plan.figures, c.figures) << c.name;
    }
}

// ---- live graphs ----------------------------------------------------------------

constexpr int kBlock = 256;

// A test signal without repeats over the lengths used here, x[t].
float signal(long long t) {
    if (t < 0) return 0.0f;
    return static_cast<float>(0.5 * std::sin(0.0123 * static_cast<double>(t)) + 0.25 * std::sin(0.377 * static_cast<double>(t)));
}

// Feeds the graph block by block from time `start`, comparing every output
// sample from `checkFrom` on with want(t) on both sides.
struct Stream {
    zel::NodeGraph& graph;
    long long time = 0;

    template <class Want>
    void run(int blocks, long long checkFrom, Want want, const char* what) {
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> left(kBlock), right(kBlock);
            for (int i = 0; i < kBlock; ++i) {
                left[static_cast<std::size_t>(i)] = signal(time + i);
                right[static_cast<std::size_t>(i)] = -signal(time + i);
            }
            ASSERT_TRUE(zel::renderGraph(graph, left.data(), right.data(), kBlock));
            for (int i = 0; i < kBlock; ++i) {
                const long long t = time + i;
                if (t < checkFrom) continue;
                ASSERT_EQ(left[static_cast<std::size_t>(i)], want(t)) << what << " at " << t;
                ASSERT_EQ(right[static_cast<std::size_t>(i)], -want(t)) << what << " at " << t;
            }
            time += kBlock;
        }
    }
};

std::int32_t forward(vst3host::HostedInstance& instance) { return vst3host::forwardOutputChanges(instance); }
std::int32_t service(vst3host::HostedInstance& instance) { return vst3host::serviceRestart(instance); }

class Compensation : public ::testing::Test {
protected:
    void SetUp() override { fakehost::reset(); }
};

// Input -> [1000 samples late] -> Output beside Input -> Output: twice the
// input, 1000 samples late, exactly. Then the plug-in is set to 300 while
// playing: it reports the change as an output change, its controller asks for
// a latency restart, and after the crossfade the sum is exact again at 300.
TEST_F(Compensation, ADryCableMeetsALatentNodeBeforeAndAfterALatencyChange) {
    zel::NodeGraph g;
    g.setProcessFormat(48000.0, kBlock);
    g.reloadPlugins();  // nothing loaded yet: only takes the new block size
    ASSERT_TRUE(g.insertPlugin(-1, "fake:delay", "Late", "Fake", vst3host::ClassId{}));
    ASSERT_TRUE(g.addCable(kIn, 0));
    ASSERT_TRUE(g.addCable(0, kOut));
    ASSERT_TRUE(g.addCable(kIn, kOut));
    EXPECT_EQ(g.hostFigures(), (PathFigures{1000, 1000}));

    Stream stream{g};
    stream.run(12, 0, [](long long t) { return 2.0f * signal(t - 1000); }, "at 1000");

    ASSERT_TRUE(g.setParam(0, 0, 300.0 / 48000.0));
    stream.run(1, 0, [](long long t) { return 2.0f * signal(t - 1000); }, "still 1000 until the restart");
    EXPECT_EQ(g.forwardOutputChanges(&forward), 1);  // the change reached the controller...
    EXPECT_EQ(fakehost::stats().forwarded, 1);
    EXPECT_TRUE(g.serviceRestarts(&service));  // ...which asked for the restart
    EXPECT_EQ(g.hostFigures(), (PathFigures{300, 300}));
    zel::NodeSummary summary;
    ASSERT_TRUE(g.getNodeSummary(0, summary));
    EXPECT_EQ(summary.latency, 300);

    // The dry path fades from 1000 to 300 over kAlignFadeFrames, then the sum
    // is exact again.
    const long long settled = stream.time + static_cast<long long>(zel::kAlignFadeFrames);
    stream.run(4, settled, [](long long t) { return 2.0f * signal(t - 300); }, "settled at 300");
}

// While the dry path fades from one delay to the other it never steps further
// in a sample than the signal itself does (no click). The latent node feeds a
// plug-in that outputs silence (a product with no side-chain), so only the
// dry path is heard, while the latent path still sets its delay.
TEST_F(Compensation, TheReAlignmentFadesWithoutAStep) {
    zel::NodeGraph g;
    g.setProcessFormat(48000.0, kBlock);
    g.reloadPlugins();  // nothing loaded yet: only takes the new block size
    ASSERT_TRUE(g.insertPlugin(-1, "fake:delay", "Late", "Fake", vst3host::ClassId{}));
    ASSERT_TRUE(g.insertPlugin(-1, "fake:times", "Silent", "Fake", vst3host::ClassId{}));
    ASSERT_TRUE(g.addCable(kIn, 0));
    ASSERT_TRUE(g.addCable(0, 1));
    ASSERT_TRUE(g.addCable(1, kOut));
    ASSERT_TRUE(g.addCable(kIn, kOut));
    std::vector<float> out;
    long long time = 0;
    auto play = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> left(kBlock), right(kBlock);
            for (int i = 0; i < kBlock; ++i)
                left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] = signal(time + i);
            ASSERT_TRUE(zel::renderGraph(g, left.data(), right.data(), kBlock));
            out.insert(out.end(), left.begin(), left.end());
            time += kBlock;
        }
    };
    play(8);
    ASSERT_EQ(out[2000], signal(1000));  // the dry path waits 1000
    ASSERT_TRUE(g.setParam(0, 0, 300.0 / 48000.0));
    play(1);
    g.forwardOutputChanges(&forward);
    ASSERT_TRUE(g.serviceRestarts(&service));
    play(6);
    ASSERT_EQ(out.back(), signal(time - 1 - 300));  // and 300 after the fade
    float largestSignalStep = 0.0f;
    for (long long t = 1; t < time; ++t)
        largestSignalStep = std::max(largestSignalStep, std::fabs(signal(t) - signal(t - 1)));
    // A fade between two points of the signal moves at most by the two steps
    // plus the distance between them spread over the fade.
    const float bound = 2.0f * largestSignalStep + 2.0f / static_cast<float>(zel::kAlignFadeFrames);
    for (std::size_t i = 1; i < out.size(); ++i)
        ASSERT_LE(std::fabs(out[i] - out[i - 1]), bound) << "step at " << i;
}

// A side-chain fed from the latent path, the main input from the dry one: a
// plug-in that multiplies the two hears them in time (x(t - 1000) squared).
TEST_F(Compensation, ASideChainFromTheLatentPathMeetsTheDryMainInput) {
    zel::NodeGraph g;
    g.setProcessFormat(48000.0, kBlock);
    g.reloadPlugins();  // nothing loaded yet: only takes the new block size
    ASSERT_TRUE(g.insertPlugin(-1, "fake:delay", "Late", "Fake", vst3host::ClassId{}));
    ASSERT_TRUE(g.insertPlugin(-1, "fake:times", "Times", "Fake", vst3host::ClassId{}));
    ASSERT_TRUE(g.addCable(kIn, 0));
    ASSERT_TRUE(g.addCable(kIn, 1));
    ASSERT_TRUE(g.addCable(1, kOut));
    g.setSideChain(1, 0);
    EXPECT_EQ(g.hostFigures(), (PathFigures{1000, 1000}));
    std::vector<float> want;
    long long time = 0;
    for (int b = 0; b < 10; ++b) {
        std::vector<float> left(kBlock), right(kBlock);
        for (int i = 0; i < kBlock; ++i) left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] = signal(time + i);
        ASSERT_TRUE(zel::renderGraph(g, left.data(), right.data(), kBlock));
        for (int i = 0; i < kBlock; ++i) {
            const float x = signal(time + i - 1000);
            ASSERT_EQ(left[static_cast<std::size_t>(i)], x * x) << time + i;
            ASSERT_EQ(right[static_cast<std::size_t>(i)], x * x) << time + i;
        }
        time += kBlock;
    }
}

// Bypass keeps the node's delay: the bypassed node passes its input exactly
// as late as its plug-in did, so the sum stays 2 x(t - 1000) through the
// switch, and the host's figures do not change (no restart for a bypass).
TEST_F(Compensation, BypassingTheLatentNodeKeepsThePathsInTime) {
    zel::NodeGraph g;
    g.setProcessFormat(48000.0, kBlock);
    g.reloadPlugins();  // nothing loaded yet: only takes the new block size
    ASSERT_TRUE(g.insertPlugin(-1, "fake:delay", "Late", "Fake", vst3host::ClassId{}));
    ASSERT_TRUE(g.addCable(kIn, 0));
    ASSERT_TRUE(g.addCable(0, kOut));
    ASSERT_TRUE(g.addCable(kIn, kOut));
    Stream stream{g};
    auto twiceLate = [](long long t) { return 2.0f * signal(t - 1000); };
    stream.run(6, 0, twiceLate, "playing");
    g.setBypass(0, true);
    EXPECT_EQ(g.hostFigures(), (PathFigures{1000, 1000}));
    stream.run(6, 0, twiceLate, "bypassed");
    // The plug-in did not run while bypassed: its own line holds the audio of
    // before, so the sum is exact again once it has refilled.
    g.setBypass(0, false);
    stream.run(6, stream.time + 1000, twiceLate, "playing again");
}

}  // namespace
