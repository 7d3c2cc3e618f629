// Plug-ins run in a process of their own (ZELPluginHost.exe): the audio is
// the same as in process; a plug-in that crashes or hangs ends only its own
// process, its node then fails with "plug-in crashed: NAME" and passes its
// input while the other nodes keep processing; a restart gives the plug-in
// its last saved state back.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/file_io.h"
#include "graph/isolation_choice.h"
#include "graph/node_graph.h"
#include "graph/render_graph.h"
#include "mixer/mixer.h"
#include "mixer/session.h"
#include "shell/instance_state.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "vst3host/crash_memory.h"
#include "vst3host/module_listing.h"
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
                                              dpfBundle("DpfSynth"), testhost::fixturePath("ZELFixtureProbe")};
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
            // The bus layouts read the same.
            const vst3host::HostedInstance& here = *inside.graph.getInstance(0);
            const vst3host::HostedInstance& there = *outside.graph.getInstance(0);
            EXPECT_EQ(there.inputBuses, here.inputBuses) << path;
            EXPECT_EQ(there.outputBuses, here.outputBuses) << path;
            EXPECT_EQ(there.mainInputMono, here.mainInputMono) << path;
            EXPECT_EQ(there.tail, here.tail) << path;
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

// With every plug-in out of process, a module's classes are listed in a plug-in
// host too: the same classes as in process, and a module that crashes while it
// loads fails its listing with the crash text instead of ending this process.
TEST(Isolation, ModulesListedApartGiveTheSameClassesAndSurviveACrashingModule) {
    testhost::installFixtures();
    const char* apartDir = std::getenv("ZEL_APART_FIXTURE_DIR");
    ASSERT_NE(apartDir, nullptr);
    const std::string crashing = testhost::windowsPath(std::string(apartDir) + "/ZELFixtureCrashLoad.vst3");

    zel::setIsolationDefault(zel::IsolationDefault::Always);
    EXPECT_EQ(vst3host::moduleListing(), vst3host::ModuleListing::Apart);
    struct Restore {
        ~Restore() { zel::setIsolationDefault(zel::IsolationDefault::CrashedBefore); }
    } restore;

    for (const std::string& path : {testhost::fixturePath("ZELFixtureGain"), dpfBundle("DpfSynth")}) {
        std::vector<vst3host::ModuleClass> apart, inside;
        std::string error;
        ASSERT_TRUE(vst3host::listModuleClasses(path, apart, error)) << path << ": " << error;
        vst3host::setModuleListing(vst3host::ModuleListing::Here);
        ASSERT_TRUE(vst3host::listModuleClasses(path, inside, error)) << path << ": " << error;
        vst3host::setModuleListing(vst3host::ModuleListing::Apart);
        ASSERT_EQ(apart.size(), inside.size()) << path;
        for (std::size_t i = 0; i < apart.size(); ++i) {
            EXPECT_EQ(apart[i].classId, inside[i].classId) << path;
            EXPECT_EQ(apart[i].name, inside[i].name) << path;
            EXPECT_EQ(apart[i].vendor, inside[i].vendor) << path;
            EXPECT_EQ(apart[i].category, inside[i].category) << path;
            EXPECT_EQ(apart[i].subCategories, inside[i].subCategories) << path;
            EXPECT_EQ(apart[i].version, inside[i].version) << path;
            EXPECT_EQ(apart[i].isInstrument, inside[i].isInstrument) << path;
        }
    }

    std::vector<vst3host::ModuleClass> classes;
    std::string error;
    EXPECT_FALSE(vst3host::listModuleClasses(crashing, classes, error));
    EXPECT_TRUE(classes.empty());
    EXPECT_EQ(error, "plug-in crashed: ZELFixtureCrashLoad");
    // A missing module fails with the plug-in host's own error, as in process.
    EXPECT_FALSE(vst3host::listModuleClasses(testhost::fixturePath("ZELFixtureNotThere"), classes, error));
    EXPECT_NE(error.find("ZELFixtureNotThere"), std::string::npos) << error;

    zel::setIsolationDefault(zel::IsolationDefault::CrashedBefore);
    EXPECT_EQ(vst3host::moduleListing(), vst3host::ModuleListing::ApartAfterACrash);
    zel::setIsolationDefault(zel::IsolationDefault::Never);
    EXPECT_EQ(vst3host::moduleListing(), vst3host::ModuleListing::Here);
}

// Renders one block of noise through a context's graph; whether it came out
// at `factor` times the input.
bool rendersAt(zel::NodeGraph& graph, float factor, unsigned seed) {
    const std::vector<float> left = noise(kBlock, seed), right = noise(kBlock, seed + 1);
    std::vector<float> l = left, r = right;
    if (!zel::renderGraph(graph, l.data(), r.data(), kBlock)) return false;
    return maxDifference(l, left, factor) < 1e-6f && maxDifference(r, right, factor) < 1e-6f;
}

// "Run in its own process" on a plug-in node:
// the plug-in moves out of this process and back with its state, the rack
// keeps the switch, and the instance's saved state loads it where it was.
TEST(Isolation, TheNodeSwitchMovesThePlugInAndTheSavedStateKeepsIt) {
    testhost::installFixtures();
    zel::setIsolationDefault(zel::IsolationDefault::Never);
    zel::InstanceContext* context = zel::createContext();
    context->graph.setProcessFormat(kRate, kBlock);
    context->graph.reloadPlugins();
    const std::string path = testhost::fixturePath("ZELFixtureProbe");
    const vst3host::ModuleClass c = firstClass(path);
    zel::RackSlot slot;
    slot.path = path;
    slot.name = c.name;
    slot.vendor = c.vendor;
    slot.classId = c.classId;
    context->rack.slots = {slot};
    zel::rebuildGraphFromRack(*context);
    ASSERT_EQ(context->graph.nodeCount(), 1);
    ASSERT_TRUE(context->graph.setParam(0, kLevelId, 0.25));  // x0.5 from the next block on
    rendersAt(context->graph, 0.5f, 10);
    ASSERT_TRUE(rendersAt(context->graph, 0.5f, 12));

    for (const bool on : {true, false, true}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        // What the node menu's row does on the editor's own track.
        const bool switched = context->graph.setIsolated(0, on);
        context->rack.setSlotIsolated(0, on);
        zel::NodeSummary s;
        ASSERT_TRUE(context->graph.getNodeSummary(0, s));
        EXPECT_TRUE(switched) << s.error;
        EXPECT_EQ(s.isolated, on ? 1 : 0);
        EXPECT_FALSE(s.failed) << s.error;
        ASSERT_NE(context->graph.getInstance(0), nullptr);
        EXPECT_EQ(context->graph.getInstance(0)->isolated != nullptr, on);
        EXPECT_EQ(context->rack.slots.at(0).isolated, on);
        EXPECT_TRUE(rendersAt(context->graph, 0.5f, 14)) << "the plug-in lost its state on the move";

        // Saved as the DAW saves the project, loaded into a new instance.
        const std::string saved = zel::serializeState(*context);
        EXPECT_EQ(saved.find("\"isolate\":true") != std::string::npos, on);
        zel::InstanceContext* reloaded = zel::createContext();
        reloaded->graph.setProcessFormat(kRate, kBlock);
        reloaded->graph.reloadPlugins();
        ASSERT_TRUE(zel::applyState(*reloaded, saved));
        zel::NodeSummary back;
        ASSERT_TRUE(reloaded->graph.getNodeSummary(0, back));
        EXPECT_EQ(back.isolated, on ? 1 : 0);
        EXPECT_FALSE(back.failed) << back.error;
        EXPECT_EQ(reloaded->rack.slots.at(0).isolated, on);
        ASSERT_NE(reloaded->graph.getInstance(0), nullptr);
        EXPECT_EQ(reloaded->graph.getInstance(0)->isolated != nullptr, on);
        EXPECT_TRUE(rendersAt(reloaded->graph, 0.5f, 16)) << "the reloaded plug-in lost its state";
        zel::releaseContext(reloaded);
    }
    zel::releaseContext(context);
    zel::setIsolationDefault(zel::IsolationDefault::CrashedBefore);
}

// Runs this test program again as a child that runs only the test `name`,
// with `marker` set in its environment; the child's exit code (0 when it
// could not be run or did not end within two minutes).
DWORD runChild(const char* name, const char* marker) {
    char self[MAX_PATH];
    if (GetModuleFileNameA(nullptr, self, MAX_PATH) == 0) return 0;
    std::string command = std::string("\"") + self + "\" --gtest_filter=Isolation." + name;
    zel::setEnvVar(marker, "1");
    // The crash report the system prints for the child goes nowhere.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION child{};
    const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    CloseHandle(nul);
    zel::setEnvVar(marker, nullptr);
    if (!started) return 0;
    DWORD code = 0;
    if (WaitForSingleObject(child.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    return code;
}

// Crash memory. The test runs itself again as a child that processes a
// plug-in in process until it crashes; the class it left marked then runs in
// a process of its own under "After a crash" (and "Always"), and the user is
// told about it once.
TEST(Isolation, AClassBusyWhenTheProcessEndedRunsIsolatedAndIsToldOnce) {
    testhost::installFixtures();
    const std::string crashing = testhost::fixturePath("ZELFixtureCrashAfter");
    if (zel::envVar("ZEL_ISOLATION_CRASH_CHILD")) {
        Chain chain(crashing, 0, false);  // in process: the fixture ends the process after 40 blocks
        ASSERT_TRUE(chain.loaded) << chain.error;
        const std::vector<float> left = noise(kBlock * 200, 9), right = noise(kBlock * 200, 10);
        renderAll(chain, left, right);
        FAIL() << "the fixture did not crash";
    }
    EXPECT_EQ(runChild("AClassBusyWhenTheProcessEndedRunsIsolatedAndIsToldOnce", "ZEL_ISOLATION_CRASH_CHILD"), 0xC0000005u)
        << "the child should have ended with an access violation";

    const vst3host::ClassId crashed = firstClass(crashing).classId;
    const vst3host::ClassId other = firstClass(testhost::fixturePath("ZELFixtureProbe")).classId;
    struct Case {
        zel::IsolationDefault mode;
        bool crashedIsolated, otherIsolated;
    };
    const Case cases[] = {{zel::IsolationDefault::Never, false, false},
                          {zel::IsolationDefault::CrashedBefore, true, false},
                          {zel::IsolationDefault::Always, true, true}};
    for (const Case& c : cases) {
        zel::setIsolationDefault(c.mode);
        EXPECT_EQ(zel::runsIsolated(crashed), c.crashedIsolated) << zel::isolationDefaultName(c.mode);
        EXPECT_EQ(zel::runsIsolated(other), c.otherIsolated) << zel::isolationDefaultName(c.mode);
    }
    // A new node of the class, at the default, is loaded out of process.
    zel::setIsolationDefault(zel::IsolationDefault::CrashedBefore);
    {
        zel::NodeGraph graph;
        graph.setProcessFormat(kRate, kBlock);
        graph.reloadPlugins();
        const vst3host::ModuleClass c = firstClass(crashing);
        graph.insertPlugin(-1, crashing, c.name, c.vendor, c.classId);
        zel::NodeSummary s;
        ASSERT_TRUE(graph.getNodeSummary(0, s));
        EXPECT_EQ(s.isolated, 1);
        EXPECT_FALSE(s.failed) << s.error;
    }
    // Told once, and remembered as told.
    EXPECT_EQ(vst3host::takeCrashNotices(), std::vector<std::string>{"ZELFixtureCrashAfter"});
    EXPECT_TRUE(vst3host::takeCrashNotices().empty());
    std::string memory;
    ASSERT_TRUE(zel::readFile(zel::joinPath(*zel::envVar("APPDATA"), "ZELAnalyzer\\plugin_crashes.json"), memory));
    EXPECT_NE(memory.find("\"told\":true"), std::string::npos) << memory;
}

// A module that ended the process while it was loaded to list its classes is
// listed in a plug-in host from then on (under "After a crash"), where its
// crash fails only the listing; the user is told about it once.
TEST(Isolation, AModuleThatCrashedWhileListedIsListedApartFromThenOn) {
    testhost::installFixtures();
    const char* apartDir = std::getenv("ZEL_APART_FIXTURE_DIR");
    ASSERT_NE(apartDir, nullptr);
    const std::string crashing = testhost::windowsPath(std::string(apartDir) + "/ZELFixtureCrashLoad.vst3");
    std::vector<vst3host::ModuleClass> classes;
    std::string error;
    if (zel::envVar("ZEL_ISOLATION_LIST_CRASH_CHILD")) {
        vst3host::setModuleListing(vst3host::ModuleListing::Here);
        vst3host::listModuleClasses(crashing, classes, error);  // the module ends the process
        FAIL() << "the module did not crash";
    }
    EXPECT_EQ(runChild("AModuleThatCrashedWhileListedIsListedApartFromThenOn", "ZEL_ISOLATION_LIST_CRASH_CHILD"),
              0xC0000005u)
        << "the child should have ended with an access violation";

    zel::setIsolationDefault(zel::IsolationDefault::CrashedBefore);
    EXPECT_TRUE(vst3host::moduleCrashedBefore("ZELFixtureCrashLoad"));
    EXPECT_FALSE(vst3host::moduleCrashedBefore("ZELFixtureGain"));
    EXPECT_FALSE(vst3host::listModuleClasses(crashing, classes, error));
    EXPECT_EQ(error, "plug-in crashed: ZELFixtureCrashLoad");
    // A module that never crashed is still listed here.
    EXPECT_TRUE(vst3host::listModuleClasses(testhost::fixturePath("ZELFixtureHalfLevel"), classes, error)) << error;
    EXPECT_NE(GetModuleHandleA("ZELFixtureHalfLevel.vst3"), nullptr);

    const std::vector<std::string> notices = vst3host::takeCrashNotices();
    EXPECT_NE(std::find(notices.begin(), notices.end(), "ZELFixtureCrashLoad"), notices.end());
}

// A mixer channel's plug-in follows the same default as a graph node's: with
// "Always" it runs out of process; its crash fails only its channel, which
// then passes its input, with the crash text.
TEST(Isolation, AMixerChannelPlugInRunsOutOfProcessAndItsCrashFailsOnlyTheChannel) {
    testhost::installFixtures();
    zel::setEnvVar("ZEL_ISOLATION_BLOCK_WAIT_MS", "900");
    zel::setIsolationDefault(zel::IsolationDefault::Always);
    {
        zel::Mixer mixer;
        mixer.prepareMixer(kRate, kBlock);
        std::string error;
        const std::string path = testhost::fixturePath("ZELFixtureCrashes");
        ASSERT_TRUE(mixer.loadChannelPlugin(2, path, "", "", nullptr, error)) << error;
        const zel::InstanceRef instance = mixer.shareChannelInstance(2);
        ASSERT_TRUE(instance);
        EXPECT_NE(instance->isolated, nullptr);
        ASSERT_TRUE(vst3host::setParameter(*instance, kLevelId, 0.25));  // x0.5
        const std::vector<float> in = noise(kBlock, 20);
        std::vector<float> l(kBlock), r(kBlock);
        auto strip = [&] { return mixer.processChannelStrip(2, in.data(), in.data(), l.data(), r.data(), kBlock); };
        ASSERT_TRUE(strip());
        ASSERT_TRUE(strip());
        EXPECT_LT(maxDifference(l, in, 0.5f), 1e-6f);

        ASSERT_TRUE(vst3host::setParameter(*instance, kCrashId, 1.0));
        zel::ChannelSnapshot s;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            strip();
            mixer.serviceChannelRestart(2, [](vst3host::HostedInstance& in) { return vst3host::serviceRestart(in); });
            mixer.refreshSnapshotNow();
            if (mixer.channelSnapshot(2, s) && s.failed) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(s.failed);
        EXPECT_EQ(s.error, "plug-in crashed: ZELFixtureCrashes");
        ASSERT_TRUE(strip());
        EXPECT_LT(maxDifference(l, in, 1.0f), 1e-6f) << "the failed channel passes its input";
    }
    zel::setIsolationDefault(zel::IsolationDefault::CrashedBefore);
    zel::setEnvVar("ZEL_ISOLATION_BLOCK_WAIT_MS", nullptr);
}

}  // namespace
