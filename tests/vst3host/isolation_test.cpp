// Plug-ins run in a process of their own (ZELPluginHost.exe): the audio is
// the same as in process; a plug-in that crashes or hangs ends only its own
// process, its node then fails with "plug-in crashed: NAME" and passes its
// input while the other nodes keep processing; a restart gives the plug-in
// its last saved state back.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "graph/node_graph.h"
#include "graph/render_graph.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "vst3host/plugin_module.h"

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 48000.0;
constexpr std::uint32_t kLevelId = 7;  // the probe's "Output Level": 2 x value
constexpr std::uint32_t kCrashId = 11;
constexpr std::uint32_t kHangId = 12;

std::string dpfBundle(const std::string& name) {
    const char* dir = std::getenv("ZEL_DPF_FIXTURE_DIR");
    return testhost::windowsPath(std::string(dir != nullptr ? dir : ".") + "/" + name + ".vst3");
}

vst3host::ModuleClass firstClass(const std::string& path) {
    std::vector<vst3host::ModuleClass> classes;
    std::string error;
    EXPECT_TRUE(vst3host::listModuleClasses(path, classes, error)) << path << ": " << error;
    return classes.empty() ? vst3host::ModuleClass{} : classes.front();
}

std::vector<float> noise(int frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> out(static_cast<size_t>(frames));
    for (float& s : out) s = dist(rng);
    return out;
}

// A graph of one plug-in node, optionally followed by a gain node, chained
// from Audio Input to Audio Output.
struct Chain {
    zel::NodeGraph graph;
    bool loaded = false;
    std::string error;
    Chain(const std::string& path, int isolate, bool withGain, double gainValue = 0.5) {
        graph.setProcessFormat(kRate, kBlock);
        graph.reloadPlugins();  // no nodes yet: only takes the new format
        const vst3host::ModuleClass c = firstClass(path);
        loaded = graph.insertPlugin(-1, path, c.name, c.vendor, c.classId, &error, isolate);
        if (withGain) {
            graph.insertBuiltin(-1, zel::kGainNode);
            graph.setParam(1, 0, gainValue);
        }
        graph.chainNodes();
    }
    // Renders one block of the signal at `at`; returns the rendered left/right.
    void block(const std::vector<float>& left, const std::vector<float>& right, int at, std::vector<float>& outL,
               std::vector<float>& outR) {
        outL.assign(left.begin() + at, left.begin() + at + kBlock);
        outR.assign(right.begin() + at, right.begin() + at + kBlock);
        ASSERT_TRUE(zel::renderGraph(graph, outL.data(), outR.data(), kBlock));
    }
    zel::NodeSummary summary(int index) {
        zel::NodeSummary s;
        graph.getNodeSummary(index, s);
        return s;
    }
};

std::vector<float> renderAll(Chain& chain, const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<float> out, l, r;
    for (int at = 0; at + kBlock <= static_cast<int>(left.size()); at += kBlock) {
        chain.block(left, right, at, l, r);
        out.insert(out.end(), l.begin(), l.end());
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// Waits (off the audio path) until the graph has turned the node into a failed one.
bool waitForFailure(Chain& chain, int index, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        chain.graph.serviceRestarts([](vst3host::HostedInstance& in) { return vst3host::serviceRestart(in); });
        if (chain.summary(index).failed) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b, float factor) {
    float worst = 0.0f;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::fabs(a[i] - factor * b[i]));
    return worst;
}

TEST(Isolation, OutOfProcessAudioIsBitIdenticalToInProcess) {
    testhost::installFixtures();
    // On a loaded test machine a block may miss its real-time bound and pass
    // its input; here every block must be answered.
    zel::setEnvVar("ZEL_ISOLATION_BLOCK_WAIT_MS", "900");
    const std::vector<float> left = noise(kBlock * 40, 1), right = noise(kBlock * 40, 2);
    const std::vector<std::string> plugins = {dpfBundle("DpfStereo"), dpfBundle("DpfMono"), dpfBundle("DpfThreeOut"),
                                              dpfBundle("DpfSideChain"), dpfBundle("DpfLatency"),
                                              testhost::fixturePath("ZELFixtureProbe")};
    for (const std::string& path : plugins) {
        Chain inside(path, 0, false);
        ASSERT_TRUE(inside.loaded) << path << ": " << inside.error;
        const std::vector<float> expected = renderAll(inside, left, right);
        for (int run = 0; run < 3; ++run) {
            Chain outside(path, 1, false);
            ASSERT_TRUE(outside.loaded) << path << ": " << outside.error;
            EXPECT_TRUE(outside.summary(0).isolated) << path;
            EXPECT_EQ(outside.summary(0).latency, inside.summary(0).latency) << path;
            EXPECT_EQ(outside.summary(0).parameterCount, inside.summary(0).parameterCount) << path;
            const std::vector<float> got = renderAll(outside, left, right);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected) << path << " run " << run << " differs by up to "
                                         << maxDifference(got, expected, 1.0f);
            // The state reads the same out of process.
            std::string a, b;
            ASSERT_TRUE(vst3host::saveInstanceState(*inside.graph.getInstance(0), a)) << path;
            ASSERT_TRUE(vst3host::saveInstanceState(*outside.graph.getInstance(0), b)) << path;
            EXPECT_EQ(a, b) << path;
        }
    }
    zel::setEnvVar("ZEL_ISOLATION_BLOCK_WAIT_MS", nullptr);
}

TEST(Isolation, ParametersAndTextsGoToTheOtherProcess) {
    testhost::installFixtures();
    Chain chain(testhost::fixturePath("ZELFixtureProbe"), 1, false);
    ASSERT_TRUE(chain.loaded) << chain.error;
    std::vector<zel::ParamListEntry> params;
    ASSERT_TRUE(chain.graph.listParams(0, params));
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].description.title, "Output Level");
    std::uint32_t id = 0;
    std::int32_t index = -1;
    ASSERT_TRUE(chain.graph.findParam(0, "mix", id, index));
    EXPECT_EQ(id, 9u);
    EXPECT_TRUE(chain.graph.setParam(0, kLevelId, 0.25));  // x0.5
    std::string text;
    ASSERT_TRUE(chain.graph.formatParam(0, kLevelId, 0.25, text));
    EXPECT_FALSE(text.empty());
    const std::vector<float> left = noise(kBlock * 2, 3), right = noise(kBlock * 2, 4);
    std::vector<float> l, r;
    chain.block(left, right, 0, l, r);
    EXPECT_NEAR(l[10], 0.5f * left[10], 1e-6f);
    EXPECT_NEAR(r[10], 0.5f * right[10], 1e-6f);
}

// A crashing or hanging plug-in, with a gain node after it: every block still
// renders, from the crash on the output is the input through the gain, the
// node fails with the crash text, and a restart brings back its saved state.
TEST(Isolation, CrashOrHangFailsOnlyTheNodeAndRestartRestoresState) {
    testhost::installFixtures();
    struct Case {
        const char* fixture;
        std::uint32_t commandId;  // 0: the fixture ends on its own after 40 process calls
    };
    const Case cases[] = {{"ZELFixtureCrashes", kCrashId}, {"ZELFixtureCrashes", kHangId},
                          {"ZELFixtureCrashAfter", 0}, {"ZELFixtureHangAfter", 0}};
    const double gain = std::pow(10.0, -6.0 / 20.0);  // gain node at -6 dB
    const double gainValue = (-6.0 / 24.0 + 1.0) / 2.0;
    for (const Case& c : cases) {
        const std::string name = c.fixture + std::string(c.commandId == kHangId ? " (hang)" : "");
        Chain chain(testhost::fixturePath(c.fixture), 1, true, gainValue);
        ASSERT_TRUE(chain.loaded) << name << ": " << chain.error;
        ASSERT_TRUE(chain.graph.setParam(0, kLevelId, 0.25)) << name;  // the plug-in halves from the next block on
        const std::vector<float> left = noise(kBlock * 400, 5), right = noise(kBlock * 400, 6);
        std::vector<float> l, r;
        chain.block(left, right, 0, l, r);
        EXPECT_LT(maxDifference(l, std::vector<float>(left.begin(), left.begin() + kBlock), static_cast<float>(0.5 * gain)), 1e-5f) << name;
        std::string saved;  // as the host saves the project
        ASSERT_TRUE(vst3host::saveInstanceState(*chain.graph.getInstance(0), saved)) << name;
        if (c.commandId != 0) chain.graph.setParam(0, c.commandId, 1.0);

        // Blocks go on: each one returns within its bound and, once the
        // plug-in is gone, is the input through the gain.
        int passing = 0;
        double worstMs = 0.0;
        for (int k = 1; k < 400 && passing < 20; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            chain.block(left, right, k * kBlock, l, r);
            worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            const std::vector<float> in(left.begin() + k * kBlock, left.begin() + (k + 1) * kBlock);
            if (maxDifference(l, in, static_cast<float>(gain)) < 1e-5f) ++passing;
            if (passing > 0) {
                EXPECT_LT(maxDifference(l, in, static_cast<float>(gain)), 1e-5f) << name << " block " << k;
            }
        }
        EXPECT_EQ(passing, 20) << name;
        EXPECT_LT(worstMs, 200.0) << name << ": a block waited for the plug-in";

        ASSERT_TRUE(waitForFailure(chain, 0, 5000)) << name;
        const zel::NodeSummary failed = chain.summary(0);
        EXPECT_EQ(failed.error, std::string("plug-in crashed: ") + c.fixture) << name;
        // The state is still there to be saved with the project.
        std::string kept;
        EXPECT_TRUE(vst3host::saveInstanceState(*chain.graph.getInstance(0), kept)) << name;
        EXPECT_EQ(kept, saved) << name;

        ASSERT_TRUE(chain.graph.restartPlugin(0)) << name;
        const zel::NodeSummary back = chain.summary(0);
        EXPECT_FALSE(back.failed) << name << ": " << back.error;
        chain.block(left, right, 0, l, r);
        EXPECT_LT(maxDifference(l, std::vector<float>(left.begin(), left.begin() + kBlock), static_cast<float>(0.5 * gain)), 1e-5f)
            << name << ": the restarted plug-in lost its state";
    }
}

TEST(Isolation, CrashWhileLoadingFailsTheNodeWithTheCrashText) {
    testhost::installFixtures();
    for (const char* fixture : {"ZELFixtureCrashActivate", "ZELFixtureCrashState"}) {
        Chain chain(testhost::fixturePath(fixture), 1, false);
        EXPECT_FALSE(chain.loaded) << fixture;
        const zel::NodeSummary s = chain.summary(0);
        EXPECT_TRUE(s.failed) << fixture;
        EXPECT_EQ(s.error, std::string("plug-in crashed: ") + fixture);
        // The failed node passes its input.
        const std::vector<float> left = noise(kBlock, 7), right = noise(kBlock, 8);
        std::vector<float> l, r;
        chain.block(left, right, 0, l, r);
        EXPECT_TRUE(l == left) << fixture;
    }
}

}  // namespace
