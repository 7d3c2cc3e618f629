/*
 * Runs renderGraph on small hand-built graphs. Each topology case builds a NodeGraph, renders one
 * ramp block and checks every sample against a left and a right factor. Further tests cover a
 * one-channel caller, side-chain indices that follow inserted and removed nodes, peaks and failure
 * counts, and when the diagnostic log line repeats. Others cover refused blocks that leave the
 * caller's buffers untouched, work buffers kept across block lengths, and a render that gives up
 * on a busy lock. NodeGraphTestAccess reaches into the graph to add a cable past the loop check
 * and to read work buffers and side-chain sources.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/file_io.h"
#include "base/log.h"
#include "graph/node_graph.h"
#include "graph/render_graph.h"
#include "tests/support/fake_hosting.h"

namespace zel {
struct NodeGraphTestAccess {
    // Appends a cable without the loop check, as a damaged saved state could.
    static void forceCable(NodeGraph& g, std::int32_t from, std::int32_t to) {
        // Holds the graph's lock while appending and sets rebuild_ along with the new cable. The
        // loop case relies on this to build a cycle.
        std::lock_guard<std::mutex> guard(g.lock_);
        g.cables_.push_back(Cable{from, to});
        g.rebuild_ = 1;
    }
    // Address of a node's left work buffer, so a test can see whether it was reallocated.
    static const float* workBuffer(NodeGraph& g, std::size_t node) { return g.nodes_[node].left.data(); }
    static std::int32_t sideChain(NodeGraph& g, std::size_t node) { return g.nodes_[node].sideChain; }
};
}  // namespace zel

namespace {

using zel::NodeGraph;
constexpr int kFrames = 48;

struct Block {
    std::vector<float> left, right;
    // A ramp, left 0.01 to 0.48 and right -0.015 to -0.25, non-zero everywhere so any scaling or
    // silence shows.
    Block() : left(kFrames), right(kFrames) {
        for (int i = 0; i < kFrames; ++i) {
            left[i] = 0.01f * static_cast<float>(i + 1);
            right[i] = -0.005f * static_cast<float>(i + 3);
        }
    }
};

// Each output sample must be the input times the case's factor, within ASSERT_FLOAT_EQ's few-ULP
// margin.
void expectScaled(const Block& out, const Block& in, double leftFactor, double rightFactor) {
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_FLOAT_EQ(out.left[i], static_cast<float>(in.left[i] * leftFactor)) << i;
        ASSERT_FLOAT_EQ(out.right[i], static_cast<float>(in.right[i] * rightFactor)) << i;
    }
}

class Render : public ::testing::Test {
protected:
    void SetUp() override { fakehost::reset(); }
};

struct Topology {
    const char* name;
    std::function<void(NodeGraph&)> build;
    double leftFactor, rightFactor;
};

TEST_F(Render, TopologiesSumAsWired) {
    // A gain value of 1.0 gives +24 dB, about 15.85 times, as the full gain case expects.
    const double loud = std::pow(10.0, 24.0 / 20.0);
    const Topology cases[] = {
        {"fresh graph passes", [](NodeGraph&) {}, 1, 1},
        {"no cable is silence", [](NodeGraph& g) { g.removeCable(-1, -2); }, 0, 0},
        {"unity gain", [](NodeGraph& g) { g.insertBuiltin(-1, zel::kGainNode); g.chainNodes(); }, 1, 1},
        {"full gain", [](NodeGraph& g) {
             g.insertBuiltin(-1, zel::kGainNode); g.setParam(0, 0, 1.0); g.chainNodes(); }, loud, loud},
        {"gain in series multiplies", [](NodeGraph& g) {
             g.insertBuiltin(-1, zel::kGainNode); g.insertBuiltin(-1, zel::kGainNode);
             // +6 dB then -12 dB gives -6 dB, about 0.501 times.
             g.setParamByText(0, 0, "+6"); g.setParamByText(1, 0, "-12"); g.chainNodes(); },
         std::pow(10.0, -6.0 / 20.0), std::pow(10.0, -6.0 / 20.0)},
        {"hard left pan", [](NodeGraph& g) {
             // A value of 0.0 pans hard left: the left stays whole and the right goes silent.
             g.insertBuiltin(-1, zel::kPanNode); g.setParam(0, 0, 0.0); g.chainNodes(); }, 1, 0},
        {"centre pan is -3 dB", [](NodeGraph& g) { g.insertBuiltin(-1, zel::kPanNode); g.chainNodes(); },
         std::sqrt(0.5), std::sqrt(0.5)},
        {"parallel paths sum", [](NodeGraph& g) {
             g.insertBuiltin(-1, zel::kGainNode); g.insertBuiltin(-1, zel::kGainNode);
             // Two unity gains fed from the input and summed at Audio Output give twice the input.
             g.addCable(-1, 0); g.addCable(-1, 1); g.addCable(0, -2); g.addCable(1, -2); }, 2, 2},
        {"dry plus wet", [](NodeGraph& g) {
             g.insertBuiltin(-1, zel::kGainNode);
             g.addCable(-1, -2); g.addCable(-1, 0); g.addCable(0, -2); }, 2, 2},
        {"unfed node is silence", [](NodeGraph& g) { g.insertBuiltin(-1, zel::kGainNode); g.addCable(0, -2); }, 0, 0},
        {"loop is silence", [](NodeGraph& g) {
             g.insertBuiltin(-1, zel::kGainNode); g.insertBuiltin(-1, zel::kGainNode);
             g.addCable(-1, -2); g.addCable(0, 1);
             // forceCable closes a 0-1 loop. With a loop the whole block is silence, the dry
             // input-to-output cable included.
             zel::NodeGraphTestAccess::forceCable(g, 1, 0); }, 0, 0},
        {"bypass passes the summed input", [](NodeGraph& g) {
             g.insertBuiltin(-1, zel::kGainNode); g.setParam(0, 0, 1.0); g.setBypass(0, true);
             // The repeated addCable still gives a factor of 1, so the same cable is not summed
             // twice, and the bypassed full gain adds nothing.
             g.addCable(-1, 0); g.addCable(-1, 0); g.addCable(0, -2); }, 1, 1},
        {"node fed twice sums both", [](NodeGraph& g) {
             g.insertBuiltin(-1, zel::kGainNode); g.insertBuiltin(-1, zel::kGainNode);
             // Node 1 takes the input plus node 0's unity output, so 1 + 1 = 2.
             g.addCable(-1, 0); g.addCable(-1, 1); g.addCable(0, 1); g.addCable(1, -2); }, 2, 2},
        {"failed plug-in passes its input", [](NodeGraph& g) {
             g.insertPlugin(-1, "missing.vst3", "Gone", "X", vst3host::ClassId{}); g.chainNodes(); }, 1, 1},
        {"plug-in without side-chain", [](NodeGraph& g) {
             g.insertPlugin(-1, "fake:sum", "S", "X", vst3host::ClassId{}); g.chainNodes(); }, 1, 1},
        {"side-chain from Audio Input", [](NodeGraph& g) {
             g.insertPlugin(-1, "fake:sum", "S", "X", vst3host::ClassId{}); g.chainNodes();
             // Going by these factors, fake:sum adds its side input to its main input, so input
             // plus input gives 2.
             g.setSideChain(0, -1); }, 2, 2},
        {"side-chain from an earlier node", [](NodeGraph& g) {
             g.insertBuiltin(-1, zel::kGainNode); g.setParam(0, 0, 1.0);
             g.insertPlugin(-1, "fake:sum", "S", "X", vst3host::ClassId{});
             // The side input is node 0's full-gain output, so the factor is 1 + 15.85.
             g.addCable(-1, 0); g.addCable(-1, 1); g.addCable(1, -2); g.setSideChain(1, 0); }, 1 + loud, 1 + loud},
        {"side-chain from a later node reads zeros", [](NodeGraph& g) {
             g.insertPlugin(-1, "fake:sum", "S", "X", vst3host::ClassId{});
             g.insertBuiltin(-1, zel::kGainNode);
             // Node 1 runs after node 0, so its buffer still reads zeros when node 0 takes its
             // side input.
             g.addCable(-1, 0); g.addCable(-1, 1); g.addCable(0, -2); g.setSideChain(0, 1); }, 1, 1},
    };
    for (const Topology& t : cases) {
        SCOPED_TRACE(t.name);
        NodeGraph g;
        t.build(g);
        const Block in;
        Block out = in;
        ASSERT_TRUE(zel::renderGraph(g, out.left.data(), out.right.data(), kFrames));
        expectScaled(out, in, t.leftFactor, t.rightFactor);
    }
}

TEST_F(Render, MonoCallerReadsLeftAsRightAndWritesOnlyLeft) {
    NodeGraph g;
    g.insertBuiltin(-1, zel::kPanNode);
    g.setParam(0, 0, 1.0);  // hard right: left output is silent
    g.insertBuiltin(-1, zel::kPanNode);
    g.setParam(1, 0, 0.0);  // hard left
    g.addCable(-1, 0);
    g.addCable(0, 1);
    g.addCable(-1, -2);
    g.addCable(1, -2);
    const Block in;
    Block out = in;
    const std::vector<float> untouchedRight = out.right;
    // Hard right then hard left leaves (almost) nothing; the dry path gives the input.
    ASSERT_TRUE(zel::renderGraph(g, out.left.data(), nullptr, kFrames));
    // Left feeds both sides. Hard right leaves node 0's left silent and hard left keeps it so, so
    // only the dry cable's left comes through.
    for (int i = 0; i < kFrames; ++i) ASSERT_FLOAT_EQ(out.left[i], in.left[i]);
    // Hard left twice keeps the left side whole: dry plus wet.
    g.setParam(0, 0, 0.0);
    ASSERT_TRUE(zel::renderGraph(g, out.left.data(), nullptr, kFrames));
    for (int i = 0; i < kFrames; ++i) ASSERT_FLOAT_EQ(out.left[i], 2 * in.left[i]);
    EXPECT_EQ(out.right, untouchedRight);

    NodeGraph s;  // side-chain from a mono Audio Input
    s.insertPlugin(-1, "fake:sum", "S", "X", vst3host::ClassId{});
    s.chainNodes();
    s.setSideChain(0, -1);
    Block m = in;
    // The side input is the left input as well, so fake:sum gives twice it.
    ASSERT_TRUE(zel::renderGraph(s, m.left.data(), nullptr, kFrames));
    for (int i = 0; i < kFrames; ++i) ASSERT_FLOAT_EQ(m.left[i], 2 * in.left[i]);
}

TEST_F(Render, SideChainSourcesMoveWithTheirNodes) {
    NodeGraph g;
    g.insertBuiltin(-1, zel::kGainNode);                       // 0: source
    g.insertPlugin(-1, "fake:sum", "S", "X", vst3host::ClassId{});  // 1: listens to 0
    g.setSideChain(1, 0);
    // Inserting at 0 shifts both nodes up, and the side-chain index moves from 0 to 1 along with
    // its source.
    g.insertBuiltin(0, zel::kPanNode);  // everything moves up by one
    EXPECT_EQ(zel::NodeGraphTestAccess::sideChain(g, 2), 1);
    g.removeNode(0);
    EXPECT_EQ(zel::NodeGraphTestAccess::sideChain(g, 1), 0);
    g.removeNode(0);  // the source itself goes
    // Removing the source clears the side-chain to kNoSideChain rather than leaving it on whatever
    // takes that index.
    EXPECT_EQ(zel::NodeGraphTestAccess::sideChain(g, 0), zel::kNoSideChain);
}

TEST_F(Render, PeaksFailuresAndTheLogLine) {
    NodeGraph g;
    g.insertBuiltin(-1, zel::kGainNode);
    g.insertPlugin(-1, "fake:fails", "F", "X", vst3host::ClassId{});
    g.setParamByText(0, 0, "-6");
    // A -6 dB gain is chained into fake:fails, which, going by the checks below, leaves 9.0 in
    // every sample and counts a failure on each block.
    g.chainNodes();
    Block out;
    ASSERT_TRUE(zel::renderGraph(g, out.left.data(), out.right.data(), kFrames));
    // The same buffer is rendered again in place, so the second block's input is the first block's
    // 9.0 output.
    ASSERT_TRUE(zel::renderGraph(g, out.left.data(), out.right.data(), kFrames));
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(out.left[i], 9.0f);  // as the plug-in left them

    zel::NodeSummary gain, failing;
    ASSERT_TRUE(g.getNodeSummary(0, gain));
    ASSERT_TRUE(g.getNodeSummary(1, failing));
    EXPECT_FLOAT_EQ(gain.inputPeak, 9.0f);  // second block's input was the first block's output
    EXPECT_FLOAT_EQ(gain.outputPeak, static_cast<float>(9.0 * std::pow(10.0, -6.0 / 20.0)));
    // One failure per block: two renders give a count of 2.
    EXPECT_EQ(failing.failureCount, 2);
    EXPECT_FLOAT_EQ(failing.outputPeak, 9.0f);

    // The renderer's log line comes again when the cables, the nodes or
    // whether anything was applied change, never for a value or a bypass alone.
    const std::filesystem::path temp = std::filesystem::current_path() / "render_log_tmp";
    std::filesystem::remove_all(temp);
    std::filesystem::create_directories(temp);
    const std::optional<std::string> oldTemp = zel::envVar("TEMP");
    // TEMP points at a scratch directory, so the log is read back from zel_wire.log there. Each
    // renderedLines call deletes the file, so it sees only that render's lines.
    zel::setEnvVar("TEMP", temp.string().c_str());
    auto renderedLines = [&] {
        EXPECT_TRUE(zel::renderGraph(g, out.left.data(), out.right.data(), kFrames));
        zel::flushLog();
        std::string text;
        zel::readFile((temp / "zel_wire.log").string(), text);
        std::vector<std::string> lines;
        for (size_t at = text.find("proc: nodes="); at != std::string::npos; at = text.find("proc: nodes=", at + 1))
            lines.push_back(text.substr(at, text.find('\n', at) - at));
        std::filesystem::remove(temp / "zel_wire.log");
        return lines;
    };
    g.setParam(0, 0, 0.9);
    g.setBypass(1, true);
    // A value change and a bypass change alone bring no line; node 1 stays bypassed from here on.
    EXPECT_TRUE(renderedLines().empty());
    g.addCable(-1, -2);
    std::vector<std::string> lines = renderedLines();
    ASSERT_EQ(lines.size(), 1u);
    // The chain's three cables plus the new dry one make edges=4, and applied=1 because the gain
    // node still runs.
    EXPECT_EQ(lines[0].rfind("proc: nodes=2 edges=4 order=2 applied=1 node0(in=", 0), 0u) << lines[0];
    EXPECT_TRUE(renderedLines().empty());
    g.setBypass(0, true);  // nothing applied any more
    lines = renderedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("proc: nodes=2 edges=4 order=2 applied=0 node0(in=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" bypass=1 failed=0)"), std::string::npos) << lines[0];

    // A plug-in whose failures alternate flips the applied flag on every
    // block; after one line for the flip the renderer stays quiet.
    NodeGraph flaky;
    ASSERT_TRUE(flaky.insertPlugin(0, "fake:flaky", "Flaky", "Fake", {}));
    flaky.chainNodes();
    std::size_t flakyLines = 0;
    // The file is not deleted inside this loop, so the last count covers every flaky line from all
    // 40 blocks.
    for (int block = 0; block < 40; ++block) {
        out = Block();
        ASSERT_TRUE(zel::renderGraph(flaky, out.left.data(), out.right.data(), kFrames));
        zel::flushLog();
        std::string text;
        zel::readFile((temp / "zel_wire.log").string(), text);
        flakyLines = 0;
        for (size_t at = text.find("proc: nodes=1"); at != std::string::npos; at = text.find("proc: nodes=1", at + 1))
            ++flakyLines;
    }
    EXPECT_GE(flakyLines, 1u);
    EXPECT_LE(flakyLines, 3u);  // the graph's first line, the first flip, one more should a second pass
    // Puts back the old TEMP, passing null when there was none.
    zel::setEnvVar("TEMP", oldTemp ? oldTemp->c_str() : nullptr);
    std::filesystem::remove_all(temp);
}

TEST_F(Render, RefusedBlocksStayUntouched) {
    NodeGraph g;
    g.insertBuiltin(-1, zel::kGainNode);
    g.setParam(0, 0, 1.0);
    g.chainNodes();
    const Block in;
    Block out = in;
    // A block of zero or negative length, or a null left buffer, is refused.
    EXPECT_FALSE(zel::renderGraph(g, out.left.data(), out.right.data(), 0));
    EXPECT_FALSE(zel::renderGraph(g, out.left.data(), out.right.data(), -5));
    EXPECT_FALSE(zel::renderGraph(g, nullptr, out.right.data(), kFrames));

    ASSERT_TRUE(g.setProcessFormat(44100.0, 512));
    // After a new process format the graph refuses to render until reloadPlugins, and the refused
    // block leaves both buffers as they were.
    EXPECT_FALSE(zel::renderGraph(g, out.left.data(), out.right.data(), kFrames));
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
    ASSERT_TRUE(g.reloadPlugins());
    EXPECT_TRUE(zel::renderGraph(g, out.left.data(), out.right.data(), kFrames));
    EXPECT_NE(out.left, in.left);
}

TEST_F(Render, BuffersAreSizedBeforeTheAudioThreadNeedsThem) {
    NodeGraph g;
    g.insertBuiltin(-1, zel::kGainNode);
    g.chainNodes();
    g.setProcessFormat(48000.0, 1024);
    g.reloadPlugins();
    g.insertBuiltin(-1, zel::kGainNode);  // a node added later gets full-size buffers too
    // Addresses taken after the reload must survive blocks of 1024 and 17 frames, so rendering at
    // these sizes does not reallocate them.
    const float* first = zel::NodeGraphTestAccess::workBuffer(g, 0);
    const float* second = zel::NodeGraphTestAccess::workBuffer(g, 1);
    std::vector<float> l(1024, 0.1f), r(1024, 0.1f);
    for (int frames : {1024, 17, 1024}) ASSERT_TRUE(zel::renderGraph(g, l.data(), r.data(), frames));
    EXPECT_EQ(zel::NodeGraphTestAccess::workBuffer(g, 0), first);
    EXPECT_EQ(zel::NodeGraphTestAccess::workBuffer(g, 1), second);
    std::vector<float> longer(4096, 0.1f);  // a longer block may grow them
    // Left and right are two halves of one 4096-sample vector. Only success is checked, since a
    // 2048-frame block may reallocate.
    EXPECT_TRUE(zel::renderGraph(g, longer.data(), longer.data() + 2048, 2048));
}

TEST_F(Render, GivesUpOnABusyLockWithinABoundedTimeAndRendersOnceFree) {
    NodeGraph g;
    g.insertBuiltin(-1, zel::kGainNode);
    g.setParam(0, 0, 1.0);
    g.chainNodes();
    const Block in;
    Block out = in;

    // The editor holds the lock for 5 ms and, however the threads are
    // scheduled, until the render has returned (at most 2 s, so a render that
    // waited for the lock would show as a long wait rather than a hang).
    std::atomic<bool> held{false};
    std::atomic<bool> renderReturned{false};
    std::thread editor([&] {
        // The lock is taken through g.lock(), the mutex renderGraph also needs.
        std::lock_guard<std::mutex> hold(g.lock());
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!renderReturned.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    });
    while (!held.load()) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    // Called while the editor holds the lock: it must give up rather than wait, return false and
    // leave the block untouched, all within 100 ms.
    const bool rendered = zel::renderGraph(g, out.left.data(), out.right.data(), kFrames);
    const auto waited = std::chrono::steady_clock::now() - start;
    renderReturned = true;
    editor.join();
    EXPECT_FALSE(rendered);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
    EXPECT_LT(waited, std::chrono::milliseconds(100));

    // Once the lock is free, the same block renders at full gain.
    ASSERT_TRUE(zel::renderGraph(g, out.left.data(), out.right.data(), kFrames));
    expectScaled(out, in, std::pow(10.0, 24.0 / 20.0), std::pow(10.0, 24.0 / 20.0));
}

}  // namespace
