#include "tools/zelhost/process_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <windows.h>

#include "base/json.h"
#include "tools/wav/wav_file.h"
#include "tools/zelhost/factory_info.h"
#include "tools/zelhost/host_objects.h"
#include "tools/zelhost/plugin_instance.h"
#include "tools/zelhost/plugin_module.h"
#include "tools/zelhost/state_file.h"
#include "tools/zelhost/trace.h"

namespace zelhost {
namespace {

vst3::SpeakerArrangement arrangementFor(int channels) {
    if (channels == 1) return vst3::SpeakerArr::kMono;
    if (channels == 2) return vst3::SpeakerArr::kStereo;
    return 0;  // keep the plug-in's own
}

// The audio of one bus for one block: its channel buffers and the pointer
// array the plug-in sees. Inactive buses show no channels.
struct BusBuffers {
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;

    void allocate(const BusLayout& layout, int frames) {
        if (!layout.active) return;
        channels.assign(static_cast<size_t>(layout.channels), std::vector<float>(static_cast<size_t>(frames)));
        for (auto& c : channels) pointers.push_back(c.data());
    }
    // The bus as the plug-in sees it, with the pointer array filled afresh
    // (a plug-in may move the pointers during a call).
    vst3::AudioBusBuffers view() {
        for (size_t c = 0; c < channels.size(); ++c) pointers[c] = channels[c].data();
        vst3::AudioBusBuffers b{};
        b.numChannels = static_cast<vst3::int32>(pointers.size());
        b.channelBuffers32 = pointers.empty() ? nullptr : pointers.data();
        return b;
    }
    // Fills the block from `source` at `offset`; a bus with more channels than
    // the file repeats the file's last channel, audio past its end is silence.
    void fill(const zel::WavData* source, size_t offset, int frames) {
        for (size_t c = 0; c < channels.size(); ++c) {
            float* out = channels[c].data();
            std::fill(out, out + frames, 0.0f);
            if (source == nullptr || source->channels < 1) continue;
            const auto& in = source->samples[std::min(c, static_cast<size_t>(source->channels - 1))];
            const size_t available = offset < in.size() ? std::min(in.size() - offset, static_cast<size_t>(frames)) : 0;
            std::copy(in.begin() + static_cast<std::ptrdiff_t>(offset),
                      in.begin() + static_cast<std::ptrdiff_t>(offset + available), out);
        }
    }
};

// Builds a graph inside the freshly created instance (the newest context of
// the module) through the module's diagnostic exports.
bool addDebugNodes(const PluginModule& module, const ProcessOptions& options, std::string& error) {
    if (options.debugNodes.empty()) return true;
    using AddBuiltin = int (*)(int, int);
    using ChainInsert = int (*)(const char*, int);
    auto addBuiltin = reinterpret_cast<AddBuiltin>(module.symbol("ZEL_DebugStateAddBuiltin"));
    auto insertPlugin = reinterpret_cast<ChainInsert>(module.symbol("ZEL_DebugChainInsert"));
    if (addBuiltin == nullptr || insertPlugin == nullptr) {
        error = "the module has no diagnostic exports for building a graph";
        return false;
    }
    if (options.isolate) {
        using Isolation = int (*)(int);
        auto isolation = reinterpret_cast<Isolation>(module.symbol("ZEL_DebugIsolation"));
        if (isolation == nullptr) {
            error = "the module has no ZEL_DebugIsolation export for --isolate";
            return false;
        }
        isolation(2);  // every plug-in node in a process of its own
    }
    for (const ProcessOptions::DebugNode& node : options.debugNodes) {
        if (node.builtin != 0) {
            if (addBuiltin(0, node.builtin) < 0) {
                error = "ZEL_DebugStateAddBuiltin found no instance context";
                return false;
            }
            continue;
        }
        const int r = insertPlugin(node.path.c_str(), -1);
        if (r < 0) {
            error = "ZEL_DebugChainInsert refused " + node.path + " (" + std::to_string(r) + ")";
            return false;
        }
        if (r == 0) std::fprintf(stderr, "zelhost: warning: %s was inserted but did not load\n", node.path.c_str());
    }
    trace("put %u nodes into the graph", static_cast<unsigned>(options.debugNodes.size()));
    return true;
}

bool silentBlock(const std::vector<BusBuffers>& buses, int frames) {
    for (const BusBuffers& bus : buses)
        for (const auto& channel : bus.channels)
            for (int i = 0; i < frames; ++i)
                if (channel[static_cast<size_t>(i)] != 0.0f) return false;
    return true;
}

// What the host reads of the plug-in's timing, now.
struct Timing {
    vst3::uint32 latency = 0;
    vst3::uint32 tail = 0;
};

Timing readTiming(PluginInstance& instance) {
    Timing t{instance.processor()->getLatencySamples(), instance.processor()->getTailSamples()};
    trace("latency %u, tail %u", static_cast<unsigned>(t.latency), static_cast<unsigned>(t.tail));
    return t;
}

// The note-ons and note-offs that fall into the block [pos, pos + frames),
// in time order, on event bus 0.
void addNoteEvents(const std::vector<ProcessOptions::Note>& notes, size_t pos, int frames, EventList& events) {
    std::vector<vst3::Event> block;
    for (const ProcessOptions::Note& note : notes) {
        for (const bool on : {true, false}) {
            const size_t at = on ? note.start : note.start + note.length;
            if (at < pos || at >= pos + static_cast<size_t>(frames)) continue;
            vst3::Event e{};
            e.sampleOffset = static_cast<vst3::int32>(at - pos);
            e.type = on ? vst3::Event::kNoteOnEvent : vst3::Event::kNoteOffEvent;
            if (on) e.noteOn = vst3::NoteOnEvent{0, static_cast<vst3::int16>(note.pitch), 0.0f, note.velocity,
                                                 static_cast<vst3::int32>(note.length), -1};
            else e.noteOff = vst3::NoteOffEvent{0, static_cast<vst3::int16>(note.pitch), 0.0f, -1, 0.0f};
            block.push_back(e);
        }
    }
    std::stable_sort(block.begin(), block.end(),
                     [](const vst3::Event& a, const vst3::Event& b) { return a.sampleOffset < b.sampleOffset; });
    for (vst3::Event& e : block) events.addEvent(&e);
}

// As a DAW does after each block: the plug-in's output parameter changes go
// to its edit controller (the last point of each queue); a controller may
// answer with a restart request (a changed latency, for one).
void forwardOutputChanges(ParameterChanges& changes, vst3::IEditController* controller) {
    if (controller == nullptr) return;
    for (vst3::int32 i = 0; i < changes.getParameterCount(); ++i) {
        vst3::IParamValueQueue* queue = changes.getParameterData(i);
        const vst3::int32 points = queue != nullptr ? queue->getPointCount() : 0;
        vst3::int32 offset = 0;
        vst3::ParamValue value = 0.0;
        if (points > 0 && queue->getPoint(points - 1, &offset, &value) == vst3::kResultOk)
            controller->setParamNormalized(queue->getParameterId(), value);
    }
}

zel::JsonValue renderOffline(const PluginModule& module, double seconds, std::string& error) {
    using Render = const char* (*)(double);
    auto render = reinterpret_cast<Render>(module.symbol("ZEL_DebugRender"));
    if (render == nullptr) {
        error = "the module has no ZEL_DebugRender export";
        return {};
    }
    return zel::parseJson(render(seconds));
}

}  // namespace

void pumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

zel::JsonValue waitForReport(const PluginModule& module, size_t frames, double rate, int timeoutMs, std::string& error) {
    using Snapshot = const char* (*)();
    auto snapshot = reinterpret_cast<Snapshot>(module.symbol("ZEL_DebugSnapshot"));
    if (snapshot == nullptr) {
        error = "the module has no ZEL_DebugSnapshot export";
        return {};
    }
    const double wanted = std::min(static_cast<double>(frames) / rate, 30.0) - 1e-6;
    zel::JsonValue report;
    for (int waited = 0;; waited += 50) {
        std::string parseError;
        report = zel::parseJson(snapshot(), &parseError);
        if (zel::numberMember(report, "captureSeconds", 0.0) >= wanted) return report;
        if (waited >= timeoutMs) break;
        Sleep(50);
    }
    std::fprintf(stderr, "zelhost: warning: the analysis did not reach the end of the stream in %d ms\n", timeoutMs);
    return report;
}

bool readInputWav(const std::string& path, zel::WavData& wav, std::string& error) {
    if (!zel::readWav(path, wav, error)) return false;
    if (!wav.warning.empty()) std::fprintf(stderr, "zelhost: warning: %s\n", wav.warning.c_str());
    return true;
}

int runProcess(const ProcessOptions& options, std::string& summary, std::string& error) {
    // Inputs first: a bad file is reported before any plug-in code runs.
    zel::WavData input;
    if (!readInputWav(options.inPath, input, error)) return 1;
    std::vector<zel::WavData> sides(options.sidePaths.size());
    for (size_t i = 0; i < sides.size(); ++i)
        if (!readInputWav(options.sidePaths[i], sides[i], error)) return 1;
    const double rate = options.sampleRate > 0 ? options.sampleRate : input.sampleRate;
    for (size_t i = 0; i < sides.size(); ++i)
        if (sides[i].sampleRate != input.sampleRate)
            std::fprintf(stderr, "zelhost: warning: %s runs at %d Hz, the main input at %d Hz\n",
                         options.sidePaths[i].c_str(), sides[i].sampleRate, input.sampleRate);

    SavedState savedIn;
    if (!options.stateIn.empty() && !readStateFile(options.stateIn, savedIn, error)) return 1;

    PluginModule module;
    if (!module.open(options.module, error)) return 1;
    auto* host = new HostApplication();
    int code = 1;
    {
        PluginInstance instance(module.factory(), host);
        vst3::TUID cid{};
        vst3::PClassInfo info{};
        if (!options.classId.empty()) {
            idFromStoredHex(options.classId, cid);
        } else if (findClass(module.factory(), vst3::kVstAudioEffectClass, info) >= 0) {
            std::copy(info.cid, info.cid + 16, cid);
        } else {
            error = "the module has no \"Audio Module Class\" class";
        }
        const PluginInstance::Wiring wiring{options.useProxy, options.connect, options.controllerFirst};
        if (error.empty() && instance.create(cid, wiring, error) &&
            (options.stateIn.empty() || restoreState(instance, savedIn, error)) && addDebugNodes(module, options, error)) {
            std::vector<vst3::SpeakerArrangement> wanted{arrangementFor(input.channels)};
            for (const auto& s : sides) wanted.push_back(arrangementFor(s.channels));
            const int usedInputs = 1 + static_cast<int>(sides.size());
            if (instance.prepare(wanted, usedInputs, rate, options.blockSize, error)) {
                if (static_cast<int>(instance.inputs().size()) < usedInputs)
                    std::fprintf(stderr, "zelhost: warning: the plug-in has %u audio inputs; extra files are ignored\n",
                                 static_cast<unsigned>(instance.inputs().size()));
                for (const auto& [id, value] : options.parameters)
                    if (instance.controller() != nullptr) instance.controller()->setParamNormalized(id, value);

                // Buffers for every bus, allocated once for the largest block.
                std::vector<BusBuffers> inBuffers(instance.inputs().size()), outBuffers(instance.outputs().size());
                for (size_t i = 0; i < inBuffers.size(); ++i) inBuffers[i].allocate(instance.inputs()[i], options.blockSize);
                for (size_t i = 0; i < outBuffers.size(); ++i) outBuffers[i].allocate(instance.outputs()[i], options.blockSize);
                std::vector<vst3::AudioBusBuffers> inViews(inBuffers.size()), outViews(outBuffers.size());
                auto* changes = new ParameterChanges(64, 16);
                auto* outChanges = new ParameterChanges(64, 16);
                auto* events = new EventList(256);

                zel::WavData output;
                output.sampleRate = static_cast<int>(rate);
                output.channels = instance.outputs()[0].channels;
                output.samples.assign(static_cast<size_t>(output.channels), {});
                for (auto& c : output.samples) c.reserve(input.samples[0].size());

                const size_t frames = input.samples[0].size();
                Timing timing = readTiming(instance);
                zel::JsonValue restarts = zel::JsonValue::array();
                size_t sinceSound = 0;  // frames since the input last had sound
                size_t skipped = 0;
                const auto started = std::chrono::steady_clock::now();
                vst3::ProcessContext context{};
                context.state = vst3::ProcessContext::kPlaying | vst3::ProcessContext::kContTimeValid;
                context.sampleRate = rate;
                size_t blocks = 0;
                code = 0;
                for (size_t pos = 0; pos < frames; pos += static_cast<size_t>(options.blockSize), ++blocks) {
                    const int n = static_cast<int>(std::min(frames - pos, static_cast<size_t>(options.blockSize)));
                    for (size_t i = 0; i < inBuffers.size(); ++i)
                        inBuffers[i].fill(i == 0 ? &input : (i - 1 < sides.size() ? &sides[i - 1] : nullptr), pos, n);
                    for (auto& b : outBuffers) b.fill(nullptr, 0, n);
                    if (options.realtime) {
                        std::this_thread::sleep_until(started + std::chrono::duration<double>(static_cast<double>(pos) / rate));
                        pumpMessages();
                    }
                    // A restart request is acted on between blocks, the plug-in's new
                    // latency read once it has been activated again.
                    const vst3::int32 requests = instance.handler() != nullptr ? instance.handler()->takeRestartRequests() : 0;
                    if ((requests & (vst3::kLatencyChanged | vst3::kIoChanged)) != 0) {
                        if (!instance.reactivate(error)) {
                            code = 1;
                            break;
                        }
                        timing = readTiming(instance);
                        zel::JsonValue entry = zel::JsonValue::object();
                        zel::setMember(entry, "frame", static_cast<long long>(pos));
                        zel::setMember(entry, "flags", static_cast<long long>(requests));
                        zel::setMember(entry, "latency", static_cast<long long>(timing.latency));
                        zel::setMember(entry, "tail", static_cast<long long>(timing.tail));
                        zel::pushItem(restarts, entry);
                    }
                    if (options.skipSilence && silentBlock(inBuffers, n)) {
                        const bool ringing = timing.tail == vst3::kInfiniteTail || sinceSound < timing.tail;
                        sinceSound += static_cast<size_t>(n);
                        if (!ringing) {
                            ++skipped;
                            for (int c = 0; c < output.channels; ++c)
                                output.samples[static_cast<size_t>(c)].insert(output.samples[static_cast<size_t>(c)].end(),
                                                                              static_cast<size_t>(n), 0.0f);
                            continue;
                        }
                    } else {
                        sinceSound = 0;
                    }
                    for (size_t i = 0; i < inBuffers.size(); ++i) inViews[i] = inBuffers[i].view();
                    for (size_t i = 0; i < outBuffers.size(); ++i) outViews[i] = outBuffers[i].view();
                    changes->clear();
                    outChanges->clear();
                    events->clear();
                    addNoteEvents(options.notes, pos, n, *events);
                    if (blocks == 0) {
                        for (const auto& [id, value] : options.parameters)
                            if (auto* q = changes->addParameterData(&id, nullptr)) q->addPoint(0, value, nullptr);
                    }
                    context.projectTimeSamples = static_cast<vst3::TSamples>(pos);
                    context.continousTimeSamples = static_cast<vst3::TSamples>(pos);

                    vst3::ProcessData data{};
                    data.processMode = vst3::kRealtime;
                    data.symbolicSampleSize = vst3::kSample32;
                    data.numSamples = n;
                    data.numInputs = static_cast<vst3::int32>(inViews.size());
                    data.numOutputs = static_cast<vst3::int32>(outViews.size());
                    data.inputs = inViews.empty() ? nullptr : inViews.data();
                    data.outputs = outViews.data();
                    data.inputParameterChanges = changes;
                    data.inputEvents = options.notes.empty() ? nullptr : events;
                    data.outputParameterChanges = outChanges;
                    data.processContext = &context;
                    const vst3::tresult r = instance.processor()->process(&data);
                    if (r != vst3::kResultOk) {
                        char text[96];
                        std::snprintf(text, sizeof text, "process returned 0x%08X at frame %llu", static_cast<unsigned>(r), static_cast<unsigned long long>(pos));
                        error = text;
                        code = 1;
                        break;
                    }
                    forwardOutputChanges(*outChanges, instance.controller());
                    for (int c = 0; c < output.channels; ++c) {
                        const float* out = outBuffers[0].channels[static_cast<size_t>(c)].data();
                        output.samples[static_cast<size_t>(c)].insert(output.samples[static_cast<size_t>(c)].end(), out, out + n);
                    }
                }
                changes->release();
                outChanges->release();
                events->release();
                trace("processed %u blocks", static_cast<unsigned>(blocks));

                if (code == 0 && !zel::writeWav(options.outPath, output, error)) code = 1;
                SavedState savedOut;
                if (code == 0 && !options.stateOut.empty() &&
                    !(captureState(instance, savedOut, error) && writeStateFile(options.stateOut, savedOut, error)))
                    code = 1;
                if (code == 0) {
                    zel::JsonValue s = zel::JsonValue::object();
                    zel::setMember(s, "frames", static_cast<long long>(frames));
                    zel::setMember(s, "blocks", static_cast<long long>(blocks));
                    zel::setMember(s, "blockSize", options.blockSize);
                    zel::setMember(s, "sampleRate", rate);
                    zel::setMember(s, "inputChannels", instance.inputs().empty() ? 0 : instance.inputs()[0].channels);
                    zel::setMember(s, "outputChannels", output.channels);
                    zel::setMember(s, "messagesForwarded", instance.messagesForwarded());
                    zel::setMember(s, "latency", static_cast<long long>(timing.latency));
                    zel::setMember(s, "tail", static_cast<long long>(timing.tail));
                    zel::setMember(s, "restarts", restarts);
                    zel::setMember(s, "skippedBlocks", static_cast<long long>(skipped));
                    if (options.report) {
                        zel::JsonValue report = waitForReport(module, frames, rate, 10000, error);
                        if (!error.empty()) code = 1;
                        zel::setMember(s, "report", report);
                    }
                    if (options.renderSeconds > 0.0) {
                        zel::JsonValue rendered = renderOffline(module, options.renderSeconds, error);
                        if (!error.empty()) code = 1;
                        zel::setMember(s, "render", rendered);
                    }
                    summary = zel::writeJson(s);
                }
            }
        }
    }  // the instance is torn down here, before the module goes
    host->release();
    module.close();
    return code;
}

}  // namespace zelhost
