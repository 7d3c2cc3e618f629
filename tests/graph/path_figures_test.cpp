// The latency and tail a graph reports to its host: longest paths through the
// cables, over plain figures (a table of topologies) and over a live graph
// whose nodes are bypassed, failed or restarted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/node_graph.h"
#include "graph/path_figures.h"
#include "tests/support/fake_hosting.h"
#include "vst3/controller.h"

namespace {

using zel::Cable;
using zel::NodeTiming;
using zel::PathFigures;
// Cable endpoints: In is Audio Input, Out is Audio Output, and any other value is a node's index
// in the case's nodes vector, so {In, 0} runs from the input into node 0.
constexpr std::int32_t In = zel::kAudioInput;
constexpr std::int32_t Out = zel::kAudioOutput;
// A tail marked Endless stays Endless through any sum, as the endless rows and inSeries below
// expect.
constexpr std::uint32_t Endless = vst3host::kInfiniteTail;

// One table row: nodes are indexed by their place in the vector, and expected is what pathFigures
// must return for these nodes and cables.
struct Case {
    const char* name;
    std::vector<NodeTiming> nodes;  // {latency, tail}
    std::vector<Cable> cables;
    PathFigures expected;           // {latency, tail}
};

// Latency is the longest In-to-Out path, counting only nodes fed from the input. Tail is latency
// plus tail along any path that reaches Out, fed or not. In the diamond, 10+100+5 = 115 beats
// 10+1+5 = 16. In the series tail row, 0+1000 then 64+200 gives latency 64 and tail 1264. Nodes
// that never reach Out add nothing, a loop zeroes both figures, and the huge row stops at
// 0xFFFFFFFE rather than wrapping.
TEST(PathFigures, LongestPathsThroughTheCables) {
    const std::vector<Case> cases = {
        {"no nodes, straight through", {}, {{In, Out}}, {0, 0}},
        {"no nodes, no cable", {}, {}, {0, 0}},
        {"one latent node", {{64, 0}}, {{In, 0}, {0, Out}}, {64, 64}},
        {"series adds", {{64, 0}, {100, 0}}, {{In, 0}, {0, 1}, {1, Out}}, {164, 164}},
        {"parallel takes the slower", {{64, 0}, {100, 0}}, {{In, 0}, {In, 1}, {0, Out}, {1, Out}}, {100, 100}},
        {"dry cable beside a latent node", {{64, 0}}, {{In, Out}, {In, 0}, {0, Out}}, {64, 64}},
        {"diamond with a longer branch",
         {{10, 0}, {100, 0}, {1, 0}, {5, 0}},
         {{In, 0}, {0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, Out}},
         {115, 115}},
        {"node not fed by the input adds no latency", {{64, 0}, {7, 0}}, {{In, 0}, {0, Out}, {1, Out}}, {64, 64}},
        {"node that does not reach the output", {{500, 900}, {3, 0}}, {{In, 0}, {In, 1}, {1, Out}}, {3, 3}},
        {"tail of a reverb", {{0, 96000}}, {{In, 0}, {0, Out}}, {0, 96000}},
        {"tails add in series with latency", {{0, 1000}, {64, 200}}, {{In, 0}, {0, 1}, {1, Out}}, {64, 1264}},
        {"unfed generator rings on", {{0, 0}, {0, 500}}, {{In, 0}, {0, Out}, {1, Out}}, {0, 500}},
        {"endless tail wins", {{0, 48000}, {0, Endless}}, {{In, 0}, {In, 1}, {0, Out}, {1, Out}}, {0, Endless}},
        {"endless tail in series", {{0, Endless}, {64, 10}}, {{In, 0}, {0, 1}, {1, Out}}, {64, Endless}},
        {"no path to the output", {{64, 100}}, {{In, 0}}, {0, 0}},
        {"a loop renders silence", {{64, 0}, {64, 0}}, {{In, 0}, {0, 1}, {1, 0}, {1, Out}}, {0, 0}},
        {"cables to missing nodes are ignored", {{64, 0}}, {{In, 0}, {0, Out}, {5, Out}, {In, 9}}, {64, 64}},
        {"huge sums saturate", {{0xF0000000u, 0}, {0xF0000000u, 0}}, {{In, 0}, {0, 1}, {1, Out}},
         {0xFFFFFFFEu, 0xFFFFFFFEu}},
    };
    for (const Case& c : cases) {
        const PathFigures got = zel::pathFigures(c.nodes, c.cables);
        // The case name is streamed into each failure so the failing row is named.
        EXPECT_EQ(got.latency, c.expected.latency) << c.name;
        EXPECT_EQ(got.tail, c.expected.tail) << c.name;
    }
}

TEST(PathFigures, StagesInSeriesAndInParallel) {
    // inSeries adds each figure (10+64 = 74, 30+100 = 130). inParallel takes the larger of each
    // (64 and 300).
    EXPECT_EQ(zel::inSeries({10, 30}, {64, 100}), (PathFigures{74, 130}));
    EXPECT_EQ(zel::inSeries({10, Endless}, {64, 100}), (PathFigures{74, Endless}));
    EXPECT_EQ(zel::inParallel({10, 300}, {64, 100}), (PathFigures{64, 300}));
}

class GraphFigures : public ::testing::Test {
protected:
    // Clears the fake hosting state before each graph test.
    void SetUp() override { fakehost::reset(); }
};

// "fake:delay" loads with latency 1000, "fake:late" with 512; an unknown
// path fails to load. A bypassed plug-in keeps its latency (its input is
// passed as late), a failed one has none.
TEST_F(GraphFigures, BypassedPluginsKeepTheirLatencyFailedOnesHaveNone) {
    zel::NodeGraph g;
    g.insertPlugin(-1, "fake:delay", "A", "Acme", vst3host::ClassId{});
    g.insertPlugin(-1, "fake:late", "B", "Acme", vst3host::ClassId{});
    g.insertPlugin(-1, "fake:missing", "C", "Acme", vst3host::ClassId{});
    g.insertBuiltin(-1, zel::kGainNode);
    g.chainNodes();
    // A, B, C and the gain node are chained in that order. C fails to load and the gain node adds
    // no latency, so 1000 + 512 = 1512. The tail equals the latency because no node reports a
    // tail.
    EXPECT_EQ(g.hostFigures(), (PathFigures{1512, 1512}));
    g.setBypass(0, true);
    EXPECT_EQ(g.hostFigures(), (PathFigures{1512, 1512}));
    g.setBypass(1, true);
    EXPECT_EQ(g.hostFigures(), (PathFigures{1512, 1512}));
    g.removeNode(0);  // and its cables: nothing reaches the rest from the input
    // B moves to index 0. Unfed, it adds no latency, but it still reaches Audio Output, so its 512
    // stays in the tail.
    EXPECT_EQ(g.hostFigures(), (PathFigures{0, 512}));
}

TEST_F(GraphFigures, RestartRequestsAreServicedAndTakenIntoTheFigures) {
    zel::NodeGraph g;
    g.insertPlugin(-1, "fake:delay", "A", "Acme", vst3host::ClassId{});
    g.chainNodes();
    vst3host::HostedInstance* instance = g.getInstance(0);
    ASSERT_NE(instance, nullptr);

    int serviced = 0;
    // Takes and clears the pending request flags and sets a new latency and tail on the instance,
    // as a plug-in's report would, then returns the flags it took.
    auto service = [&](vst3host::HostedInstance& in) -> std::int32_t {
        ++serviced;
        const std::int32_t flags = in.restartRequests.exchange(0);
        in.latency = 256;
        in.tail = 4800;
        return flags;
    };
    // With no pending requests, serviceRestarts returns false and never calls the service
    // function.
    EXPECT_FALSE(g.serviceRestarts(service));  // nothing asked
    EXPECT_EQ(serviced, 0);

    const std::uint64_t before = g.generation();
    instance->restartRequests.fetch_or(vst3::kLatencyChanged);
    EXPECT_TRUE(g.serviceRestarts(service));
    EXPECT_EQ(serviced, 1);
    // A serviced change moves the graph's generation on, and the next hostFigures reflects the new
    // latency of 256 and tail of 4800.
    EXPECT_GT(g.generation(), before);
    EXPECT_EQ(g.hostFigures(), (PathFigures{256, 256 + 4800}));
    zel::NodeSummary summary;
    ASSERT_TRUE(g.getNodeSummary(0, summary));
    EXPECT_EQ(summary.latency, 256);
    EXPECT_EQ(summary.tail, 4800u);
}

}  // namespace
