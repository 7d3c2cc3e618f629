// Dropouts under a busy session: two audio threads pace 512-frame blocks in
// real time through eight channel instances and one summing instance, each
// with a graph of four built-in nodes and one hosted plug-in, while the main
// thread paints the editor at 60 frames a second (natively, where there is no
// editor window, it reads everything a frame reads), an assistant thread edits
// graphs and the mixer through the assistant's tools, and a fixture plug-in in
// the summing instance's graph asks for a reload 50 times and a latency change
// 50 times, each serviced as the controller's idle timer does.
//
// Prints blocks processed, blocks skipped (a lock wait that ran out), the
// worst and 99.9th-percentile process-call time, and the allocations made on
// the audio threads inside process calls (counted by replacing the global
// operator new of this program, which links the plug-in's code in).
//
//   dropouts_bench [--seconds N] [--plugin BUNDLE] [--isolate]
//
// --isolate runs the hosted plug-in of the first channel instance in a
// process of its own (ZELPluginHost.exe next to this program).
//
// Without --plugin the stereo test plug-in built with the DISTRHO Plugin
// Framework is used when it was built (build/win/fixtures/dpf/DpfStereo.vst3),
// else the pass-through gain fixture; the program prints which.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "assistant/tool_dispatch.h"
#include "base/audio_thread.h"
#include "base/log.h"
#include "graph/builtin_param.h"
#include "graph/node_graph.h"
#include "mixer/instance_context.h"
#include "mixer/mixer.h"
#include "mixer/session.h"
#include "shell/analyzer_controller.h"
#include "shell/analyzer_processor.h"
#include "shell/host_figures.h"
#include "vst3/vst3.h"

#ifdef _WIN32
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include "vst3host/component_handlers.h"
#include "vst3host/hosted_instance.h"
#endif

// ---- allocation hook ---------------------------------------------------------

namespace {
std::atomic<long long> audioAllocations{0};

void* allocate(std::size_t size) {
    if (zel::inAudioCallback()) audioAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kFrames = 512;
constexpr double kRate = 48000.0;
constexpr int kChannelInstances = 8;
constexpr int kRestartsEach = 50;
constexpr double kBlockMs = kFrames / kRate * 1000.0;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A Unix path as the plug-in host sees it (Wine maps / to drive Z:).
std::string hostPath(std::string path) {
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
#endif
    return path;
}

struct Options {
    int seconds = 60;
    std::string plugin;  // empty: the DPF plug-in when built, else the gain fixture
    bool isolate = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) o.seconds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--plugin" && i + 1 < argc) o.plugin = argv[++i];
        else if (a == "--isolate") o.isolate = true;
        else std::fprintf(stderr, "ignored argument %s\n", a.c_str());
    }
    return o;
}

// One instance of the plug-in as a host drives it, with its own buffers.
struct Track {
    zel::AnalyzerProcessor* processor = nullptr;
    zel::InstanceContext* context = nullptr;
    std::vector<std::vector<float>> inputs;  // [bus * 2 + side][frame]
    std::vector<float> outL, outR;
    std::vector<float*> inPointers;
    std::vector<vst3::AudioBusBuffers> buses;
    vst3::AudioBusBuffers output{};
    float* outPointers[2] = {};
    vst3::ProcessData data{};

    void prepare(int busCount, int seed) {
        inputs.assign(static_cast<std::size_t>(busCount) * 2, std::vector<float>(kFrames));
        for (std::size_t c = 0; c < inputs.size(); ++c)
            for (int i = 0; i < kFrames; ++i)
                inputs[c][static_cast<std::size_t>(i)] =
                    0.2f * std::sin(0.003f * static_cast<float>((seed + 1) * (i + 1) + static_cast<int>(c)));
        outL.assign(kFrames, 0.0f);
        outR.assign(kFrames, 0.0f);
        inPointers.resize(inputs.size());
        for (std::size_t c = 0; c < inputs.size(); ++c) inPointers[c] = inputs[c].data();
        buses.resize(static_cast<std::size_t>(busCount));
        for (int b = 0; b < busCount; ++b) {
            buses[static_cast<std::size_t>(b)] = vst3::AudioBusBuffers{};
            buses[static_cast<std::size_t>(b)].numChannels = 2;
            buses[static_cast<std::size_t>(b)].channelBuffers32 = &inPointers[static_cast<std::size_t>(b) * 2];
        }
        outPointers[0] = outL.data();
        outPointers[1] = outR.data();
        output.numChannels = 2;
        output.channelBuffers32 = outPointers;
        data = vst3::ProcessData{};
        data.processMode = vst3::kRealtime;
        data.symbolicSampleSize = vst3::kSample32;
        data.numSamples = kFrames;
        data.numInputs = busCount;
        data.numOutputs = 1;
        data.inputs = buses.data();
        data.outputs = &output;
    }
};

struct AudioThreadResult {
    std::vector<double> callbackMs;  // one entry per process call
    long long late = 0;              // periods that started after their time
};

// Paces one period per block and runs its tracks' process calls in it.
void runAudioThread(std::vector<Track*> tracks, int seconds, AudioThreadResult& result) {
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(kBlockMs));
    const long long periods = static_cast<long long>(seconds * 1000.0 / kBlockMs);
    result.callbackMs.reserve(static_cast<std::size_t>(periods) * tracks.size());
    auto next = Clock::now();
    for (long long p = 0; p < periods; ++p) {
        for (Track* t : tracks) {
            const auto start = Clock::now();
            t->processor->process(&t->data);
            result.callbackMs.push_back(msSince(start));
        }
        next += period;
        const auto now = Clock::now();
        if (now > next) {
            ++result.late;
            next = now;  // a late period does not make the next ones hurry
        } else {
            std::this_thread::sleep_until(next);
        }
    }
}

zel::AnalyzerProcessor* startProcessor() {
    auto* processor = new zel::AnalyzerProcessor();
    processor->initialize(nullptr);
    vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, kFrames, kRate};
    processor->setupProcessing(&setup);
    processor->setActive(1);
    processor->setProcessing(1);
    return processor;
}

// The graph every instance gets: gain, pan, the hosted plug-in, gain, pan.
void buildGraph(zel::NodeGraph& graph, const std::string& path, const vst3host::ClassId& classId,
                const std::string& name, std::string& error) {
    graph.insertBuiltin(-1, zel::kGainNode);
    graph.insertBuiltin(-1, zel::kPanNode);
    graph.insertPlugin(-1, path, name, "", classId, &error);
    graph.insertBuiltin(-1, zel::kGainNode);
    graph.insertBuiltin(-1, zel::kPanNode);
    graph.chainNodes();
    graph.setParamByText(0, 0, "-3");
}

// The assistant's edits: tool calls on the assistant's own thread, as its
// worker makes them, across the tracks' graphs and the mixer.
void runAssistant(std::vector<Track>& tracks, const std::atomic<bool>& stop, std::atomic<long long>& calls) {
    zel::ToolContext toolContext;
    int round = 0;
    while (!stop.load()) {
        zel::InstanceContext* owner = tracks[static_cast<std::size_t>(round % tracks.size())].context;
        const char* bypass = (round / static_cast<int>(tracks.size())) % 2 == 0 ? "true" : "false";
        const std::string gain = std::to_string(-6 + round % 7);
        const zel::ToolCall script[] = {
            {"", "bypass_plugin", std::string("{\"slot\":3,\"bypass\":") + bypass + "}"},
            {"", "set_plugin_parameter", "{\"slot\":1,\"text\":\"L" + std::to_string(round % 40) + "\"}"},
            {"", "disconnect_nodes", "{\"from\":3,\"to\":4}"},
            {"", "connect_nodes", "{\"from\":3,\"to\":4}"},
            {"", "set_channel", "{\"channel\":" + std::to_string(round % 8) + ",\"gainDb\":" + gain + "}"},
            {"", "get_rack", "{}"},
        };
        for (const zel::ToolCall& call : script) {
            zel::dispatchTool(call, toolContext, owner);
            ++calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ++round;
    }
}

#ifdef _WIN32
// The editor of the summing instance in a host window, painted at 60 frames
// a second the way a host's main thread does: invalidate, then pump.
struct Editor {
    zel::AnalyzerController* controller = nullptr;
    vst3::IPlugView* view = nullptr;
    HWND window = nullptr;

    bool open(zel::AnalyzerProcessor* processor, std::string& error) {
        controller = new zel::AnalyzerController();
        controller->initialize(nullptr);
        void* a = nullptr;
        void* b = nullptr;
        processor->queryInterface(vst3::IConnectionPoint::iid, &a);
        controller->queryInterface(vst3::IConnectionPoint::iid, &b);
        if (a == nullptr || b == nullptr) {
            error = "no connection points";
            return false;
        }
        static_cast<vst3::IConnectionPoint*>(a)->connect(static_cast<vst3::IConnectionPoint*>(b));
        static_cast<vst3::IConnectionPoint*>(b)->connect(static_cast<vst3::IConnectionPoint*>(a));
        static_cast<vst3::IConnectionPoint*>(a)->release();
        static_cast<vst3::IConnectionPoint*>(b)->release();
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZELDropoutsHost";
        RegisterClassW(&wc);
        window = CreateWindowExW(0, wc.lpszClassName, L"dropouts", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1200, 800,
                                 nullptr, nullptr, wc.hInstance, nullptr);
        view = controller->createView(vst3::kEditorViewType);
        if (window == nullptr || view == nullptr) {
            error = "no editor window";
            return false;
        }
        if (view->attached(window, vst3::kPlatformTypeHWND) != vst3::kResultOk) {
            error = "the editor did not attach";
            return false;
        }
        return true;
    }
    void paint() {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    void close() {
        if (view != nullptr) {
            view->removed();
            view->release();
        }
        if (window != nullptr) DestroyWindow(window);
        if (controller != nullptr) {
            controller->terminate();
            controller->release();
        }
    }
};
#else
// No editor window natively: each frame reads what the editor's paint reads.
struct Editor {
    zel::InstanceContext* context = nullptr;
    bool open(zel::AnalyzerProcessor* processor, std::string&) {
        context = processor->context();
        return true;
    }
    void paint() {
        volatile bool pending = context->graph.reconfigurePending() || context->mixer->reloadPending();
        (void)pending;
        zel::NodeSummary node;
        for (int i = 0; i < context->graph.nodeCount(); ++i) context->graph.getNodeSummary(i, node);
        zel::ChannelSnapshot channel;
        for (int k = 0; k < zel::kMixerChannels; ++k) context->mixer->channelSnapshot(k, channel);
    }
    void close() {}
};
#endif

double percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0.0;
    const std::size_t at = std::min(sorted.size() - 1, static_cast<std::size_t>(std::ceil(p * sorted.size())) - 1);
    return sorted[at];
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
#ifdef _WIN32
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
#endif

    // The hosted plug-in.
    std::string plugin = options.plugin;
    const char* which = "given on the command line";
    if (plugin.empty()) {
        plugin = ZEL_BUILD_DIR "/fixtures/dpf/DpfStereo.vst3";
        which = "the DISTRHO Plugin Framework stereo test plug-in";
        if (!std::filesystem::exists(hostPath(plugin))) {
            plugin = ZEL_FIXTURE_DIR "/ZELFixtureGain.vst3";
            which = "the gain fixture (the DPF stereo test plug-in is not built)";
        }
    }
    const std::string pluginPath = hostPath(plugin);
    vst3host::ClassId pluginClass{};
    std::string pluginName, vendor;
    const bool listed = zel::firstAudioClass(pluginPath, pluginClass, pluginName, vendor);
    std::printf("hosted plug-in: %s, %s%s\n", pluginPath.c_str(), which,
                listed ? "" : " (not hostable in this build: its nodes pass their input)");

    // Nine instances: the first sums the mixer, the others are channels 0..7.
    std::vector<Track> tracks(kChannelInstances + 1);
    for (Track& t : tracks) {
        t.processor = startProcessor();
        t.context = t.processor->context();
    }
    zel::setRoleAndTrack(*tracks[0].context, zel::kRoleSumming, 0);
    for (int k = 0; k < kChannelInstances; ++k)
        zel::setRoleAndTrack(*tracks[static_cast<std::size_t>(k) + 1].context, zel::kRoleChannel, k);
    tracks[0].prepare(8, 0);
    for (int k = 1; k <= kChannelInstances; ++k) tracks[static_cast<std::size_t>(k)].prepare(1, k);

    // The fixture that asks for restarts sits in the summing instance's graph.
    const std::string restartPath = hostPath(ZEL_FIXTURE_DIR "/ZELFixtureEditor.vst3");
    vst3host::ClassId restartClass{};
    std::string restartName;
    zel::firstAudioClass(restartPath, restartClass, restartName, vendor);
    int failedLoads = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        std::string error;
        if (i == 0) buildGraph(tracks[i].context->graph, restartPath, restartClass, "restart fixture", error);
        else buildGraph(tracks[i].context->graph, pluginPath, pluginClass, pluginName, error);
        if (!error.empty()) ++failedLoads;
    }
    // The hosted plug-in is node 2 of every graph (buildGraph).
    constexpr std::int32_t kPluginNodeIndex = 2;
    zel::NodeGraph& isolatedGraph = tracks[1].context->graph;
    if (options.isolate) {
        const bool moved = isolatedGraph.setIsolated(kPluginNodeIndex, true);
        std::printf("out of process: the hosted plug-in of channel 0 (%s)\n", moved ? "running" : "FAILED to start");
    }
    zel::Mixer& mixer = *tracks[0].context->mixer;
    for (int k = 0; k < zel::kMixerChannels; ++k) mixer.setChannelGain(k, -3.0);
    std::printf("instances: 1 summing + %d channel; graph: 4 built-in nodes + 1 hosted plug-in each (%d failed to load)\n",
                kChannelInstances, failedLoads);

    Editor editor;
    std::string editorError;
    const bool editorOpen = editor.open(tracks[0].processor, editorError);
    if (!editorOpen) std::printf("editor: %s\n", editorError.c_str());

    // Two audio threads: the summing instance with channels 0..3, channels 4..7.
    const long long allocationsBefore = audioAllocations.load();
    const std::uint64_t skippedBefore = zel::skippedBlockCount();
    AudioThreadResult results[2];
    std::vector<Track*> first{&tracks[0], &tracks[1], &tracks[2], &tracks[3], &tracks[4]};
    std::vector<Track*> second{&tracks[5], &tracks[6], &tracks[7], &tracks[8]};
    std::thread audioA(runAudioThread, first, options.seconds, std::ref(results[0]));
    std::thread audioB(runAudioThread, second, options.seconds, std::ref(results[1]));
    std::atomic<bool> stop{false};
    std::atomic<long long> toolCalls{0};
    std::thread assistant(runAssistant, std::ref(tracks), std::cref(stop), std::ref(toolCalls));

    // Main thread: 60 frames a second; the restart requests spread over the run.
#ifdef _WIN32
    using SetDelay = void (*)(int);
    HMODULE fixtureModule = GetModuleHandleW(L"ZELFixtureEditor.vst3");
    auto setInitializeDelay =
        fixtureModule != nullptr ? reinterpret_cast<SetDelay>(reinterpret_cast<void*>(GetProcAddress(fixtureModule, "ZELFixture_SetInitializeDelay")))
                                 : nullptr;
    if (setInitializeDelay != nullptr) setInitializeDelay(100);  // a reload takes a while
#endif
    const auto begin = Clock::now();
    const double requestEveryMs = options.seconds * 1000.0 / (2 * kRestartsEach + 1);
    int requests = 0, reloads = 0, latencyChanges = 0;
    long long frames = 0;
    double worstServiceMs = 0.0, worstFrameMs = 0.0;
    while (msSince(begin) < options.seconds * 1000.0) {
        const auto frameStart = Clock::now();
        if (editorOpen) editor.paint();
        ++frames;
        worstFrameMs = std::max(worstFrameMs, msSince(frameStart));
        while (requests < 2 * kRestartsEach && msSince(begin) >= (requests + 1) * requestEveryMs) {
#ifdef _WIN32
            const std::int32_t flag = requests % 2 == 0 ? vst3::kReloadComponent : vst3::kLatencyChanged;
            if (zel::InstanceRef fixture = tracks[0].context->graph.shareInstance(2); fixture && fixture->handler) {
                fixture->handler->restartComponent(flag);
                (flag == vst3::kReloadComponent ? reloads : latencyChanges) += 1;
            }
#endif
            ++requests;
            const auto serviceStart = Clock::now();
            zel::serviceHostedRestarts(*tracks[0].context);  // the controller's idle timer
            worstServiceMs = std::max(worstServiceMs, msSince(serviceStart));
        }
        std::this_thread::sleep_until(frameStart + std::chrono::microseconds(16667));
    }
    audioA.join();
    audioB.join();
    stop = true;
    assistant.join();
    const long long allocations = audioAllocations.load() - allocationsBefore;
    const std::uint64_t skipped = zel::skippedBlockCount() - skippedBefore;

    std::vector<double> all;
    long long late = 0;
    for (AudioThreadResult& r : results) {
        all.insert(all.end(), r.callbackMs.begin(), r.callbackMs.end());
        late += r.late;
    }
    std::sort(all.begin(), all.end());
    std::printf("run: %d s, 2 audio threads, %d-frame blocks at %.0f Hz (%.2f ms per block)\n", options.seconds,
                kFrames, kRate, kBlockMs);
    std::printf("editor frames painted: %lld (%s, slowest %.1f ms), assistant tool calls: %lld\n", frames,
                editorOpen ? "editor open" : "no editor", worstFrameMs, toolCalls.load());
    std::printf("restart requests serviced: %d reloads, %d latency changes (slowest service %.1f ms)\n", reloads,
                latencyChanges, worstServiceMs);
    std::printf("blocks processed: %zu\n", all.size());
    std::printf("blocks skipped: %llu (target 0)\n", static_cast<unsigned long long>(skipped));
    std::printf("callback time: worst %.3f ms, 99.9th percentile %.3f ms, median %.3f ms\n",
                all.empty() ? 0.0 : all.back(), percentile(all, 0.999), percentile(all, 0.5));
    std::printf("periods started late: %lld\n", late);
    std::printf("allocations on the audio threads: %lld (target 0)\n", allocations);
    if (options.isolate) {
        zel::NodeSummary node;
        const bool found = isolatedGraph.getNodeSummary(kPluginNodeIndex, node);
        std::printf("out-of-process node at the end: %s\n",
                    !found ? "gone" : node.failed != 0 ? node.error.c_str() : node.isolated != 0 ? "running" : "in process");
    }

    zel::flushLog();  // each skipped block's line names its lock (zel_wire.log in TEMP)
    editor.close();
    for (Track& t : tracks) {
        t.processor->setProcessing(0);
        t.processor->setActive(0);
        t.processor->terminate();
        t.processor->release();
    }
#ifdef _WIN32
    Gdiplus::GdiplusShutdown(gdiplusToken);
#endif
    return 0;
}
