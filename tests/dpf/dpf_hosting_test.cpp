// The test plug-ins built with the DISTRHO Plugin Framework (fixtures/dpf),
// hosted by their bundle paths: in the graph, each renders exactly what the
// same plug-in gives when zelhost drives it directly in a process of its own;
// their buses are what they declare; a saved state survives a trip through a
// second process; parameters read and take text through the assistant's tools;
// the latency they report is read back; the analyzer module hosts each.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "graph/node_graph.h"
#include "graph/render_graph.h"
#include "mixer/edit_history.h"
#include "mixer/instance_context.h"
#include "tests/assistant_tools/tool_harness.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "tests/zelhost/run_host.h"
#include "tools/wav/wav_file.h"
#include "vst3/component.h"
#include "vst3host/plugin_module.h"
#include "vst3host/plugin_text.h"

namespace {

constexpr int kBlock = 200;  // not a divisor of the signal's length
constexpr int kFrames = 4800;
constexpr double kRate = 48000.0;

std::string bundle(const std::string& name) {
    return testhost::windowsPath(testhost::env("ZEL_DPF_FIXTURE_DIR") + "/" + name + ".vst3");
}

vst3host::ModuleClass moduleClass(const std::string& name) {
    std::vector<vst3host::ModuleClass> classes;
    std::string error;
    EXPECT_TRUE(vst3host::listModuleClasses(bundle(name), classes, error)) << name << ": " << error;
    return classes.empty() ? vst3host::ModuleClass{} : classes.front();
}

// Stereo noise, the same for every run.
zel::WavData noise() {
    std::mt19937 rng(7u);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    zel::WavData w;
    w.sampleRate = static_cast<int>(kRate);
    w.channels = 2;
    w.samples.assign(2, std::vector<float>(kFrames));
    for (auto& c : w.samples)
        for (auto& s : c) s = dist(rng);
    return w;
}

// The plug-in as the only node of a graph: input -> plug-in -> output.
struct OneNodeGraph {
    zel::NodeGraph graph;
    explicit OneNodeGraph(const std::string& name) {
        graph.setProcessFormat(kRate, kBlock);
        graph.reloadPlugins();
        const vst3host::ModuleClass c = moduleClass(name);
        std::string error;
        EXPECT_TRUE(graph.insertPlugin(-1, bundle(name), c.name, c.vendor, c.classId, &error)) << name << ": " << error;
        graph.chainNodes();
    }
    vst3host::HostedInstance& instance() { return *graph.getInstance(0); }

    // The signal rendered in blocks of kBlock, as the analyzer's processor does.
    zel::WavData render(const zel::WavData& in) {
        zel::WavData out = in;
        for (size_t pos = 0; pos < in.samples[0].size(); pos += kBlock) {
            const int n = static_cast<int>(std::min<size_t>(kBlock, in.samples[0].size() - pos));
            EXPECT_TRUE(zel::renderGraph(graph, out.samples[0].data() + pos, out.samples[1].data() + pos, n));
        }
        zel::NodeSummary summary;
        EXPECT_TRUE(graph.getNodeSummary(0, summary));
        EXPECT_EQ(summary.failureCount, 0);
        return out;
    }
};

std::string readableWav(const std::string& path, zel::WavData& wav) {
    std::string error;
    return zel::readWav(path, wav, error) ? "" : error;
}

// The plug-in driven directly by zelhost in a process of its own. The graph's
// load ends with one silent probe block of kBlock frames, so zelhost gets one
// silent block first and its output drops it.
zel::WavData runDirect(const std::string& name, const zel::WavData& in, const std::vector<std::string>& options,
                       std::string* summary = nullptr) {
    zel::WavData preceded = in;
    for (auto& c : preceded.samples) c.insert(c.begin(), kBlock, 0.0f);
    const std::string inPath = name + "_direct_in.wav", outPath = name + "_direct_out.wav";
    std::string error;
    EXPECT_TRUE(zel::writeWav(inPath, preceded, error)) << error;
    std::vector<std::string> args{"process", bundle(name), "--in", inPath, "--out", outPath, "--block", std::to_string(kBlock)};
    args.insert(args.end(), options.begin(), options.end());
    const testhost::RunResult r = testhost::runHost(args);
    EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
    if (summary != nullptr) *summary = r.out;
    zel::WavData out;
    EXPECT_EQ(readableWav(outPath, out), "");
    for (auto& c : out.samples) c.erase(c.begin(), c.begin() + std::min<size_t>(kBlock, c.size()));
    return out;
}

zel::JsonValue parsed(const std::string& text) {
    std::string error;
    zel::JsonValue v = zel::parseJson(text, &error);
    EXPECT_TRUE(error.empty()) << error << " in: " << text;
    return v;
}

// Saved-state text (Base64 of the two lengths and parts) and zelhost's state
// file (the two parts in Base64 members) hold the same bytes.
struct StateParts {
    std::string component, controller;
};
StateParts splitState(const std::string& text) {
    const std::vector<unsigned char> bytes = zel::base64Decode(text);
    auto length = [&](size_t at) {
        std::uint32_t n = 0;
        if (at + 4 <= bytes.size()) std::memcpy(&n, bytes.data() + at, 4);
        return static_cast<size_t>(n);
    };
    StateParts parts;
    const size_t first = length(0);
    if (4 + first > bytes.size()) return parts;
    parts.component.assign(bytes.begin() + 4, bytes.begin() + 4 + static_cast<long>(first));
    const size_t second = std::min(length(4 + first), bytes.size() - std::min(bytes.size(), 8 + first));
    parts.controller.assign(bytes.begin() + 8 + static_cast<long>(first),
                            bytes.begin() + 8 + static_cast<long>(first + second));
    return parts;
}
std::string joinState(const StateParts& parts) {
    std::string bytes;
    for (const std::string* part : {&parts.component, &parts.controller}) {
        const std::uint32_t n = static_cast<std::uint32_t>(part->size());
        bytes.append(reinterpret_cast<const char*>(&n), 4).append(*part);
    }
    return zel::base64Encode(bytes.data(), bytes.size());
}

// The value the framework stores for `key` in a state ("key\0value\0").
std::string stateValue(const std::string& component, const std::string& key) {
    const std::string marker = key + std::string(1, '\0');
    const size_t at = component.find(marker);
    if (at == std::string::npos) return "<no " + key + ">";
    return std::string(component.c_str() + at + marker.size());
}

class DpfHosting : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(testhost::env("ZELHOST_EXE").empty()); }
};

// Graph output against zelhost's, per plug-in and setting. Bit for bit: the
// same plug-in code runs on the same samples in the same blocks.
TEST_F(DpfHosting, GraphOutputEqualsTheSamePlugInDrivenDirectly) {
    struct Case {
        const char* label;
        const char* plugin;
        std::vector<std::pair<std::uint32_t, double>> params;  // set before the first block
        bool sideChainFromInput = false;
        bool monoFile = false;  // zelhost gets the left channel alone
    };
    const Case cases[] = {
        {"stereo at its defaults", "DpfStereo", {}},
        {"stereo at -6 dB and a low cutoff", "DpfStereo", {{0, 0.375}, {1, 0.05}}},
        {"mono", "DpfMono", {{0, 0.8}}, false, true},
        {"three output buses (the first)", "DpfThreeOut", {}},
        {"side-chain fed from the input", "DpfSideChain", {}, true},
        {"latency at its default", "DpfLatency", {}},
        {"latency at 480", "DpfLatency", {{1, 0.01}}},
        {"instrument without notes", "DpfSynth", {}},
    };
    const zel::WavData in = noise();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OneNodeGraph one(c.plugin);
        std::vector<std::string> options;
        for (const auto& [id, value] : c.params) {
            ASSERT_TRUE(one.graph.setParam(0, id, value));
            options.insert(options.end(), {"--param", std::to_string(id) + "=" + std::to_string(value)});
        }
        zel::WavData direct;
        zel::WavData fed = in;
        if (c.monoFile) {
            fed.channels = 1;
            fed.samples.resize(1);
        }
        if (c.sideChainFromInput) {
            one.graph.setSideChain(0, -1);
            std::string error;
            ASSERT_TRUE(zel::writeWav("side.wav", in, error)) << error;
            options.insert(options.end(), {"--side", "side.wav"});
        }
        direct = runDirect(c.plugin, fed, options);
        const zel::WavData graphed = one.render(in);
        ASSERT_EQ(direct.samples.size(), c.monoFile ? 1u : 2u);
        for (size_t ch = 0; ch < 2; ++ch) {
            const std::vector<float>& expected = direct.samples[c.monoFile ? 0 : ch];
            ASSERT_EQ(expected.size(), graphed.samples[ch].size());
            size_t differing = 0;
            for (size_t i = 0; i < expected.size(); ++i) differing += expected[i] != graphed.samples[ch][i];
            EXPECT_EQ(differing, 0u) << "channel " << ch;
        }
        if (std::string(c.plugin) == "DpfLatency") {  // the input, exactly that late
            const size_t late = c.params.empty() ? 1000 : 480;
            for (size_t i = 0; i < static_cast<size_t>(kFrames); ++i)
                ASSERT_EQ(graphed.samples[0][i], i < late ? 0.0f : in.samples[0][i - late]) << i;
        }
        if (std::string(c.plugin) == "DpfSynth") {  // an instrument replaces its input; no note, no sound
            for (float s : graphed.samples[0]) ASSERT_EQ(s, 0.0f);
        }
    }
}

// What the hosting layer and the component report of every bus.
TEST_F(DpfHosting, BusLayoutsAreAsDeclared) {
    struct Bus {
        vst3::BusDirection direction;
        int channels;
        vst3::BusType type;
        const char* name;
    };
    struct Case {
        const char* plugin;
        int hostedInputs, hostedOutputs;  // the hosting layer's counts (at least 1)
        bool monoInput;
        int eventInputs;
        std::vector<Bus> buses;
    };
    const Case cases[] = {
        {"DpfStereo", 1, 1, false, 0, {{vst3::kInput, 2, vst3::kMain, "Audio Input"}, {vst3::kOutput, 2, vst3::kMain, "Audio Output"}}},
        {"DpfMono", 1, 1, true, 0, {{vst3::kInput, 1, vst3::kMain, "Audio Input"}, {vst3::kOutput, 1, vst3::kMain, "Audio Output"}}},
        {"DpfThreeOut", 1, 3, false, 0,
         {{vst3::kInput, 2, vst3::kMain, "Audio Input"}, {vst3::kOutput, 2, vst3::kMain, "Main"},
          {vst3::kOutput, 2, vst3::kMain, "Half"}, {vst3::kOutput, 2, vst3::kMain, "Quarter"}}},
        {"DpfSideChain", 2, 1, false, 0,
         {{vst3::kInput, 2, vst3::kMain, "Audio Input"}, {vst3::kInput, 2, vst3::kAux, "Side-chain L"},
          {vst3::kOutput, 2, vst3::kMain, "Audio Output"}}},
        {"DpfLatency", 1, 1, false, 0, {{vst3::kInput, 2, vst3::kMain, "Audio Input"}, {vst3::kOutput, 2, vst3::kMain, "Audio Output"}}},
        {"DpfSynth", 1, 1, false, 1, {{vst3::kOutput, 2, vst3::kMain, "Audio Output"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        OneNodeGraph one(c.plugin);
        vst3host::HostedInstance& instance = one.instance();
        EXPECT_EQ(instance.inputBuses, c.hostedInputs);
        EXPECT_EQ(instance.outputBuses, c.hostedOutputs);
        EXPECT_EQ(instance.mainInputMono, c.monoInput);
        EXPECT_EQ(instance.component->getBusCount(vst3::kEvent, vst3::kInput), c.eventInputs);
        int index[2] = {0, 0};
        for (const Bus& b : c.buses) {
            vst3::BusInfo info{};
            ASSERT_EQ(instance.component->getBusInfo(vst3::kAudio, b.direction, index[b.direction], &info), vst3::kResultOk)
                << b.name;
            ++index[b.direction];
            EXPECT_EQ(info.channelCount, b.channels) << b.name;
            EXPECT_EQ(info.busType, b.type) << b.name;
            EXPECT_EQ(vst3host::utf16ToUtf8(info.name, 128), b.name);
        }
        EXPECT_EQ(instance.component->getBusCount(vst3::kAudio, vst3::kInput), index[vst3::kInput]);
        EXPECT_EQ(instance.component->getBusCount(vst3::kAudio, vst3::kOutput), index[vst3::kOutput]);
        // zelhost, as a DAW, reads the same class of the same bundle.
        const testhost::RunResult info = testhost::runHost({"info", bundle(c.plugin)});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_NE(info.out.find(c.plugin), std::string::npos) << info.out;
    }
    EXPECT_TRUE(moduleClass("DpfSynth").isInstrument);
    EXPECT_FALSE(moduleClass("DpfStereo").isInstrument);
}

// Parameters and a text field saved in this process, restored by zelhost in
// another, saved there and restored here again.
TEST_F(DpfHosting, StateSurvivesATripThroughASecondProcess) {
    const zel::WavData in = noise();
    OneNodeGraph first("DpfStereo");
    ASSERT_TRUE(first.graph.setParamByText(0, 0, "-6"));
    ASSERT_TRUE(first.graph.setParam(0, 1, 0.05));
    // The framework's controller keeps a value only once its processor has
    // taken it, with the next block.
    std::vector<float> silence(kBlock, 0.0f);
    ASSERT_TRUE(zel::renderGraph(first.graph, silence.data(), silence.data(), kBlock));
    std::string text;
    ASSERT_TRUE(vst3host::saveInstanceState(first.instance(), text));
    StateParts parts = splitState(text);
    ASSERT_EQ(stateValue(parts.component, "label"), "untitled");
    // The text field, written the way the framework stores it.
    const std::string from = std::string("label") + '\0' + "untitled" + '\0';
    parts.component.replace(parts.component.find(from), from.size(), std::string("label") + '\0' + "vocal bus" + '\0');
    ASSERT_TRUE(vst3host::restoreInstanceState(first.instance(), joinState(parts)));
    ASSERT_TRUE(vst3host::saveInstanceState(first.instance(), text));
    parts = splitState(text);
    ASSERT_EQ(stateValue(parts.component, "label"), "vocal bus");
    const zel::WavData graphed = first.render(in);

    zel::JsonValue file = zel::JsonValue::object();
    zel::setMember(file, "zelhostState", 1);
    zel::setMember(file, "component", zel::base64Encode(parts.component.data(), parts.component.size()));
    zel::setMember(file, "controller", zel::base64Encode(parts.controller.data(), parts.controller.size()));
    {
        std::string error;
        std::FILE* f = std::fopen("stereo_state_in.json", "wb");
        ASSERT_NE(f, nullptr);
        const std::string json = zel::writeJson(file);
        std::fwrite(json.data(), 1, json.size(), f);
        std::fclose(f);
    }
    const zel::WavData direct =
        runDirect("DpfStereo", in, {"--state-in", "stereo_state_in.json", "--state-out", "stereo_state_out.json"});
    ASSERT_EQ(direct.samples.size(), 2u);
    EXPECT_EQ(direct.samples[0], graphed.samples[0]);
    EXPECT_EQ(direct.samples[1], graphed.samples[1]);

    const zel::JsonValue saved = parsed(testhost::slurp("stereo_state_out.json"));
    StateParts back;
    for (auto [member, part] : {std::pair{"component", &back.component}, std::pair{"controller", &back.controller}}) {
        const std::vector<unsigned char> bytes = zel::base64Decode(zel::stringMember(saved, member, ""));
        part->assign(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(stateValue(back.component, "label"), "vocal bus");
    EXPECT_EQ(stateValue(back.component, "gain"), stateValue(parts.component, "gain"));
    EXPECT_EQ(stateValue(back.component, "cutoff"), stateValue(parts.component, "cutoff"));

    OneNodeGraph second("DpfStereo");
    ASSERT_TRUE(vst3host::restoreInstanceState(second.instance(), joinState(back)));
    EXPECT_EQ(vst3host::currentParameterText(second.instance(), 0), "-6.000000");
    EXPECT_EQ(vst3host::currentParameterText(second.instance(), 1), vst3host::currentParameterText(first.instance(), 1));
    ASSERT_TRUE(vst3host::saveInstanceState(second.instance(), text));
    EXPECT_EQ(stateValue(splitState(text).component, "label"), "vocal bus");
    EXPECT_EQ(second.render(in).samples, graphed.samples);
}

// The analyzer module itself, run by zelhost as a DAW runs it, loads each
// plug-in into its graph (through its diagnostic exports) and renders it.
TEST_F(DpfHosting, TheAnalyzerModuleHostsEachInItsGraph) {
    struct Case {
        const char* plugin;
        std::function<float(const zel::WavData&, size_t channel, size_t frame)> expected;
    };
    const Case cases[] = {
        {"DpfMono", [](const zel::WavData& in, size_t, size_t i) { return 0.5f * in.samples[0][i]; }},
        {"DpfThreeOut", [](const zel::WavData& in, size_t c, size_t i) { return in.samples[c][i]; }},
        {"DpfLatency", [](const zel::WavData& in, size_t c, size_t i) { return i < 1000 ? 0.0f : in.samples[c][i - 1000]; }},
        {"DpfSynth", [](const zel::WavData&, size_t, size_t) { return 0.0f; }},
        {"DpfStereo", nullptr},
        {"DpfSideChain", nullptr},
    };
    const zel::WavData in = noise();
    std::string error;
    ASSERT_TRUE(zel::writeWav("analyzer_in.wav", in, error)) << error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        const testhost::RunResult r =
            testhost::runHost({"process", testhost::env("ZEL_ANALYZER_BUNDLE"), "--in", "analyzer_in.wav", "--out",
                               "analyzer_out.wav", "--block", "480", "--debug-plugin", bundle(c.plugin),
                               "--debug-builtin", "gain"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("did not load"), std::string::npos) << r.err;
        zel::WavData out;
        ASSERT_EQ(readableWav("analyzer_out.wav", out), "");
        ASSERT_EQ(out.samples.size(), 2u);
        if (!c.expected) continue;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < static_cast<size_t>(kFrames); ++i)
                ASSERT_EQ(out.samples[ch][i], c.expected(in, ch, i)) << "channel " << ch << " frame " << i;
    }
}

// Notes sent by zelhost reach the instrument at their frames: a sine per
// note, 0.2 x velocity, silence before the first and after the last note-off.
TEST_F(DpfHosting, AnInstrumentPlaysTheNotesItIsSent) {
    zel::WavData silence = noise();
    for (auto& c : silence.samples) std::fill(c.begin(), c.end(), 0.0f);
    struct Note {
        int pitch;
        size_t start, length;
        double velocity;
    };
    const Note notes[] = {{69, 1000, 2000, 1.0}, {81, 1450, 500, 0.5}};  // A4 from inside a block, A5 over it
    std::vector<std::string> options;
    for (const Note& n : notes)
        options.insert(options.end(), {"--note", std::to_string(n.pitch) + ":" + std::to_string(n.start + kBlock) + ":" +
                                                     std::to_string(n.length) + ":" + std::to_string(n.velocity)});
    const zel::WavData out = runDirect("DpfSynth", silence, options);
    ASSERT_EQ(out.samples.size(), 2u);
    for (size_t i = 0; i < static_cast<size_t>(kFrames); ++i) {
        double expected = 0.0;
        for (const Note& n : notes) {
            if (i < n.start || i >= n.start + n.length) continue;
            const double hz = 440.0 * std::pow(2.0, (n.pitch - 69) / 12.0);
            expected += 0.2 * static_cast<int>(n.velocity * 127) / 127.0 * std::sin(2.0 * std::numbers::pi * hz * (i - n.start) / kRate);
        }
        ASSERT_NEAR(out.samples[0][i], expected, 1e-5) << i;
        ASSERT_EQ(out.samples[1][i], out.samples[0][i]) << i;
    }
}

// The assistant's parameter tools on plug-ins in a context's graph.
class DpfTools : public DpfHosting {
protected:
    void SetUp() override { tooltest::reset(ctx); }
    void TearDown() override { tooltest::reset(ctx); }
    void insert(const std::string& name) {
        const vst3host::ModuleClass c = moduleClass(name);
        std::string error;
        ASSERT_TRUE(ctx.graph.insertPlugin(-1, bundle(name), c.name, c.vendor, c.classId, &error)) << error;
        ctx.graph.chainNodes();
    }
    zel::InstanceContext& ctx = tooltest::primary();
};

TEST_F(DpfTools, ParameterTextsAndValuesThroughTheTools) {
    insert("DpfStereo");
    const zel::JsonValue params = tooltest::call(&ctx, "get_plugin_parameters", R"({"slot":0})");
    EXPECT_EQ(tooltest::number(params, "parameterCount"), 2.0);
    const zel::JsonValue& list = *params.find("parameters");
    ASSERT_EQ(list.items.size(), 2u) << zel::writeJson(params);
    EXPECT_EQ(zel::writeJson(list.items[0]),
              R"({"id":0,"title":"Gain","units":"dB","value":0.5,"display":"0.000000","default":0.5,"defaultDisplay":"0.000000"})");
    EXPECT_EQ(zel::stringMember(list.items[1], "title", ""), "Cutoff");
    EXPECT_EQ(zel::stringMember(list.items[1], "display", ""), "20000.000000");

    // The framework's controller takes a value only from its processor, with
    // the next block: the values are read back after one.
    const zel::JsonValue byText = tooltest::call(&ctx, "set_plugin_parameter", R"({"slot":0,"name":"gain","text":"-6"})");
    EXPECT_TRUE(zel::boolMember(byText, "accepted", false)) << zel::writeJson(byText);
    tooltest::renderLevels(ctx.graph);
    EXPECT_NEAR(tooltest::renderLevels(ctx.graph).left, -6.0, 1e-3);
    const zel::JsonValue gain = tooltest::call(&ctx, "get_plugin_parameters", R"({"slot":0,"search":"gain"})");
    EXPECT_EQ(tooltest::number(gain.find("parameters")->items.at(0), "value"), 0.375);
    EXPECT_EQ(zel::stringMember(gain.find("parameters")->items.at(0), "display", ""), "-6.000000");

    const zel::JsonValue byValue = tooltest::call(&ctx, "set_plugin_parameter", R"({"slot":0,"name":"cutoff","value":0})");
    EXPECT_TRUE(zel::boolMember(byValue, "accepted", false)) << zel::writeJson(byValue);
    tooltest::renderLevels(ctx.graph);
    const zel::JsonValue again = tooltest::call(&ctx, "get_plugin_parameters", R"({"slot":0,"search":"CUT"})");
    EXPECT_EQ(tooltest::number(again, "matched"), 1.0);
    EXPECT_EQ(zel::stringMember(again.find("parameters")->items[0], "display", ""), "20.000000");
}

// A hosted plug-in removed by a step comes back, when the step is undone,
// with its parameter values and its own state (a text field only the state
// carries); the rack text is the one before the removal, and redo removes it
// again.
TEST_F(DpfTools, UndoOfARemovalBringsThePluginBackWithItsState) {
    zel::clearEditHistory(ctx);
    // Installed as users install it: a rack brings back installed modules only.
    namespace fs = std::filesystem;
    const fs::path installed = fs::path(testhost::installFixtures()) / "DpfStereo.vst3";
    std::error_code ec;
    fs::copy(bundle("DpfStereo"), installed,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    const std::string path = testhost::windowsPath(installed.string());
    const vst3host::ModuleClass c = moduleClass("DpfStereo");
    std::string error;
    ASSERT_TRUE(ctx.graph.insertPlugin(-1, path, c.name, c.vendor, c.classId, &error)) << error;
    ctx.graph.chainNodes();
    {
        std::lock_guard<std::recursive_mutex> document(ctx.documentLock);
        ctx.rack.insertPluginSlot(-1, path, c.name, c.vendor, c.classId);
        ctx.rack.edges = {{-1, 0}, {0, -2}};
    }
    tooltest::call(&ctx, "set_plugin_parameter", R"({"slot":0,"name":"gain","text":"-6"})");
    tooltest::call(&ctx, "set_plugin_parameter", R"({"slot":0,"name":"cutoff","value":0.05})");
    tooltest::renderLevels(ctx.graph);
    std::string text;
    ASSERT_TRUE(vst3host::saveInstanceState(*ctx.graph.getInstance(0), text));
    StateParts parts = splitState(text);
    const std::string from = std::string("label") + '\0' + "untitled" + '\0';
    ASSERT_NE(parts.component.find(from), std::string::npos);
    parts.component.replace(parts.component.find(from), from.size(), std::string("label") + '\0' + "vocal bus" + '\0');
    ASSERT_TRUE(vst3host::restoreInstanceState(*ctx.graph.getInstance(0), joinState(parts)));
    tooltest::renderLevels(ctx.graph);
    std::string before;
    ASSERT_TRUE(vst3host::saveInstanceState(*ctx.graph.getInstance(0), before));
    const std::string paramsBefore = zel::writeJson(tooltest::call(&ctx, "get_plugin_parameters", R"({"slot":0})"));
    const std::string rackBefore = zel::rackText(ctx);

    zel::beginEditStep(ctx, zel::StepName{"step_remove", c.name, 0});
    tooltest::call(&ctx, "remove_plugin", R"({"slot":0})");
    ASSERT_TRUE(zel::endEditStep(ctx));
    ASSERT_EQ(ctx.graph.nodeCount(), 0);

    ASSERT_TRUE(zel::undoEditStep(ctx));
    ASSERT_EQ(ctx.graph.nodeCount(), 1);
    ASSERT_NE(ctx.graph.getInstance(0), nullptr);
    EXPECT_EQ(zel::rackText(ctx), rackBefore);
    tooltest::renderLevels(ctx.graph);
    std::string after;
    ASSERT_TRUE(vst3host::saveInstanceState(*ctx.graph.getInstance(0), after));
    EXPECT_EQ(stateValue(splitState(after).component, "label"), "vocal bus");
    EXPECT_EQ(after, before);
    EXPECT_EQ(zel::writeJson(tooltest::call(&ctx, "get_plugin_parameters", R"({"slot":0})")), paramsBefore);
    EXPECT_NEAR(tooltest::renderLevels(ctx.graph).left, -6.0, 1e-3);

    ASSERT_TRUE(zel::redoEditStep(ctx));
    EXPECT_EQ(ctx.graph.nodeCount(), 0);
    EXPECT_FALSE(zel::redoInfo(ctx).available);
    EXPECT_EQ(zel::undoInfo(ctx).name.key, "step_remove");
}

// A kept plug-in whose module can no longer load comes back as a failed
// node that still holds its state, so that nothing of it is lost.
TEST_F(DpfTools, ARestoredPluginThatCannotLoadKeepsItsState) {
    zel::RackSnapshot snapshot;
    snapshot.rack = R"({"slots":[{"path":"Z:\\nowhere\\Gone.vst3","name":"Gone","vendor":"Nobody",)"
                    R"("cid":"0102030405060708090a0b0c0d0e0f10","bypass":false,"x":0,"y":0,"pos":false}],)"
                    R"("edges":[{"from":-1,"to":0},{"from":0,"to":-2}]})";
    snapshot.states = {"c3RhdGUgb2YgYSBnb25lIHBsdWctaW4="};
    snapshot.cables = {{-1, 0}, {0, -2}};
    zel::restoreRack(ctx, snapshot);
    ASSERT_EQ(ctx.graph.nodeCount(), 1);
    zel::NodeSummary summary;
    ASSERT_TRUE(ctx.graph.getNodeSummary(0, summary));
    EXPECT_TRUE(summary.failed);
    EXPECT_EQ(ctx.graph.keptState(0), snapshot.states[0]);
    EXPECT_EQ(zel::captureRack(ctx).states, snapshot.states);
}

// The framework adds read-only parameters of its own (a latency mirror; 2080
// MIDI controller slots for an instrument) ahead of the plug-in's.
TEST_F(DpfTools, FrameworkParametersComeFirstAndTheLatencyIsReadBack) {
    insert("DpfLatency");
    // The latency read at load.
    const zel::JsonValue rack = tooltest::call(&ctx, "get_rack");
    EXPECT_EQ(tooltest::number(rack.find("slots")->items.at(0), "latencySamples"), 1000.0) << zel::writeJson(rack);
    EXPECT_EQ(tooltest::number(rack, "totalLatencySamples"), 1000.0);
    const zel::JsonValue params = tooltest::call(&ctx, "get_plugin_parameters", R"({"slot":0,"search":"latency"})");
    EXPECT_EQ(tooltest::number(params, "matched"), 2.0) << zel::writeJson(params);
    const zel::JsonValue& own = params.find("parameters")->items.at(1);
    EXPECT_EQ(tooltest::number(own, "id"), 1.0);
    EXPECT_EQ(zel::stringMember(own, "units", ""), "samples");
    EXPECT_EQ(zel::stringMember(own, "display", ""), "1000");
    const zel::JsonValue set = tooltest::call(&ctx, "set_plugin_parameter", R"({"slot":0,"id":1,"text":"480"})");
    EXPECT_TRUE(zel::boolMember(set, "accepted", false)) << zel::writeJson(set);
    tooltest::renderLevels(ctx.graph);
    const zel::JsonValue changed = tooltest::call(&ctx, "get_plugin_parameters", R"({"slot":0,"search":"latency"})");
    EXPECT_EQ(zel::stringMember(changed.find("parameters")->items.at(1), "display", ""), "480");
    EXPECT_NEAR(tooltest::number(changed.find("parameters")->items.at(1), "value"), 0.01, 1e-9);


    insert("DpfSynth");
    const zel::JsonValue synth = tooltest::call(&ctx, "get_plugin_parameters", R"({"slot":1,"namesOnly":true,"limit":1})");
    EXPECT_EQ(tooltest::number(synth, "parameterCount"), 2080.0);
    EXPECT_EQ(zel::stringMember(synth.find("parameters")->items.at(0), "title", ""), "MIDI Ch. 1 CC 0");
}

// zelhost passes the plug-in's output parameter changes to its controller,
// as DAWs do; the framework then asks for a restart with its new latency.
TEST_F(DpfHosting, ALatencyChangeReachesTheHostTheFrameworksWay) {
    const zel::WavData in = noise();
    std::string summaryText;
    const zel::WavData at1000 = runDirect("DpfLatency", in, {}, &summaryText);
    EXPECT_EQ(zel::numberMember(parsed(summaryText), "latency", -1), 1000.0);
    const zel::WavData at480 = runDirect("DpfLatency", in, {"--param", "1=0.01"}, &summaryText);
    const zel::JsonValue summary = parsed(summaryText);
    EXPECT_EQ(zel::numberMember(summary, "latency", -1), 480.0);
    const zel::JsonValue* restarts = zel::arrayMember(summary, "restarts");
    ASSERT_NE(restarts, nullptr);
    ASSERT_FALSE(restarts->items.empty()) << summaryText;
    EXPECT_EQ(static_cast<long long>(zel::numberMember(restarts->items[0], "flags", 0)) & 0x8, 0x8);
    EXPECT_EQ(zel::numberMember(restarts->items[0], "latency", -1), 480.0);
    ASSERT_EQ(at480.samples.size(), 2u);
    for (size_t i = 480; i < static_cast<size_t>(kFrames); ++i) {
        ASSERT_EQ(at480.samples[1][i], in.samples[1][i - 480]) << i;
        if (i >= 1000) {
            ASSERT_EQ(at1000.samples[1][i], in.samples[1][i - 1000]) << i;
        }
    }
}

// In the graph, beside a dry cable: the sum is twice the input, exactly as
// late as the plug-in reports. A new latency set while playing comes back as
// the framework's output change, which the graph hands to the controller; the
// controller's restart request re-aligns the dry path, and the sum is exact
// again once the fade and the plug-in's own refill are over.
TEST_F(DpfHosting, ADryCableStaysInTimeWithTheLatencyTheFrameworkReports) {
    OneNodeGraph g("DpfLatency");
    ASSERT_TRUE(g.graph.addCable(zel::kAudioInput, zel::kAudioOutput));
    EXPECT_EQ(g.graph.hostFigures().latency, 1000u);
    const zel::WavData in = noise();
    long long played = 0;
    // Renders the noise again and again; from `exactFrom` on each output
    // sample must be twice the input `late` samples before.
    auto play = [&](int blocks, long long exactFrom, long long late) {
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> left(kBlock), right(kBlock);
            auto at = [&](int channel, long long t) {
                return t < 0 ? 0.0f : in.samples[static_cast<size_t>(channel)][static_cast<size_t>(t % kFrames)];
            };
            for (int i = 0; i < kBlock; ++i) {
                left[static_cast<size_t>(i)] = at(0, played + i);
                right[static_cast<size_t>(i)] = at(1, played + i);
            }
            ASSERT_TRUE(zel::renderGraph(g.graph, left.data(), right.data(), kBlock));
            for (int i = 0; i < kBlock; ++i) {
                const long long t = played + i;
                if (t < exactFrom) continue;
                ASSERT_EQ(left[static_cast<size_t>(i)], 2.0f * at(0, t - late)) << "late " << late << " at " << t;
                ASSERT_EQ(right[static_cast<size_t>(i)], 2.0f * at(1, t - late)) << "late " << late << " at " << t;
            }
            played += kBlock;
        }
    };
    play(20, 0, 1000);

    ASSERT_TRUE(g.graph.setParam(0, 1, 300.0 / 48000.0));  // the plug-in's own latency parameter
    play(2, played + 2 * kBlock, 300);  // the framework reports it while processing
    const auto forward = [](vst3host::HostedInstance& in) { return vst3host::forwardOutputChanges(in); };
    const auto service = [](vst3host::HostedInstance& in) { return vst3host::serviceRestart(in); };
    EXPECT_GE(g.graph.forwardOutputChanges(forward), 1);
    ASSERT_TRUE(g.graph.serviceRestarts(service));
    EXPECT_EQ(g.graph.hostFigures().latency, 300u);
    zel::NodeSummary summary;
    ASSERT_TRUE(g.graph.getNodeSummary(0, summary));
    EXPECT_EQ(summary.latency, 300);
    play(20, played + std::max<long long>(300, zel::kAlignFadeFrames), 300);
}

}  // namespace
