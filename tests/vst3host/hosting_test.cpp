// Real fixture modules hosted end to end: every failure of the staged load
// with its exact text, the well-behaved plug-ins processing audio, parameters
// reaching the plug-in, state through the Base64 text, the module cache, and
// graph nodes that hold hosted plug-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/env.h"
#include "graph/node_graph.h"
#include "graph/render_graph.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "vst3/vst3.h"
#include "vst3host/component_handlers.h"
#include "vst3host/hosted_instance.h"
#include "vst3host/message_proxy.h"
#include "vst3host/param_changes.h"
#include "vst3host/plugin_module.h"

using testhost::fixturePath;
using testhost::delayClass;
using testhost::probeClass;

namespace {

// A result code as the load trace writes it: a signed decimal number.
std::string traced(vst3::tresult code) { return std::to_string(static_cast<long long>(code)); }

constexpr int kBlock = 512;

struct Signal {
    std::vector<float> left, right;
    explicit Signal(int frames, float scale = 1.0f) : left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames)) {
        for (int i = 0; i < frames; ++i) {
            left[static_cast<size_t>(i)] = scale * 0.5f * std::sin(0.01f * static_cast<float>(i));
            right[static_cast<size_t>(i)] = scale * 0.25f * std::cos(0.013f * static_cast<float>(i));
        }
    }
};

struct Loaded {
    std::unique_ptr<vst3host::HostedInstance> instance = std::make_unique<vst3host::HostedInstance>();
    std::string error;
    bool ok = false;
};

Loaded load(const std::string& name, const vst3host::ClassId& cid, int block = kBlock) {
    Loaded l;
    l.ok = vst3host::loadInstance(*l.instance, fixturePath(name), cid, 48000.0, block, l.error);
    return l;
}

void resetProbe(const std::string& name) {
    auto reset = reinterpret_cast<void (*)()>(testhost::fixtureExport(name, "ZELFixture_Reset"));
    ASSERT_NE(reset, nullptr);
    reset();
}

struct Point {
    unsigned id = 0;
    int offset = -1;
    double value = 0;
};

std::vector<Point> recorded(const std::string& name) {
    auto f = reinterpret_cast<int (*)(int, unsigned*, int*, double*)>(testhost::fixtureExport(name, "ZELFixture_Recorded"));
    std::vector<Point> points;
    if (f == nullptr) return points;
    const int n = f(-1, nullptr, nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
        Point p;
        f(i, &p.id, &p.offset, &p.value);
        points.push_back(p);
    }
    return points;
}

class Hosting : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testhost::installFixtures(); }
};

}  // namespace

TEST_F(Hosting, EachMisbehavingModuleFailsWithItsOwnText) {
    struct Case {
        const char* name;
        unsigned id;
        const char* error;
    };
    const Case cases[] = {
        {"ZELFixtureNoFactory", 0x20, "module has no GetPluginFactory export"},
        {"ZELFixtureNullFactory", 0x21, "GetPluginFactory returned null"},
        {"ZELFixtureInitDllFails", 0x22, "InitDll() refused"},
        {"ZELFixtureCreateFails", 0x23, "createInstance(IComponent) failed"},
        {"ZELFixtureInitializeFails", 0x24, "IComponent::initialize failed"},
        {"ZELFixtureNoProcessor", 0x25, "component does not implement IAudioProcessor"},
        {"ZELFixtureNo32Bit", 0x26, "processor does not support 32-bit float"},
        {"ZELFixtureSetupFails", 0x27, "setupProcessing failed"},
        {"ZELFixtureActivateFails", 0x28, "setActive(true) failed"},
        {"ZELFixtureProcessFails", 0x29, "probe process() failed"},
    };
    zel::NodeGraph graph;
    ASSERT_TRUE(graph.insertBuiltin(-1, zel::kGainNode));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load(c.name, probeClass(c.id));
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.error, c.error);
        EXPECT_EQ(l.instance->component, nullptr);
        EXPECT_EQ(l.instance->processor, nullptr);
        EXPECT_EQ(l.instance->controller, nullptr);
        // Whatever the module made was given back.
        const int live = testhost::liveObjects(c.name);
        if (live >= 0) {
            EXPECT_EQ(live, 0);
        }

        // In a graph: a failed node with the text; the rest keeps working.
        std::string error;
        EXPECT_FALSE(graph.insertPlugin(-1, fixturePath(c.name), c.name, "ZEL Fixtures", probeClass(c.id), &error));
        EXPECT_EQ(error, c.error);
    }
    graph.chainNodes();
    ASSERT_EQ(graph.nodeCount(), 11);
    zel::NodeSummary last;
    ASSERT_TRUE(graph.getNodeSummary(10, last));
    EXPECT_EQ(last.failed, 1);
    EXPECT_EQ(last.error, "probe process() failed");
    Signal in(kBlock), out(kBlock);
    ASSERT_TRUE(zel::renderGraph(graph, out.left.data(), out.right.data(), kBlock));
    for (int i = 0; i < kBlock; i += 37) EXPECT_FLOAT_EQ(out.left[static_cast<size_t>(i)], in.left[static_cast<size_t>(i)]);

    // The host is intact: a good plug-in still loads and runs.
    Loaded good = load("ZELFixtureProbe", probeClass(0x10));
    EXPECT_TRUE(good.ok) << good.error;
}

TEST_F(Hosting, MissingAndEmptyBundlesAreReported) {
    std::string error;
    const std::string folder = testhost::installFixtures();
    EXPECT_EQ(vst3host::loadModule(folder + "\\Nothing.vst3", error), nullptr);
    EXPECT_EQ(error.rfind("LoadLibrary failed (", 0), 0u) << error;
    EXPECT_NE(error.find("Nothing.vst3"), std::string::npos);
    std::filesystem::create_directories(folder + "\\Hollow.vst3\\Contents\\x86_64-win");
    EXPECT_EQ(vst3host::loadModule(folder + "\\Hollow.vst3", error), nullptr);
    EXPECT_EQ(error, "bundle has no loadable binary: " + folder + "\\Hollow.vst3");
    std::filesystem::create_directories(folder + "\\Shell.vst3");
    EXPECT_EQ(vst3host::loadModule(folder + "\\Shell.vst3", error), nullptr);
    EXPECT_EQ(error, "bundle has no Contents\\x86_64-win: " + folder + "\\Shell.vst3");
    // A module whose InitDll refused is tried afresh next time.
    const int before = testhost::initCount("ZELFixtureInitDllFails");
    EXPECT_EQ(vst3host::loadModule(fixturePath("ZELFixtureInitDllFails"), error), nullptr);
    EXPECT_EQ(testhost::initCount("ZELFixtureInitDllFails"), before + 1);
}

TEST_F(Hosting, OneModuleLoadsOnceWhateverTheCaseOfItsPath) {
    std::string error;
    const std::string path = fixturePath("ZELFixtureGain");
    vst3host::HostedModule* first = vst3host::loadModule(path, error);
    ASSERT_NE(first, nullptr) << error;
    std::string shouting = path;
    for (char& c : shouting)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(vst3host::loadModule(shouting, error), first);
    EXPECT_EQ(testhost::initCount("ZELFixtureGain"), 1);
    EXPECT_NE(first->factory2, nullptr);
    EXPECT_NE(first->factory3, nullptr);

    std::vector<vst3host::ModuleClass> classes;
    ASSERT_TRUE(vst3host::listModuleClasses(shouting, classes, error));
    ASSERT_EQ(classes.size(), 1u);  // the controller class is not hostable
    EXPECT_EQ(classes[0].classId, testhost::gainClass());
    EXPECT_EQ(classes[0].name, "ZELFixtureGain");
    EXPECT_EQ(classes[0].vendor, "ZEL Fixtures");
    EXPECT_EQ(classes[0].subCategories, "Fx");
    EXPECT_EQ(classes[0].version, "1.0.0");
    EXPECT_FALSE(classes[0].isInstrument);
}

TEST_F(Hosting, GainPluginProcessesAndUnloadsCleanly) {
    Loaded l = load("ZELFixtureGain", testhost::gainClass());
    ASSERT_TRUE(l.ok) << l.error;
    vst3host::HostedInstance& in = *l.instance;
    EXPECT_NE(in.controller, nullptr);
    EXPECT_NE(in.loadTrace.find("module ok; qiController=" + traced(vst3::kNoInterface) +
                                "; getControllerClassId=0(cid); factoryController=0; "
                                "ctrlQI=0; controller=1; cp=11; connect=0/0; pcAfterConnect=1; setComponentState=0; "
                                "samePtr=0; sameVtable=0; pc=1; setProcessing=0; "),
              std::string::npos)
        << in.loadTrace;
    EXPECT_GE(in.proxyToComponent->messagesSeen() + in.proxyToController->messagesSeen(), 2);  // hello and answer
    EXPECT_EQ(vst3host::parameterCount(in), 1);

    ASSERT_TRUE(vst3host::setParameter(in, 0, 0.25));  // factor 0.5 from sample 0 of the next block
    Signal src(1300), buf(1300);  // longer than the block size: three sub-blocks
    ASSERT_TRUE(vst3host::processInstance(in, buf.left.data(), buf.right.data(), 1300));
    for (size_t i = 0; i < 1300; i += 7) {
        ASSERT_FLOAT_EQ(buf.left[i], 0.5f * src.left[i]) << i;
        ASSERT_FLOAT_EQ(buf.right[i], 0.5f * src.right[i]) << i;
    }
    EXPECT_FALSE(vst3host::processInstance(in, buf.left.data(), buf.right.data(), 0));

    l.instance.reset();
    EXPECT_EQ(testhost::liveObjects("ZELFixtureGain"), 0);
}

TEST_F(Hosting, ParametersByValueTextAndSearch) {
    Loaded l = load("ZELFixtureGain", testhost::gainClass());
    ASSERT_TRUE(l.ok) << l.error;
    vst3host::HostedInstance& in = *l.instance;
    ASSERT_TRUE(vst3host::setParameterFromText(in, 0, "-6.0206 dB"));
    EXPECT_NEAR(in.pending[0].value, 0.25, 1e-6);
    EXPECT_EQ(vst3host::currentParameterText(in, 0), "-6.02 dB");
    EXPECT_EQ(vst3host::parameterText(in, 0, 0.5), "0.00 dB");
    EXPECT_FALSE(vst3host::setParameterFromText(in, 0, ""));
    EXPECT_FALSE(vst3host::setParameterFromText(in, 0, "loud"));
    EXPECT_FALSE(vst3host::setParameter(in, 42, 0.5));  // unknown to the controller
    EXPECT_EQ(in.pendingCount, 1);
    Signal src(kBlock), buf(kBlock);
    ASSERT_TRUE(vst3host::processInstance(in, buf.left.data(), buf.right.data(), kBlock));
    EXPECT_NEAR(buf.left[100], 0.5f * src.left[100], 1e-6);
    EXPECT_EQ(in.pendingCount, 0);

    vst3host::ParameterDescription d;
    ASSERT_TRUE(vst3host::describeParameter(in, 0, d));
    EXPECT_EQ(d.title, "Gain");
    EXPECT_EQ(d.units, "dB");
    EXPECT_EQ(d.defaultValue, 0.5);
    EXPECT_NEAR(d.currentValue, 0.25, 1e-6);
    EXPECT_FALSE(vst3host::describeParameter(in, 1, d));

    Loaded probe = load("ZELFixtureProbe", probeClass(0x10));
    ASSERT_TRUE(probe.ok) << probe.error;
    std::uint32_t id = 0;
    std::int32_t index = -1;
    ASSERT_TRUE(vst3host::findParameter(*probe.instance, "AMOUNT", id, index));
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(vst3host::findParameter(*probe.instance, "l", id, index));  // first title containing it
    EXPECT_EQ(id, 7u);
    EXPECT_FALSE(vst3host::findParameter(*probe.instance, "", id, index));
    EXPECT_FALSE(vst3host::findParameter(*probe.instance, "tempo", id, index));
    EXPECT_EQ(vst3host::parameterText(*probe.instance, 7, 0.25), "0.500");
}

TEST_F(Hosting, PendingChangesReachTheNextBlockAtOffsetZeroAtMost256) {
    Loaded l = load("ZELFixtureProbe", probeClass(0x10));
    ASSERT_TRUE(l.ok) << l.error;
    vst3host::HostedInstance& in = *l.instance;
    resetProbe("ZELFixtureProbe");
    for (int i = 0; i < 300; ++i) vst3host::queueParameterChange(in, 1000u + static_cast<unsigned>(i), i / 1000.0);
    Signal buf(kBlock);
    ASSERT_TRUE(vst3host::processInstance(in, buf.left.data(), buf.right.data(), kBlock));
    std::vector<Point> points = recorded("ZELFixtureProbe");
    ASSERT_EQ(points.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(points[static_cast<size_t>(i)].id, 1000u + static_cast<unsigned>(i));
        EXPECT_EQ(points[static_cast<size_t>(i)].offset, 0);
        EXPECT_DOUBLE_EQ(points[static_cast<size_t>(i)].value, i / 1000.0);
    }

    // The controller's own edits take the same path through the handler.
    for (int i = 0; i < 257; ++i) in.handler->performEdit(7, 0.125);
    EXPECT_EQ(in.pendingCount, 256);
    ASSERT_TRUE(vst3host::setParameter(in, 9, 0.5));  // dropped: the list is full
    ASSERT_TRUE(vst3host::processInstance(in, buf.left.data(), buf.right.data(), kBlock));
    points = recorded("ZELFixtureProbe");
    ASSERT_EQ(points.size(), 256u);  // one queue for parameter 7 with 256 points
    EXPECT_EQ(points.back().id, 7u);
    // Nothing pending: the next block gets no changes.
    const int calls = reinterpret_cast<int (*)()>(testhost::fixtureExport("ZELFixtureProbe", "ZELFixture_ProcessCalls"))();
    ASSERT_TRUE(vst3host::processInstance(in, buf.left.data(), buf.right.data(), kBlock));
    EXPECT_EQ(reinterpret_cast<int (*)()>(testhost::fixtureExport("ZELFixtureProbe", "ZELFixture_ProcessCalls"))(), calls + 1);
    EXPECT_EQ(in.changes->getParameterCount(), 0);
}

TEST_F(Hosting, StateSurvivesSaveAndRestoreThroughBase64) {
    Signal src(kBlock), buf(kBlock);
    std::string text;
    {
        Loaded l = load("ZELFixtureGain", testhost::gainClass());
        ASSERT_TRUE(l.ok) << l.error;
        ASSERT_TRUE(vst3host::setParameter(*l.instance, 0, 0.75));
        ASSERT_TRUE(vst3host::processInstance(*l.instance, buf.left.data(), buf.right.data(), kBlock));
        ASSERT_TRUE(vst3host::saveInstanceState(*l.instance, text));
    }
    const std::vector<unsigned char> bytes = zel::base64Decode(text);
    ASSERT_EQ(bytes.size(), 4u + 12u + 4u + 12u);  // two tagged values with their lengths
    EXPECT_EQ(bytes[0], 12);
    EXPECT_EQ(bytes[4], 'Z');

    Loaded fresh = load("ZELFixtureGain", testhost::gainClass());
    ASSERT_TRUE(fresh.ok) << fresh.error;
    ASSERT_TRUE(vst3host::restoreInstanceState(*fresh.instance, text));
    EXPECT_EQ(vst3host::currentParameterText(*fresh.instance, 0), vst3host::parameterText(*fresh.instance, 0, 0.75));
    buf = Signal(kBlock);
    ASSERT_TRUE(vst3host::processInstance(*fresh.instance, buf.left.data(), buf.right.data(), kBlock));
    EXPECT_FLOAT_EQ(buf.left[10], 1.5f * src.left[10]);

    // A controller length beyond the bytes present restores the component only.
    const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + 4 + 12 + 4 + 5);
    ASSERT_TRUE(vst3host::setParameter(*fresh.instance, 0, 0.1));
    EXPECT_TRUE(vst3host::restoreInstanceState(*fresh.instance, zel::base64Encode(cut.data(), cut.size())));
    EXPECT_EQ(vst3host::currentParameterText(*fresh.instance, 0), vst3host::parameterText(*fresh.instance, 0, 0.75));
    // Too short for the component part, or for the lengths at all.
    EXPECT_FALSE(vst3host::restoreInstanceState(*fresh.instance, zel::base64Encode(bytes.data(), 10)));
    EXPECT_FALSE(vst3host::restoreInstanceState(*fresh.instance, "AAAA"));
    vst3host::HostedInstance empty;
    EXPECT_FALSE(vst3host::restoreInstanceState(empty, text));
    EXPECT_FALSE(vst3host::saveInstanceState(empty, text));
}

TEST_F(Hosting, ControllerFoundOnlyByScanningTheClasses) {
    Loaded l = load("ZELFixtureScanCtrl", probeClass(0x11));
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_NE(l.instance->controller, nullptr);
    EXPECT_NE(l.instance->loadTrace.find("getControllerClassId=1(zero); classScanController=1; ctrlQI=0; controller=1; "),
              std::string::npos)
        << l.instance->loadTrace;
    EXPECT_EQ(vst3host::parameterCount(*l.instance), 2);
}

TEST_F(Hosting, ComponentThatIsItsOwnController) {
    Loaded l = load("ZELFixtureSelfCtrl", probeClass(0x12));
    ASSERT_TRUE(l.ok) << l.error;
    vst3host::HostedInstance& in = *l.instance;
    ASSERT_NE(in.controller, nullptr);
    EXPECT_NE(in.loadTrace.find("qiController=0; ctrlQI=0; controller=1; controllerInit=1; cp=11; "), std::string::npos)
        << in.loadTrace;
    EXPECT_EQ(in.loadTrace.find("getControllerClassId"), std::string::npos);
    EXPECT_TRUE(vst3host::setParameter(in, 7, 0.25));
    Signal src(kBlock), buf(kBlock);
    ASSERT_TRUE(vst3host::processInstance(in, buf.left.data(), buf.right.data(), kBlock));
    EXPECT_FLOAT_EQ(buf.right[3], 0.5f * src.right[3]);
    l.instance.reset();
    EXPECT_EQ(testhost::liveObjects("ZELFixtureSelfCtrl"), 0);
}

TEST_F(Hosting, MonoInputIsProcessedOnTheLeftAndCopiedRight) {
    Loaded l = load("ZELFixtureMono", probeClass(0x13));
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_TRUE(l.instance->mainInputMono);
    ASSERT_TRUE(vst3host::setParameter(*l.instance, 7, 0.25));
    Signal src(kBlock), buf(kBlock);
    ASSERT_TRUE(vst3host::processInstance(*l.instance, buf.left.data(), buf.right.data(), kBlock));
    for (size_t i = 0; i < kBlock; i += 11) {
        EXPECT_FLOAT_EQ(buf.left[i], 0.5f * src.left[i]);
        EXPECT_FLOAT_EQ(buf.right[i], buf.left[i]);
    }
}

TEST_F(Hosting, LatencyAndAnUnimplementedSetProcessingAreReported) {
    Loaded l = load("ZELFixtureLatency", probeClass(0x14));
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(l.instance->latency, 64);
    EXPECT_EQ(l.instance->controller, nullptr);
    EXPECT_NE(l.instance->loadTrace.find("controller=0; setProcessing=" + traced(vst3::kNotImplemented) + "; "),
              std::string::npos)
        << l.instance->loadTrace;
    EXPECT_EQ(vst3host::parameterCount(*l.instance), 0);
    EXPECT_FALSE(vst3host::setParameter(*l.instance, 7, 0.5));
    EXPECT_EQ(vst3host::parameterText(*l.instance, 7, 0.5), "");
    EXPECT_EQ(vst3host::createEditorView(*l.instance), nullptr);
    EXPECT_NE(l.instance->loadTrace.find("editor:noController; "), std::string::npos);
}

TEST_F(Hosting, MoreThanEightBusesAreNeverAnnouncedBeyondTheArrays) {
    Loaded l = load("ZELFixtureManyBuses", probeClass(0x15));
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(l.instance->inputBuses, 10);
    EXPECT_EQ(l.instance->outputBuses, 10);
    Signal src(kBlock), buf(kBlock);
    ASSERT_TRUE(vst3host::processInstance(*l.instance, buf.left.data(), buf.right.data(), kBlock));
    int ins = 0, outs = 0;
    reinterpret_cast<void (*)(int*, int*)>(testhost::fixtureExport("ZELFixtureManyBuses", "ZELFixture_BusesSeen"))(&ins, &outs);
    EXPECT_EQ(ins, 8);
    EXPECT_EQ(outs, 8);
    EXPECT_FLOAT_EQ(buf.left[5], src.left[5]);
}

TEST_F(Hosting, EditorViewOfAControllerWithoutOne) {
    Loaded l = load("ZELFixtureGain", testhost::gainClass());
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(vst3host::createEditorView(*l.instance), nullptr);
    EXPECT_NE(l.instance->loadTrace.find("pcAtView=1; createView(editor)=null; createView(null)=null; qiAsView=" +
                                         traced(vst3::kNoInterface) + "; "),
              std::string::npos)
        << l.instance->loadTrace;
}

TEST_F(Hosting, GraphNodesHoldHostedPlugins) {
    zel::NodeGraph graph;
    std::string error;
    ASSERT_TRUE(graph.insertPlugin(-1, fixturePath("ZELFixtureGain"), "Gain", "ZEL Fixtures", testhost::gainClass(), &error))
        << error;
    ASSERT_TRUE(graph.insertPlugin(-1, fixturePath("ZELFixtureSideSum"), "SideSum", "ZEL Fixtures",
                                   testhost::sideSumClass(), &error))
        << error;
    graph.chainNodes();
    ASSERT_NE(graph.getInstance(0), nullptr);
    ASSERT_TRUE(graph.setParam(0, 0, 0.25));
    graph.setSideChain(1, zel::kAudioInput);
    // Gain halves the input; the side-chain adds the untouched input to it.
    Signal src(kBlock), buf(kBlock);
    ASSERT_TRUE(zel::renderGraph(graph, buf.left.data(), buf.right.data(), kBlock));
    for (size_t i = 0; i < kBlock; i += 13) {
        EXPECT_NEAR(buf.left[i], 1.5f * src.left[i], 1e-6);
        EXPECT_NEAR(buf.right[i], 1.5f * src.right[i], 1e-6);
    }
    // Side-chain from the gain node: half plus half.
    graph.setSideChain(1, 0);
    buf = Signal(kBlock);
    ASSERT_TRUE(zel::renderGraph(graph, buf.left.data(), buf.right.data(), kBlock));
    EXPECT_NEAR(buf.left[77], src.left[77], 1e-6);

    graph.removeNode(0);
    EXPECT_EQ(testhost::liveObjects("ZELFixtureGain"), 0);
    graph.clearGraph();
    EXPECT_EQ(testhost::liveObjects("ZELFixtureSideSum"), 0);
    EXPECT_EQ(graph.nodeCount(), 0);
}

TEST_F(Hosting, GraphCountsBlocksWhosePluginFailed) {
    zel::NodeGraph graph;
    std::string error;
    ASSERT_TRUE(graph.insertPlugin(-1, fixturePath("ZELFixtureFailsEvery3"), "F", "Z", probeClass(0x16), &error)) << error;
    graph.chainNodes();
    resetProbe("ZELFixtureFailsEvery3");
    Signal buf(kBlock);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(zel::renderGraph(graph, buf.left.data(), buf.right.data(), kBlock));
    zel::NodeSummary s;
    ASSERT_TRUE(graph.getNodeSummary(0, s));
    EXPECT_EQ(s.failureCount, 2);  // calls 3 and 6
    EXPECT_EQ(s.failed, 0);       // the plug-in stays loaded
}

TEST_F(Hosting, ReloadingAfterAFormatChange) {
    zel::NodeGraph graph;
    std::string error;
    ASSERT_TRUE(graph.insertPlugin(-1, fixturePath("ZELFixtureLatency"), "L", "Z", probeClass(0x14), &error)) << error;
    const vst3host::HostedInstance* before = graph.getInstance(0);
    ASSERT_TRUE(graph.setProcessFormat(44100.0, 256));
    ASSERT_TRUE(graph.reloadPlugins());
    const vst3host::HostedInstance* after = graph.getInstance(0);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->maxBlock, 256);
    EXPECT_EQ(after->sampleRate, 44100.0);
    EXPECT_FALSE(graph.reloadPlugins());
}

TEST_F(Hosting, InitNullGivesTheComponentNoHostContext) {
    // The gain fixture's component answers the controller's greeting through
    // messages it makes with the host context; without one it cannot answer.
    zel::setEnvVar("ZEL_INIT_NULL", "1");
    Loaded bare = load("ZELFixtureGain", testhost::gainClass());
    zel::setEnvVar("ZEL_INIT_NULL", nullptr);
    ASSERT_TRUE(bare.ok) << bare.error;
    EXPECT_EQ(bare.instance->proxyToComponent->messagesSeen(), 1);   // the greeting
    EXPECT_EQ(bare.instance->proxyToController->messagesSeen(), 0);  // no answer
    Loaded normal = load("ZELFixtureGain", testhost::gainClass());
    ASSERT_TRUE(normal.ok) << normal.error;
    EXPECT_EQ(normal.instance->proxyToController->messagesSeen(), 1);
}

TEST_F(Hosting, TailAndLatencyAreReadAtLoad) {
    struct Case {
        const char* fixture;
        unsigned id;
        std::int32_t latency;
        std::uint32_t tail;
    };
    for (const Case c : {Case{"ZELFixtureDelay", 0x20, 100, 0}, Case{"ZELFixtureEcho", 0x21, 0, 4800}}) {
        SCOPED_TRACE(c.fixture);
        Loaded l = load(c.fixture, delayClass(c.id));
        ASSERT_TRUE(l.ok) << l.error;
        EXPECT_EQ(l.instance->latency, c.latency);
        EXPECT_EQ(l.instance->tail, c.tail);
    }
}

// A plug-in that asks for a restart from inside process (the latency-shift
// fixture does after 20 calls) only has the request noted there; the host's
// service reactivates it and reads the new latency.
TEST_F(Hosting, RestartRequestsAreNotedAndServicedLater) {
    Loaded l = load("ZELFixtureLatencyShift", delayClass(0x22));
    ASSERT_TRUE(l.ok) << l.error;
    vst3host::HostedInstance& in = *l.instance;
    EXPECT_EQ(in.latency, 100);
    EXPECT_EQ(vst3host::serviceRestart(in), 0);  // nothing asked yet
    Signal buf(kBlock);
    for (int call = 0; call < 20; ++call)
        ASSERT_TRUE(vst3host::processInstance(in, buf.left.data(), buf.right.data(), kBlock));
    EXPECT_EQ(in.restartRequests.load(), vst3::kLatencyChanged);
    EXPECT_EQ(in.latency, 100);  // valid only once reactivated
    EXPECT_EQ(vst3host::serviceRestart(in), vst3::kLatencyChanged);
    EXPECT_EQ(in.latency, 300);
    EXPECT_EQ(in.restartRequests.load(), 0);
    EXPECT_TRUE(in.active && in.processing);
    ASSERT_TRUE(vst3host::processInstance(in, buf.left.data(), buf.right.data(), kBlock));

    // A reload request loads the class again and hands it back its state;
    // parameter changes are only passed on for the caller to re-read.
    Loaded g = load("ZELFixtureGain", testhost::gainClass());
    ASSERT_TRUE(g.ok) << g.error;
    ASSERT_TRUE(vst3host::setParameter(*g.instance, 0, 0.75));
    Signal gainBuf(kBlock);
    ASSERT_TRUE(vst3host::processInstance(*g.instance, gainBuf.left.data(), gainBuf.right.data(), kBlock));
    g.instance->loadTrace += "before the reload; ";  // a new load starts a new trace
    g.instance->handler->restartComponent(vst3::kReloadComponent | vst3::kParamTitlesChanged);
    EXPECT_EQ(vst3host::serviceRestart(*g.instance), vst3::kReloadComponent | vst3::kParamTitlesChanged);
    EXPECT_EQ(g.instance->loadTrace.find("before the reload"), std::string::npos);
    EXPECT_NE(g.instance->loadTrace.find("module ok; "), std::string::npos);
    EXPECT_EQ(vst3host::currentParameterText(*g.instance, 0), vst3host::parameterText(*g.instance, 0, 0.75));
    Signal src(kBlock);
    gainBuf = Signal(kBlock);
    ASSERT_TRUE(vst3host::processInstance(*g.instance, gainBuf.left.data(), gainBuf.right.data(), kBlock));
    EXPECT_FLOAT_EQ(gainBuf.left[10], 1.5f * src.left[10]);
}
