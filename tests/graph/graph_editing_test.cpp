#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "graph/node_graph.h"
#include "graph/render_graph.h"
#include "tests/support/fake_hosting.h"

namespace {

using zel::Cable;
using Cables = std::vector<Cable>;

// Every cable change advances the generation, so the snapshot shows it at once.
Cables cablesOf(zel::NodeGraph& g) { return g.getCables(); }

std::string nameOf(zel::NodeGraph& g, int index) {
    zel::NodeSummary s;
    return g.getNodeSummary(index, s) ? s.name : std::string("<none>");
}

class GraphEditing : public ::testing::Test {
protected:
    void SetUp() override { fakehost::reset(); }
    // Built-ins plus plug-in nodes whose names tell them apart.
    void addPlugins(zel::NodeGraph& g, std::initializer_list<const char*> names) {
        for (const char* name : names) g.insertPlugin(-1, "fake:sum", name, "Acme", vst3host::ClassId{});
    }
};

TEST_F(GraphEditing, FreshGraphAndTheLoneDefaultCable) {
    zel::NodeGraph g;
    EXPECT_EQ(cablesOf(g), (Cables{{-1, -2}}));
    EXPECT_EQ(g.nodeCount(), 0);
    EXPECT_EQ(g.sampleRate(), 48000.0);
    EXPECT_EQ(g.blockSize(), 512);

    EXPECT_TRUE(g.insertBuiltin(-1, zel::kGainNode));
    EXPECT_EQ(g.nodeCount(), 1);
    EXPECT_TRUE(cablesOf(g).empty());  // the new node starts unconnected

    EXPECT_FALSE(g.insertBuiltin(0, 3));
    EXPECT_FALSE(g.insertBuiltin(0, 0));
    EXPECT_EQ(g.nodeCount(), 1);

    // With other cables present, the direct cable stays when a node is added.
    EXPECT_TRUE(g.addCable(-1, -2));
    EXPECT_TRUE(g.addCable(-1, 0));
    g.insertBuiltin(-1, zel::kPanNode);
    EXPECT_EQ(cablesOf(g), (Cables{{-1, -2}, {-1, 0}}));
}

TEST_F(GraphEditing, InsertAndRemoveRenumberCables) {
    zel::NodeGraph g;
    addPlugins(g, {"A"});
    ASSERT_TRUE(g.addCable(-1, 0));
    ASSERT_TRUE(g.addCable(0, -2));
    ASSERT_TRUE(g.insertPlugin(0, "fake:sum", "B", "Acme", vst3host::ClassId{}));
    EXPECT_EQ(cablesOf(g), (Cables{{-1, 1}, {1, -2}}));
    EXPECT_EQ(nameOf(g, 0), "B");
    EXPECT_EQ(nameOf(g, 1), "A");

    // Positions beyond the end append.
    addPlugins(g, {"C"});
    g.insertPlugin(99, "fake:sum", "D", "Acme", vst3host::ClassId{});
    EXPECT_EQ(nameOf(g, 3), "D");

    zel::NodeGraph three;
    addPlugins(three, {"N0", "N1", "N2"});
    ASSERT_TRUE(three.addCable(0, 1));
    ASSERT_TRUE(three.addCable(1, 2));
    three.removeNode(1);
    EXPECT_EQ(nameOf(three, 1), "N2");
    EXPECT_TRUE(cablesOf(three).empty());

    zel::NodeGraph h;
    addPlugins(h, {"N0", "N1", "N2", "N3"});
    ASSERT_TRUE(h.addCable(0, 1));
    ASSERT_TRUE(h.addCable(1, 2));
    ASSERT_TRUE(h.addCable(2, 3));
    h.removeNode(1);
    EXPECT_EQ(h.nodeCount(), 3);
    EXPECT_EQ(nameOf(h, 1), "N2");
    EXPECT_EQ(cablesOf(h), (Cables{{1, 2}}));
    EXPECT_EQ(fakehost::stats().released, 2);  // the removed nodes' instances were given back

    h.insertPlugin(1, "fake:sum", "X", "Acme", vst3host::ClassId{});
    EXPECT_EQ(cablesOf(h), (Cables{{2, 3}}));
    EXPECT_EQ(nameOf(h, 3), "N3");

    h.removeNode(7);
    h.removeNode(-1);
    EXPECT_EQ(h.nodeCount(), 4);
}

TEST_F(GraphEditing, CableRulesAndLoopRefusal) {
    zel::NodeGraph g;
    for (int i = 0; i < 3; ++i) g.insertBuiltin(-1, zel::kGainNode);
    ASSERT_TRUE(g.addCable(0, 1));
    ASSERT_TRUE(g.addCable(1, 2));
    const std::uint64_t before = g.generation();
    EXPECT_FALSE(g.addCable(2, 0));  // would close a loop
    EXPECT_FALSE(g.addCable(1, 0));
    EXPECT_EQ(g.generation(), before);
    EXPECT_EQ(cablesOf(g), (Cables{{0, 1}, {1, 2}}));

    struct Refused { int from, to; };
    for (Refused r : {Refused{0, 0}, Refused{-2, 0}, Refused{0, -1}, Refused{3, -2}, Refused{-1, 3},
                      Refused{-3, 0}, Refused{-1, -1}}) {
        SCOPED_TRACE(std::to_string(r.from) + "->" + std::to_string(r.to));
        EXPECT_FALSE(g.addCable(r.from, r.to));
    }
    EXPECT_TRUE(g.addCable(0, 1));  // identical: accepted, no change
    EXPECT_EQ(g.generation(), before);
    EXPECT_TRUE(g.addCable(-1, -2));  // bypasses the nodes
    EXPECT_TRUE(g.addCable(0, 2));    // a diamond is no loop
    EXPECT_EQ(cablesOf(g), (Cables{{0, 1}, {1, 2}, {-1, -2}, {0, 2}}));

    EXPECT_TRUE(g.removeCable(0, 1));
    EXPECT_FALSE(g.removeCable(0, 1));
    EXPECT_FALSE(g.addCable(2, 1));  // 1->2 still exists
}

TEST_F(GraphEditing, ProcessingOrderFollowsCablesAndALoopEmptiesIt) {
    zel::NodeGraph g;
    for (int i = 0; i < 4; ++i) g.insertBuiltin(-1, zel::kGainNode);
    ASSERT_TRUE(g.addCable(2, 0));
    ASSERT_TRUE(g.addCable(0, 1));
    ASSERT_TRUE(g.addCable(3, 1));
    // In-degree-zero nodes in index order (2, 3), then the ones they free up.
    EXPECT_EQ(g.processingOrder(), (std::vector<std::int32_t>{2, 3, 0, 1}));

    // A loop that arrives anyway (as from a saved state: inserting renumbers
    // an existing cable onto a node that already feeds it).
    zel::NodeGraph h;
    h.insertBuiltin(-1, zel::kGainNode);
    h.insertBuiltin(-1, zel::kGainNode);
    ASSERT_TRUE(h.addCable(0, 1));
    ASSERT_FALSE(h.addCable(1, 0));
    EXPECT_EQ(h.processingOrder(), (std::vector<std::int32_t>{0, 1}));
}

TEST_F(GraphEditing, ChainAndClear) {
    zel::NodeGraph g;
    for (int i = 0; i < 3; ++i) g.insertBuiltin(-1, zel::kPanNode);
    g.chainNodes();
    EXPECT_EQ(cablesOf(g), (Cables{{-1, 0}, {0, 1}, {1, 2}, {2, -2}}));

    addPlugins(g, {"P"});
    g.setProcessFormat(44100.0, 256);
    EXPECT_TRUE(g.reconfigurePending());
    g.clearGraph();
    EXPECT_EQ(g.nodeCount(), 0);
    EXPECT_FALSE(g.reconfigurePending());
    EXPECT_EQ(cablesOf(g), (Cables{{-1, -2}}));
    EXPECT_EQ(fakehost::stats().released, 1);
    g.chainNodes();
    EXPECT_EQ(cablesOf(g), (Cables{{-1, -2}}));
}

TEST_F(GraphEditing, SideChainAcceptsOnlyPortsAndOtherNodes) {
    zel::NodeGraph g;
    g.insertBuiltin(-1, zel::kGainNode);
    g.insertBuiltin(-1, zel::kGainNode);
    std::uint64_t gen = g.generation();
    for (int refused : {0, 2, -2, -4, 100}) {
        g.setSideChain(0, refused);
        EXPECT_EQ(g.generation(), gen) << refused;
    }
    g.setSideChain(5, -1);
    EXPECT_EQ(g.generation(), gen);
    for (int accepted : {1, -1, -3}) {
        g.setSideChain(0, accepted);
        EXPECT_GT(g.generation(), gen) << accepted;
        gen = g.generation();
    }
}

TEST_F(GraphEditing, PluginNodesLoadOrStayAsFailedNodes) {
    zel::NodeGraph g;
    std::string error = "stale";
    EXPECT_TRUE(g.insertPlugin(-1, "fake:sum", "Comp", "Acme", vst3host::ClassId{1, 2, 3}, &error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(g.insertPlugin(-1, "missing.vst3", "Gone", "Nobody", vst3host::ClassId{}, &error));
    EXPECT_EQ(error, "fake: no such module");
    EXPECT_EQ(g.nodeCount(), 2);

    zel::NodeSummary ok, bad;
    ASSERT_TRUE(g.getNodeSummary(0, ok));
    ASSERT_TRUE(g.getNodeSummary(1, bad));
    EXPECT_EQ(ok.failed, 0);
    EXPECT_EQ(ok.parameterCount, 2);
    EXPECT_EQ(ok.latency, 0);
    EXPECT_EQ(ok.classId[2], 3);
    EXPECT_EQ(ok.kind, zel::kPluginNode);
    EXPECT_EQ(bad.failed, 1);
    EXPECT_EQ(bad.error, "fake: no such module");
    EXPECT_EQ(bad.parameterCount, 0);
    EXPECT_NE(g.getInstance(0), nullptr);
    EXPECT_EQ(g.getInstance(1), nullptr);
    EXPECT_EQ(g.getInstance(2), nullptr);

    // Parameter operations reach the plug-in; a failed node answers false.
    std::uint32_t id = 0;
    std::int32_t index = -1;
    EXPECT_TRUE(g.findParam(0, "RAT", id, index));
    EXPECT_EQ(id, 101u);
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(g.setParamByText(0, 101, "75"));
    std::vector<zel::ParamListEntry> list;
    ASSERT_TRUE(g.listParams(0, list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].description.title, "Ratio");
    EXPECT_EQ(list[1].displayText, "101=75%");
    EXPECT_EQ(list[1].defaultText, "101=50%");
    EXPECT_FALSE(g.listParams(1, list));
    EXPECT_FALSE(g.setParam(1, 100, 0.5));
    EXPECT_FALSE(g.findParam(1, "ratio", id, index));
}

TEST_F(GraphEditing, FormatChangeMarksForReloadAndReloadUsesTheNewFormat) {
    zel::NodeGraph g;
    EXPECT_FALSE(g.setProcessFormat(48000.0, 512));  // unchanged
    EXPECT_FALSE(g.setProcessFormat(0.0, 0));         // counts as 48000 / 512
    EXPECT_FALSE(g.reconfigurePending());
    EXPECT_FALSE(g.reloadPlugins());

    addPlugins(g, {"P"});
    g.insertBuiltin(-1, zel::kGainNode);
    vst3host::HostedInstance* before = g.getInstance(0);
    EXPECT_TRUE(g.setProcessFormat(96000.0, 1024));
    EXPECT_TRUE(g.reconfigurePending());
    EXPECT_TRUE(g.reloadPlugins());
    EXPECT_FALSE(g.reconfigurePending());
    EXPECT_EQ(fakehost::stats().lastRate, 96000.0);
    EXPECT_EQ(fakehost::stats().lastBlock, 1024);
    EXPECT_EQ(fakehost::stats().released, 1);  // the old instance
    EXPECT_NE(g.getInstance(0), nullptr);
    (void)before;
    zel::NodeSummary gain;
    ASSERT_TRUE(g.getNodeSummary(1, gain));
    EXPECT_EQ(gain.parameterCount, 1);  // built-ins are not reloaded
    EXPECT_FALSE(g.reloadPlugins());
}

TEST_F(GraphEditing, SnapshotIsCurrentAfterEveryEditAndNeverWaitsForTheLock) {
    zel::NodeGraph g;
    g.insertBuiltin(-1, zel::kGainNode);
    g.chainNodes();
    zel::NodeSummary s;
    ASSERT_TRUE(g.getNodeSummary(0, s));
    EXPECT_EQ(s.inputPeak, 0.0f);

    // The renderer's meters are live: no edit and no time is needed to see them.
    std::vector<float> left(64, 0.5f), right(64, -0.25f);
    ASSERT_TRUE(zel::renderGraph(g, left.data(), right.data(), 64));
    ASSERT_TRUE(g.getNodeSummary(0, s));
    EXPECT_EQ(s.inputPeak, 0.5f);
    EXPECT_EQ(s.outputPeak, 0.5f);

    // Another thread holds the graph's lock (as the audio thread does for a
    // whole block) while the reader reads: it gets the state of the last
    // edit, and gets it without waiting for the lock to be let go.
    g.setBypass(0, true);
    const std::uint64_t generation = g.generation();
    std::atomic<int> step{0};
    std::thread holder([&] {
        std::lock_guard<std::mutex> hold(g.lock());
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
    });
    while (step.load() != 1) std::this_thread::yield();
    std::atomic<bool> read{false};
    std::thread reader([&] {
        zel::NodeSummary seen;
        const auto snapshot = g.snapshot();
        EXPECT_EQ(snapshot->generation, generation);
        EXPECT_EQ(snapshot->cables, (Cables{{-1, 0}, {0, -2}}));
        EXPECT_TRUE(g.getNodeSummary(0, seen));
        EXPECT_EQ(seen.bypass, 1);
        EXPECT_EQ(seen.inputPeak, 0.5f);
        EXPECT_FALSE(g.getNodeSummary(1, seen));
        read = true;
    });
    // The reader finishes while the lock is still held (a reader that waited
    // for the lock would never finish here: the holder lets go only after).
    for (int i = 0; i < 5000 && !read.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(read.load()) << "the snapshot read waited for the graph's lock";
    step = 2;
    holder.join();
    reader.join();

    // A snapshot taken before a removal stays whole, its meters included.
    const auto before = g.snapshot();
    g.removeNode(0);
    ASSERT_TRUE(before->summary(0, s));
    EXPECT_EQ(s.outputPeak, 0.5f);
    EXPECT_FALSE(g.getNodeSummary(0, s));
    EXPECT_GT(g.snapshot()->generation, before->generation);
}

}  // namespace
