#include "tools/zelhost/session_run.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <thread>

#include "base/json.h"
#include "tools/wav/wav_file.h"
#include "tools/zelhost/factory_info.h"
#include "tools/zelhost/host_objects.h"
#include "tools/zelhost/plugin_instance.h"
#include "tools/zelhost/plugin_module.h"
#include "tools/zelhost/process_run.h"
#include "tools/zelhost/trace.h"

namespace zelhost {
namespace {

// Pumps for up to `ms` until `done` holds.
template <class Done>
bool pumpUntil(Done done, int ms) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    for (;;) {
        pumpMessages();
        if (done()) return true;
        if (GetTickCount64() >= end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// One track: its instance, input, stereo buffers and collected output.
struct Track {
    std::unique_ptr<PluginInstance> instance;
    zel::WavData input;
    zel::WavData output;
    std::vector<float> inL, inR, outL, outR;
    float* inPointers[2] = {};
    float* outPointers[2] = {};
};

void fillBlock(Track& t, size_t pos, int n) {
    for (int c = 0; c < 2; ++c) {
        std::vector<float>& to = c == 0 ? t.inL : t.inR;
        std::fill(to.begin(), to.end(), 0.0f);
        const auto& from = t.input.samples[static_cast<size_t>(std::min(c, t.input.channels - 1))];
        for (int i = 0; i < n && pos + static_cast<size_t>(i) < from.size(); ++i) to[static_cast<size_t>(i)] = from[pos + static_cast<size_t>(i)];
    }
}

bool processBlock(Track& t, int n, size_t pos) {
    // Refilled per call: the plug-in may have moved the pointers.
    t.inPointers[0] = t.inL.data();
    t.inPointers[1] = t.inR.data();
    t.outPointers[0] = t.outL.data();
    t.outPointers[1] = t.outR.data();
    vst3::AudioBusBuffers in{}, out{};
    in.numChannels = 2;
    in.channelBuffers32 = t.inPointers;
    out.numChannels = 2;
    out.channelBuffers32 = t.outPointers;
    vst3::ProcessContext context{};
    context.state = vst3::ProcessContext::kPlaying;
    context.sampleRate = t.output.sampleRate;
    context.projectTimeSamples = static_cast<vst3::TSamples>(pos);
    vst3::ProcessData data{};
    data.processMode = vst3::kRealtime;
    data.symbolicSampleSize = vst3::kSample32;
    data.numSamples = n;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.processContext = &context;
    if (t.instance->processor()->process(&data) != vst3::kResultOk) return false;
    for (int c = 0; c < 2; ++c) {
        const std::vector<float>& from = c == 0 ? t.outL : t.outR;
        t.output.samples[static_cast<size_t>(c)].insert(t.output.samples[static_cast<size_t>(c)].end(), from.begin(),
                                                         from.begin() + n);
    }
    return true;
}

zel::JsonValue exportJson(const PluginModule& module, const char* name) {
    using Text = const char* (*)();
    auto get = reinterpret_cast<Text>(module.symbol(name));
    return get != nullptr ? zel::parseJson(get()) : zel::JsonValue();
}

bool parseNumberText(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(value);
}

std::vector<std::string> splitColons(const std::string& text) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == ':') {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    return parts;
}

}  // namespace

const char* const kSessionUsage =
    "  zelhost session BUNDLE --track IN.wav [--track IN2.wav ...] --out-dir DIR [--block N]\n"
    "                  [--remote-insert TRACK:gain|pan ...] [--mixer CH:GAINDB:PAN[:mute][:solo] ...] [--verbose]\n"
    "session runs one instance per --track in one process (ZELAnalyzer forms one session of them),\n"
    "writes DIR/trackN.wav, and prints the run and the module's session as JSON.\n";

bool parseSessionArgs(const std::vector<std::string>& args, SessionOptions& options, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--verbose") continue;
        if (i + 1 >= args.size()) {
            error = a.rfind("--", 0) == 0 ? a + " needs a value" : "unexpected argument \"" + a + "\"";
            return false;
        }
        const std::string& v = args[++i];
        double number = 0.0;
        if (a == "--track") {
            options.tracks.push_back(v);
        } else if (a == "--out-dir") {
            options.outDir = v;
        } else if (a == "--block") {
            if (!parseNumberText(v, number) || number < 1 || number > (1 << 20) || number != std::floor(number)) {
                error = "--block must be a whole number from 1 to 1048576";
                return false;
            }
            options.blockSize = static_cast<int>(number);
        } else if (a == "--remote-insert") {
            const std::vector<std::string> parts = splitColons(v);
            if (parts.size() != 2 || !parseNumberText(parts[0], number) || number < 0 || number > 7 ||
                number != std::floor(number) || (parts[1] != "gain" && parts[1] != "pan")) {
                error = "--remote-insert needs TRACK:gain or TRACK:pan with TRACK 0..7";
                return false;
            }
            options.remoteInserts.push_back({static_cast<int>(number), parts[1] == "gain" ? 1 : 2});
        } else if (a == "--mixer") {
            const std::vector<std::string> parts = splitColons(v);
            SessionMixerSetting m;
            double channel = 0.0;
            bool ok = parts.size() >= 3 && parseNumberText(parts[0], channel) && channel >= 0 && channel <= 7 &&
                      channel == std::floor(channel) && parseNumberText(parts[1], m.gainDb) &&
                      parseNumberText(parts[2], m.pan);
            for (size_t p = 3; ok && p < parts.size(); ++p) {
                if (parts[p] == "mute") {
                    m.mute = true;
                } else if (parts[p] == "solo") {
                    m.solo = true;
                } else {
                    ok = false;
                }
            }
            if (!ok) {
                error = "--mixer needs CH:GAINDB:PAN[:mute][:solo] with CH 0..7";
                return false;
            }
            m.channel = static_cast<int>(channel);
            options.mixer.push_back(m);
        } else {
            error = "unknown option \"" + a + "\"";
            return false;
        }
    }
    if (options.tracks.empty()) {
        error = "session needs --track";
        return false;
    }
    if (options.outDir.empty()) {
        error = "session needs --out-dir";
        return false;
    }
    return true;
}

int runSession(const SessionOptions& options, std::string& summary, std::string& error) {
    std::vector<Track> tracks(options.tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i)
        if (!readInputWav(options.tracks[i], tracks[i].input, error)) return 1;
    if (tracks.empty()) {
        error = "session needs at least one --track";
        return 1;
    }
    const double rate = tracks[0].input.sampleRate;
    CreateDirectoryW(std::wstring(options.outDir.begin(), options.outDir.end()).c_str(), nullptr);

    PluginModule module;
    if (!module.open(options.module, error)) return 1;
    auto* host = new HostApplication();
    int code = 1;
    {
        vst3::PClassInfo info{};
        if (findClass(module.factory(), vst3::kVstAudioEffectClass, info) < 0) {
            error = "the module has no \"Audio Module Class\" class";
        }
        for (size_t i = 0; error.empty() && i < tracks.size(); ++i) {
            Track& t = tracks[i];
            t.instance = std::make_unique<PluginInstance>(module.factory(), host);
            if (!t.instance->create(info.cid, false, error)) break;
            const vst3::SpeakerArrangement wanted =
                t.input.channels == 1 ? vst3::SpeakerArr::kMono : vst3::SpeakerArr::kStereo;
            if (!t.instance->prepare({wanted}, 1, rate, options.blockSize, error)) break;
            t.inL.assign(static_cast<size_t>(options.blockSize), 0.0f);
            t.inR = t.outL = t.outR = t.inL;
            t.output.sampleRate = static_cast<int>(rate);
            t.output.channels = 2;
            t.output.samples.assign(2, {});
        }
        using MixerSet = int (*)(int, double, double, int, int, int);
        using RemoteInsert = int (*)(int, int);
        using CanvasAt = const char* (*)(int);
        auto mixerSet = reinterpret_cast<MixerSet>(module.symbol("ZEL_DebugMixerSet"));
        auto remoteInsert = reinterpret_cast<RemoteInsert>(module.symbol("ZEL_DebugRemoteInsert"));
        auto canvasAt = reinterpret_cast<CanvasAt>(module.symbol("ZEL_DebugCanvasAt"));
        if (error.empty() && (!options.mixer.empty() || !options.remoteInserts.empty()) &&
            (mixerSet == nullptr || remoteInsert == nullptr || canvasAt == nullptr))
            error = "the module has no session diagnostic exports";
        for (const SessionMixerSetting& m : options.mixer) {
            if (!error.empty()) break;
            if (mixerSet(m.channel, m.gainDb, m.pan, m.mute, m.solo, 0) != 1)
                error = "ZEL_DebugMixerSet refused channel " + std::to_string(m.channel);
        }
        for (const SessionRemoteInsert& r : options.remoteInserts) {
            if (!error.empty()) break;
            auto nodes = [&] {
                const zel::JsonValue canvas = zel::parseJson(canvasAt(r.track));
                return zel::numberMember(canvas, "count", 0);
            };
            const double before = nodes();
            if (remoteInsert(r.track, r.kind) != 1) {
                error = "ZEL_DebugRemoteInsert refused track " + std::to_string(r.track);
            } else if (!pumpUntil([&] { return nodes() > before; }, 5000)) {
                error = "the instance on track " + std::to_string(r.track) + " did not apply the remote edit";
            }
        }

        if (error.empty()) {
            size_t frames = 0;
            for (const Track& t : tracks) frames = std::max(frames, t.input.samples[0].size());
            // The audio thread runs every track's block in track order; this
            // thread meanwhile serves window messages.
            std::atomic<bool> done{false};
            std::atomic<bool> failed{false};
            size_t blocks = 0;
            std::thread audio([&] {
                for (size_t pos = 0; pos < frames && !failed; pos += static_cast<size_t>(options.blockSize), ++blocks) {
                    const int n = static_cast<int>(std::min(frames - pos, static_cast<size_t>(options.blockSize)));
                    for (Track& t : tracks) {
                        fillBlock(t, pos, n);
                        if (!processBlock(t, n, pos)) failed = true;
                    }
                }
                done = true;
            });
            pumpUntil([&] { return done.load(); }, 24 * 3600 * 1000);
            audio.join();
            trace("session processed %u blocks of %u tracks", static_cast<unsigned>(blocks),
                  static_cast<unsigned>(tracks.size()));
            if (failed) error = "process failed";
            for (size_t i = 0; error.empty() && i < tracks.size(); ++i) {
                const std::string path = options.outDir + "/track" + std::to_string(i + 1) + ".wav";
                zel::writeWav(path, tracks[i].output, error);
            }
            if (error.empty()) {
                zel::JsonValue s = zel::JsonValue::object();
                zel::setMember(s, "tracks", static_cast<int>(tracks.size()));
                zel::setMember(s, "frames", static_cast<long long>(frames));
                zel::setMember(s, "blocks", static_cast<long long>(blocks));
                zel::setMember(s, "blockSize", options.blockSize);
                zel::setMember(s, "sampleRate", rate);
                zel::setMember(s, "pid", static_cast<long long>(GetCurrentProcessId()));
                zel::setMember(s, "session", exportJson(module, "ZEL_DebugSession"));
                // The analysis of the capture, which holds one track's audio.
                std::string reportError;
                zel::setMember(s, "report", waitForReport(module, frames, rate, 5000, reportError));
                summary = zel::writeJson(s);
                code = 0;
            }
        }
        for (Track& t : tracks) t.instance.reset();  // torn down before the module goes
        pumpMessages();
    }
    host->release();
    module.close();
    return code;
}

}  // namespace zelhost
