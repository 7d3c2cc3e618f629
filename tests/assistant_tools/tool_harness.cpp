/*
 * Provides the harness used by the tool tests. It holds one lazily created primary context at 48
 * kHz with 256-frame blocks, and extra contexts in the same format that are released with their
 * owner. reset empties the graph, rack and mixer and then saves the rack file, so ModulesTest
 * starts and ends each test from that empty state. call dispatches a tool by name and parses its
 * reply, and loadChannelsHere swaps in a loader that runs on the caller's thread. renderLevels and
 * worldState probe the results: one measures a rendered level, the other records everything that a
 * failed call must leave unchanged.
 */
#include "tests/assistant_tools/tool_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "graph/render_graph.h"
#include "mixer/rack_file.h"

namespace tooltest {

zel::InstanceContext& primary() {
    // The static local's initialiser runs once, and the context is never released, so it persists
    // across every test in the process.
    static zel::InstanceContext* context = [] {
        zel::InstanceContext* c = zel::createContext();
        c->graph.setProcessFormat(48000.0, 256);
        c->graph.reloadPlugins();
        return c;
    }();
    return *context;
}

void reset(zel::InstanceContext& context) {
    context.graph.clearGraph();
    {
        std::lock_guard<std::recursive_mutex> document(context.documentLock);
        context.rack.clearSlots();
        // Leaves exactly one edge, RackEdge{-1, -2}, as the edge list of the emptied rack.
        context.rack.edges.assign(1, zel::RackEdge{-1, -2});
        context.rack.resetChannels();
    }
    if (context.mixer != nullptr) context.mixer->resetMixer();
    // Saving after the reset makes the rack file match the empty rack. worldState reads that file
    // back.
    zel::saveOwnedRack(context);
}

zel::InstanceContext* MoreContexts::add() {
    // Uses the same format and plug-in reload as primary(), so renders from every context are
    // comparable.
    list.push_back(zel::createContext());
    list.back()->graph.setProcessFormat(48000.0, 256);
    list.back()->graph.reloadPlugins();
    return list.back();
}

MoreContexts::~MoreContexts() {
    for (zel::InstanceContext* c : list) zel::releaseContext(c);
}

std::string callText(zel::InstanceContext* owner, const std::string& name, const std::string& arguments) {
    // A fresh ToolContext is built for each call, so no ToolContext state carries over between
    // calls. The call id is always "call_1".
    zel::ToolContext context;
    return zel::dispatchTool(zel::ToolCall{"call_1", name, arguments}, context, owner);
}

zel::JsonValue call(zel::InstanceContext* owner, const std::string& name, const std::string& arguments) {
    const std::string text = callText(owner, name, arguments);
    std::string error;
    zel::JsonValue value = zel::parseJson(text, &error);
    // EXPECT rather than ASSERT: a reply that is not a JSON object records a failure, but the
    // parsed value is still returned and the test goes on.
    EXPECT_TRUE(error.empty() && value.isObject()) << name << " " << arguments << " -> " << text;
    return value;
}

std::string errorOf(const zel::JsonValue& result) { return zel::stringMember(result, "error", ""); }

namespace {

// On success the caller owns the new instance. On failure it is deleted, loadInstance's error text
// is kept and nullptr is returned.
vst3host::HostedInstance* loadHere(const std::string& path, const vst3host::ClassId& id, double rate,
                                   std::int32_t block, std::string& error) {
    auto* instance = new vst3host::HostedInstance();
    if (!vst3host::loadInstance(*instance, path, id, rate, block, error)) {
        delete instance;
        return nullptr;
    }
    return instance;
}

}  // namespace

void loadChannelsHere() { zel::setChannelLoader(&loadHere); }

void ModulesTest::SetUp() {
    installTestModules();
    reset(ctx);
}

void ModulesTest::TearDown() { reset(ctx); }

// NAN as the fallback makes a missing or non-numeric member fail any equality check.
double number(const zel::JsonValue& object, const char* key) { return zel::numberMember(object, key, NAN); }

Levels renderLevels(zel::NodeGraph& graph) {
    constexpr int kFrames = 256;
    std::vector<float> left(kFrames, 0.25f), right(kFrames, 0.25f);
    EXPECT_TRUE(zel::renderGraph(graph, left.data(), right.data(), kFrames));
    // Gives the level relative to the 0.25 input, measured on the last frame only. An output of
    // 0.125 gives 20·log10(0.5) ≈ -6.02 dB, and fabs makes an inverted sample read the same level.
    auto db = [](float v) { return 20.0 * std::log10(std::fabs(v) / 0.25); };
    return {db(left[kFrames - 1]), db(right[kFrames - 1])};
}

std::string worldState(zel::InstanceContext& context) {
    std::ostringstream out;
    for (std::int32_t i = 0; i < context.graph.nodeCount(); ++i) {
        zel::NodeSummary s;
        // The parameters of a node are listed even when its summary cannot be read.
        if (context.graph.getNodeSummary(i, s))
            out << "node " << i << " " << s.name << " bypass=" << int(s.bypass) << "\n";
        std::vector<zel::ParamListEntry> params;
        context.graph.listParams(i, params);
        for (const zel::ParamListEntry& p : params) out << "  param " << p.description.id << "=" << p.description.currentValue << "\n";
    }
    for (const zel::Cable& c : context.graph.getCables()) out << "cable " << c.from << "->" << c.to << "\n";
    if (context.mixer != nullptr) {
        // Refreshes the snapshot before reading it, so the channel lines show the mixer's current
        // state.
        context.mixer->refreshSnapshotNow();
        for (int k = 0; k < zel::kMixerChannels; ++k) {
            zel::ChannelSnapshot s;
            context.mixer->channelSnapshot(k, s);
            // Mute, solo and bypass are written with no separators between them.
            out << "ch " << k << " " << s.label << " " << s.gainDb << " " << s.pan << " " << s.mute << s.solo
                << s.bypass << " " << s.name << "\n";
        }
    }
    {
        // The rack is serialised and its file read under the document lock, so neither can change
        // in between. The file is read in binary so its bytes are kept as they are.
        std::lock_guard<std::recursive_mutex> document(context.documentLock);
        out << "rack " << zel::writeRack(context.rack) << "\n";
        std::ifstream file(context.rack.filePath, std::ios::binary);
        out << "file " << std::string(std::istreambuf_iterator<char>(file), {}) << "\n";
    }
    return out.str();
}

}  // namespace tooltest
