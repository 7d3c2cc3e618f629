/*
 * Runs the `zelhost ara` command. It loads the WAV sources into an AraHost, opens the plug-in
 * module and reaches the ARA factory through the main factory class. It then builds a document
 * with one musical context, one region sequence, and a source, modification and region per file
 * laid end to end. The order matters: the document is built, then the component is bound with
 * roles and given its regions, and only then activated and played block by block with its output
 * compared to the input. Afterwards the plug-in's debug arrangement export is read, and the
 * document and component are torn down in the chosen order before ARA is uninitialized. Reader
 * counts and results form the JSON summary.
 */
#include "tools/zelhost/ara_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

// Set before windows.h and psapi.h so GetProcessMemoryInfo resolves to the kernel32 K32 entry
// point and psapi.lib is not needed.
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>

#include "araplugin/ara_interface.h"
#include "base/json.h"
#include "tools/zelhost/ara_host.h"
#include "tools/zelhost/factory_info.h"
#include "tools/zelhost/host_objects.h"
#include "tools/zelhost/plugin_instance.h"
#include "tools/zelhost/plugin_module.h"
#include "vst3/ara.h"

namespace zelhost {

// Help text for the command; the option names here must match those parseAraArgs accepts.
const char* kAraUsage =
    "  zelhost ara BUNDLE --source A.wav [--source B.wav ...] [--tempo BPM] [--signature N/D] [--block N]\n"
    "                  [--roles KNOWN/ASSIGNED] [--silent-input] [--destroy-source K] [--document-first] [--plain]\n"
    "                  [--rate R] [--out OUT.wav] [--realtime]\n"
    "Sources lie end to end on one track, each at its own rate, in a project at rate R (default: the first\n"
    "source's); --out writes what the processing produced over the whole arrangement; blocks are processed\n"
    "in offline mode unless --realtime is given; --roles takes the ARA role flags\n"
    "(1 playback renderer, 2 editor renderer, 4 editor view; default 7/7); --silent-input feeds silence\n"
    "instead of the regions' audio; --destroy-source destroys source K after playback and reports again;\n"
    "--document-first destroys the document controller before the component; --plain plays the sources\n"
    "as a host without ARA would (no document) and reports the arrangement all the same.\n";

namespace {

using namespace ARA;
using zel::JsonValue;
using zel::setMember;

// Parses base-10 text into [low, high], both ends included. Empty text or any trailing character
// such as "12x" fails, and an overflowing value fails because strtol clamps it past high.
bool wholeNumber(const std::string& text, int low, int high, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

std::string idText(const char* id) { return idToStoredHex(id); }

// Copies the factory record's fields into JSON. The chained-IDs array only contributes its count.
JsonValue describeFactoryRecord(const ARAFactory* f) {
    JsonValue o = JsonValue::object();
    setMember(o, "structSize", static_cast<long long>(f->structSize));
    setMember(o, "lowestApiGeneration", f->lowestSupportedApiGeneration);
    setMember(o, "highestApiGeneration", f->highestSupportedApiGeneration);
    setMember(o, "factoryID", f->factoryID);
    setMember(o, "plugInName", f->plugInName);
    setMember(o, "manufacturerName", f->manufacturerName);
    setMember(o, "informationURL", f->informationURL);
    setMember(o, "version", f->version);
    setMember(o, "documentArchiveID", f->documentArchiveID);
    setMember(o, "compatibleDocumentArchiveIDs", static_cast<long long>(f->compatibleDocumentArchiveIDsCount));
    JsonValue types = JsonValue::array();
    for (ARASize i = 0; i < f->analyzeableContentTypesCount; ++i) zel::pushItem(types, f->analyzeableContentTypes[i]);
    setMember(o, "analyzeableContentTypes", types);
    setMember(o, "transformationFlags", f->supportedPlaybackTransformationFlags);
    // The field is read only when structSize is at least 128, because shorter records end before
    // it.
    if (f->structSize >= 128) setMember(o, "supportsStoringAudioFileChunks", f->supportsStoringAudioFileChunks != 0);
    return o;
}

// The factory through the main factory class of the plug-in factory.
const ARAFactory* mainFactoryRecord(vst3::IPluginFactory* factory, JsonValue& out, std::string& error) {
    vst3::PClassInfo info{};
    if (findClass(factory, vst3::kAraMainFactoryClass, info) < 0) {
        error = "the module has no \"ARA Main Factory Class\" class";
        return nullptr;
    }
    void* obj = nullptr;
    const vst3::tresult r = factory->createInstance(info.cid, ARA::IMainFactory::iid, &obj);
    setMember(out, "mainFactoryClass", idText(info.cid));
    setMember(out, "mainFactoryName", info.name);
    if (r != vst3::kResultOk || obj == nullptr) {
        error = "createInstance of the ARA main factory class failed";
        return nullptr;
    }
    auto* main = static_cast<ARA::IMainFactory*>(obj);
    const ARAFactory* record = main->getFactory();
    main->release();
    if (record == nullptr || record->structSize < 124) error = "the main factory gave no usable ARA factory";
    return error.empty() ? record : nullptr;
}

// Parallel vectors indexed by source position, matching host.sources. A destroyed source leaves
// null entries that destroy() skips.
struct DocumentObjects {
    ARAMusicalContextRef context = nullptr;
    ARARegionSequenceRef sequence = nullptr;
    std::vector<ARAAudioSourceRef> sources;
    std::vector<ARAAudioModificationRef> modifications;
    std::vector<ARAPlaybackRegionRef> regions;
    std::vector<double> starts;  // seconds in playback time
};

// The document controller of one run, each call made as a host makes it.
class HostDocument {
public:
    HostDocument(AraHost& host, const ARADocumentControllerInstance* instance) : host_(host), instance_(instance) {}
    ARADocumentControllerRef ref() const { return instance_->documentControllerRef; }
    const ARADocumentControllerInterface& dc() const { return *instance_->documentControllerInterface; }
    AraHost& host() { return host_; }

    // Everything is created in a single edit cycle inside a Call, so readers the plug-in opens
    // meanwhile count as inside a document call. Sources, modifications and regions get host
    // reference i + 1, which AraHost::createReader turns back into a position. Regions lie end to
    // end: a 48000-frame source at 48000 Hz fills 0 to 1.0 s and the next one starts at 1.0 s.
    void build(DocumentObjects& objects) {
        AraHost::Call call(host_);
        dc().beginEditing(ref());
        ARAMusicalContextProperties mc{sizeof(mc), "zelhost song", 0, nullptr};
        objects.context = dc().createMusicalContext(ref(), reinterpret_cast<ARAMusicalContextHostRef>(1), &mc);
        ARARegionSequenceProperties seq{sizeof(seq), "Track 1", 0, objects.context, nullptr};
        objects.sequence = dc().createRegionSequence(ref(), reinterpret_cast<ARARegionSequenceHostRef>(1), &seq);
        double at = 0.0;
        for (std::size_t i = 0; i < host_.sources.size(); ++i) {
            const AraHostSource& s = host_.sources[i];
            ARAAudioSourceProperties sp{};
            sp.structSize = sizeof(sp);
            sp.name = s.name.c_str();
            sp.persistentID = s.name.c_str();
            // The sample count comes from channel 0, because WavData keeps every channel the same
            // length.
            sp.sampleCount = static_cast<ARASampleCount>(s.audio.samples.empty() ? 0 : s.audio.samples[0].size());
            sp.sampleRate = s.audio.sampleRate;
            sp.channelCount = s.audio.channels;
            ARAAudioSourceRef src =
                dc().createAudioSource(ref(), reinterpret_cast<ARAAudioSourceHostRef>(i + 1), &sp);
            dc().enableAudioSourceSamplesAccess(ref(), src, kARATrue);
            ARAAudioModificationProperties mp{sizeof(mp), s.name.c_str(), s.name.c_str()};
            ARAAudioModificationRef mod =
                dc().createAudioModification(ref(), src, reinterpret_cast<ARAAudioModificationHostRef>(i + 1), &mp);
            const double seconds = static_cast<double>(sp.sampleCount) / s.audio.sampleRate;
            ARAPlaybackRegionProperties rp{};
            rp.structSize = sizeof(rp);
            // Equal durations in modification and playback time ask for no stretching.
            rp.durationInModificationTime = seconds;
            rp.startInPlaybackTime = at;
            rp.durationInPlaybackTime = seconds;
            rp.musicalContextRef = objects.context;
            rp.regionSequenceRef = objects.sequence;
            rp.name = s.name.c_str();
            objects.regions.push_back(
                dc().createPlaybackRegion(ref(), mod, reinterpret_cast<ARAPlaybackRegionHostRef>(i + 1), &rp));
            objects.sources.push_back(src);
            objects.modifications.push_back(mod);
            objects.starts.push_back(at);
            at += seconds;
        }
        dc().endEditing(ref());
    }

    // Destroys source k with its modification and region, in one edit cycle.
    void destroySource(DocumentObjects& objects, std::size_t k) {
        AraHost::Call call(host_);
        dc().beginEditing(ref());
        dc().destroyPlaybackRegion(ref(), objects.regions[k]);
        dc().destroyAudioModification(ref(), objects.modifications[k]);
        dc().enableAudioSourceSamplesAccess(ref(), objects.sources[k], kARAFalse);
        dc().destroyAudioSource(ref(), objects.sources[k]);
        dc().endEditing(ref());
        objects.regions[k] = nullptr;
        objects.modifications[k] = nullptr;
        objects.sources[k] = nullptr;
    }

    // Destroys everything, then the controller.
    void destroy(DocumentObjects& objects) {
        AraHost::Call call(host_);
        dc().beginEditing(ref());
        for (auto r : objects.regions)
            if (r != nullptr) dc().destroyPlaybackRegion(ref(), r);
        for (auto m : objects.modifications)
            if (m != nullptr) dc().destroyAudioModification(ref(), m);
        for (auto s : objects.sources) {
            if (s == nullptr) continue;
            dc().enableAudioSourceSamplesAccess(ref(), s, kARAFalse);
            dc().destroyAudioSource(ref(), s);
        }
        dc().destroyRegionSequence(ref(), objects.sequence);
        dc().destroyMusicalContext(ref(), objects.context);
        dc().endEditing(ref());
        dc().destroyDocumentController(ref());
    }

private:
    AraHost& host_;
    const ARADocumentControllerInstance* instance_;
};

// Asks the plug-in's ZEL_DebugArrangement export for its view of the arrangement as JSON text. A
// missing export gives a null value, while a parse failure sets `error` and still returns what
// parseJson gave.
JsonValue arrangementOf(const PluginModule& module, std::string& error) {
    using Text = const char* (*)();
    auto get = reinterpret_cast<Text>(module.symbol("ZEL_DebugArrangement"));
    if (get == nullptr) {
        error = "the module has no ZEL_DebugArrangement export";
        return JsonValue();
    }
    std::string parseError;
    JsonValue v = zel::parseJson(get(), &parseError);
    if (!parseError.empty()) error = "the arrangement export gave no JSON: " + parseError;
    return v;
}

// Memory the process has committed, in MiB.
double committedMiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0.0;
    return static_cast<double>(counters.PagefileUsage) / (1024.0 * 1024.0);
}

// Frames of the whole arrangement at the project's rate.
std::size_t arrangementFrames(const AraHost& host, const std::vector<double>& starts, double rate) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < host.sources.size(); ++i) {
        const zel::WavData& a = host.sources[i].audio;
        const double seconds = static_cast<double>(a.samples[0].size()) / a.sampleRate;
        total = std::max(total, static_cast<std::size_t>(std::llround((starts[i] + seconds) * rate)));
    }
    return total;
}

// Plays the timeline of all regions through the processor and compares the
// output with the regions' own audio.
JsonValue play(PluginInstance& instance, const AraHost& host, const DocumentObjects& objects, double rate,
               const AraOptions& options, zel::WavData* written, double committedBefore, std::string& error) {
    // The whole arrangement at the project's rate; the input timeline holds
    // the sources at that rate (a source at another rate is not fed or
    // compared).
    const std::size_t total = arrangementFrames(host, objects.starts, rate);
    // Output is compared with the input only when every source already runs at the project rate.
    bool compared = true;
    for (const AraHostSource& s : host.sources) compared = compared && s.audio.sampleRate == rate;
    std::vector<float> timeline[2];
    for (auto& t : timeline) t.assign(total, 0.0f);
    for (std::size_t i = 0; i < host.sources.size(); ++i) {
        const zel::WavData& a = host.sources[i].audio;
        if (a.sampleRate != rate) continue;
        const auto start = static_cast<std::size_t>(std::llround(objects.starts[i] * rate));
        for (int c = 0; c < 2; ++c) {
            // A mono source feeds both channels through min(c, channels - 1). A source with more
            // than two channels gives only its first two.
            const auto& in = a.samples[static_cast<std::size_t>(std::min(c, a.channels - 1))];
            // The copy is clipped to the frames left after start, so rounding cannot write past
            // the timeline.
            std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(std::min(in.size(), total - start)),
                      timeline[c].begin() + static_cast<std::ptrdiff_t>(start));
        }
    }
    const int block = options.blockSize;
    const std::size_t ins = instance.inputs().size();
    // Each input bus gets two buffers, but only the buffers of bus 0 are filled per block, so any
    // other bus gets silence. An inactive bus is passed with zero channels and no pointers.
    std::vector<std::vector<float>> inputs(ins * 2, std::vector<float>(static_cast<std::size_t>(block)));
    std::vector<std::vector<float>> outputs(2, std::vector<float>(static_cast<std::size_t>(block)));
    std::vector<std::vector<float*>> inPointers(ins);
    std::vector<vst3::AudioBusBuffers> inViews(ins);
    for (std::size_t b = 0; b < ins; ++b) {
        inPointers[b] = {inputs[b * 2].data(), inputs[b * 2 + 1].data()};
        inViews[b].numChannels = instance.inputs()[b].active ? 2 : 0;
        inViews[b].channelBuffers32 = instance.inputs()[b].active ? inPointers[b].data() : nullptr;
    }
    float* outPointers[2] = {outputs[0].data(), outputs[1].data()};
    vst3::AudioBusBuffers outView{};
    outView.numChannels = 2;
    outView.channelBuffers32 = outPointers;
    vst3::ProcessContext context{};
    // Only the playing state and the rate are set, so the context marks no tempo or signature as
    // valid; the tempo reaches the plug-in through ARA content.
    context.state = vst3::ProcessContext::kPlaying;
    context.sampleRate = rate;
    double maxDifference = 0.0, outputEnergy = 0.0, maxCommitted = 0.0;
    // The last block takes what is left: 1000 frames with a block of 256 run as 256, 256, 256 and
    // 232.
    for (std::size_t pos = 0; pos < total; pos += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min(total - pos, static_cast<std::size_t>(block)));
        for (int c = 0; c < 2; ++c) {
            float* in = inputs[static_cast<std::size_t>(c)].data();
            if (options.silentInput)
                std::fill(in, in + n, 0.0f);
            else
                std::copy(timeline[c].begin() + static_cast<std::ptrdiff_t>(pos),
                          timeline[c].begin() + static_cast<std::ptrdiff_t>(pos) + n, in);
        }
        context.projectTimeSamples = static_cast<vst3::TSamples>(pos);
        vst3::ProcessData data{};
        data.processMode = options.realtime ? vst3::kRealtime : vst3::kOffline;
        data.symbolicSampleSize = vst3::kSample32;
        data.numSamples = n;
        data.numInputs = static_cast<vst3::int32>(ins);
        data.numOutputs = 1;
        data.inputs = inViews.data();
        data.outputs = &outView;
        data.processContext = &context;
        // Memory is sampled on the first block and every 64th block after it, so the peak stays
        // close without a query per block.
        if ((pos / static_cast<std::size_t>(block)) % 64 == 0) maxCommitted = std::max(maxCommitted, committedMiB());
        // A failed process stops playback, and that block's output is neither written nor
        // compared, but the summary is still built.
        if (instance.processor()->process(&data) != vst3::kResultOk) {
            error = "process failed";
            break;
        }
        for (int c = 0; c < 2; ++c) {
            if (written != nullptr)
                std::copy(outputs[static_cast<std::size_t>(c)].begin(), outputs[static_cast<std::size_t>(c)].begin() + n,
                          written->samples[static_cast<std::size_t>(c)].begin() + static_cast<std::ptrdiff_t>(pos));
            for (int i = 0; i < n; ++i) {
                const double out = outputs[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
                // The output is compared against the timeline even with --silent-input, so the
                // difference then shows how far the output strays from the sources' audio.
                maxDifference = std::max(maxDifference, std::fabs(out - timeline[c][pos + static_cast<std::size_t>(i)]));
                outputEnergy += out * out;
            }
        }
    }
    JsonValue o = JsonValue::object();
    setMember(o, "frames", static_cast<long long>(total));
    setMember(o, "silentInput", options.silentInput);
    setMember(o, "rate", rate);
    setMember(o, "activationMs", instance.activationMs());
    // What the process committed beyond what it had before activation and
    // this host's own timeline: the plug-in's growth while playing.
    const double timelineMiB = 2.0 * static_cast<double>(total) * sizeof(float) / (1024.0 * 1024.0);
    setMember(o, "committedMaxMiB", std::max(maxCommitted, committedMiB()));
    // The peak commit minus the commit before activation minus the timeline. It can come out
    // negative when the plug-in grew less than the timeline.
    setMember(o, "pluginGrowthMiB", std::max(maxCommitted, committedMiB()) - committedBefore - timelineMiB);
    setMember(o, "processMode", options.realtime ? "realtime" : "offline");
    setMember(o, "compared", compared);
    setMember(o, "maxDifference", maxDifference);
    // True only for an exact sample-for-sample match at the project rate.
    setMember(o, "unchanged", compared && maxDifference == 0.0);
    // RMS over both channels, so the energy is divided by 2 * total frames.
    setMember(o, "outputRms", total > 0 ? std::sqrt(outputEnergy / (2.0 * static_cast<double>(total))) : 0.0);
    return o;
}

// Activates the component at the project's rate, plays the arrangement
// through it and writes what it produced when asked. False with `error` when
// activation failed.
bool activateAndPlay(PluginInstance& instance, const AraHost& host, const DocumentObjects& objects, double rate,
                     const AraOptions& options, JsonValue& out, std::string& error) {
    // The output buffer is allocated before `before` is measured, so its memory is not counted as
    // plug-in growth.
    zel::WavData written;
    if (!options.out.empty()) {
        written.sampleRate = static_cast<int>(std::lround(rate));
        written.channels = 2;
        written.samples.assign(2, std::vector<float>(arrangementFrames(host, objects.starts, rate), 0.0f));
    }
    const double before = committedMiB();
    // Set before prepare, so the component is activated in the mode that play then passes in every
    // block.
    instance.setProcessMode(options.realtime ? vst3::kRealtime : vst3::kOffline);
    const std::vector<vst3::SpeakerArrangement> wanted{vst3::SpeakerArr::kStereo};
    if (!instance.prepare(wanted, 1, rate, options.blockSize, error)) return false;
    JsonValue playback =
        play(instance, host, objects, rate, options, options.out.empty() ? nullptr : &written, before, error);
    setMember(playback, "committedBeforeMiB", before);
    setMember(out, "playback", playback);
    // The file is written only when play left `error` empty. A process failure still returns true
    // with `error` set, so callers also check `error`.
    return options.out.empty() || !error.empty() || zel::writeWav(options.out, written, error);
}

}  // namespace

// Flag options take no value, and every other option consumes the next argument. --verbose is
// accepted and ignored here.
bool parseAraArgs(const std::vector<std::string>& args, AraOptions& options, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        const std::string v = hasValue ? args[i + 1] : "";
        if (a == "--silent-input") {
            options.silentInput = true;
            continue;
        }
        if (a == "--document-first") {
            options.documentFirst = true;
            continue;
        }
        if (a == "--plain") {
            options.plain = true;
            continue;
        }
        if (a == "--realtime") {
            options.realtime = true;
            continue;
        }
        if (a == "--verbose") continue;
        if (!hasValue) {
            error = a + " needs a value";
            return false;
        }
        ++i;
        if (a == "--source") {
            options.sources.push_back(v);
        } else if (a == "--tempo") {
            char* end = nullptr;
            options.bpm = std::strtod(v.c_str(), &end);
            // The negated range test also rejects NaN. An empty value parses as 0 and fails the
            // range.
            if (*end != '\0' || !(options.bpm >= 20.0 && options.bpm <= 999.0)) {
                error = "--tempo needs BPM from 20 to 999";
                return false;
            }
        } else if (a == "--signature") {
            const std::size_t slash = v.find('/');
            if (slash == std::string::npos || !wholeNumber(v.substr(0, slash), 1, 64, options.numerator) ||
                !wholeNumber(v.substr(slash + 1), 1, 64, options.denominator)) {
                error = "--signature needs N/D with whole numbers from 1 to 64";
                return false;
            }
        } else if (a == "--block") {
            if (!wholeNumber(v, 1, 1 << 16, options.blockSize)) {
                error = "--block needs a whole number from 1 to 65536";
                return false;
            }
        } else if (a == "--roles") {
            const std::size_t slash = v.find('/');
            if (slash == std::string::npos || !wholeNumber(v.substr(0, slash), 0, 7, options.knownRoles) ||
                !wholeNumber(v.substr(slash + 1), 0, 7, options.assignedRoles)) {
                error = "--roles needs KNOWN/ASSIGNED with flags from 0 to 7";
                return false;
            }
        } else if (a == "--rate") {
            char* end = nullptr;
            options.rate = std::strtod(v.c_str(), &end);
            if (*end != '\0' || !(options.rate >= 1000.0 && options.rate <= 768000.0)) {
                error = "--rate needs a sample rate from 1000 to 768000";
                return false;
            }
        } else if (a == "--out") {
            options.out = v;
        } else if (a == "--destroy-source") {
            // Only the upper bound is checked here against 1000, and the real source count is
            // checked after the loop.
            if (!wholeNumber(v, 0, 1000, options.destroySource)) {
                error = "--destroy-source needs a source number";
                return false;
            }
        } else {
            error = "unknown option \"" + a + "\"";
            return false;
        }
    }
    if (options.sources.empty()) {
        error = "ara needs at least one --source";
        return false;
    }
    // Checked after all arguments are read, because --source options may follow --destroy-source.
    if (options.destroySource >= static_cast<int>(options.sources.size())) {
        error = "--destroy-source names no source";
        return false;
    }
    return true;
}

int runAra(const AraOptions& options, std::string& summary, std::string& error) {
    AraHost araHost;
    araHost.bpm = options.bpm;
    araHost.numerator = options.numerator;
    araHost.denominator = options.denominator;
    for (const std::string& path : options.sources) {
        AraHostSource s;
        const std::size_t slash = path.find_last_of("/\\");
        // The name is the last path component under either separator. build uses it as both name
        // and persistent ID.
        s.name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (!zel::readWav(path, s.audio, error)) return 1;
        // The check is on channel 0, because build, play and arrangementFrames read samples[0] of
        // every source.
        if (s.audio.channels < 1 || s.audio.samples[0].empty()) {
            error = path + ": no audio";
            return 1;
        }
        araHost.sources.push_back(std::move(s));
    }
    // The project rate is --rate when given, and otherwise the first source's rate.
    const double rate = options.rate > 0.0 ? options.rate : araHost.sources[0].audio.sampleRate;

    PluginModule module;
    if (!module.open(options.module, error)) return 1;
    // Released at the very end, after the module is closed.
    auto* vstHost = new HostApplication();
    JsonValue out = JsonValue::object();
    int code = 1;
    {
        // The scope ends before the reader counts are read and before module.close, so the
        // instance's destructor runs while the module is still loaded.
        JsonValue factoryInfo = JsonValue::object();
        // A plain run never looks up the ARA factory, so factory stays null and only the audio
        // effect class is used.
        const ARAFactory* factory = options.plain ? nullptr : mainFactoryRecord(module.factory(), factoryInfo, error);
        PluginInstance instance(module.factory(), vstHost);
        vst3::PClassInfo audioClass{};
        if (error.empty() && findClass(module.factory(), vst3::kVstAudioEffectClass, audioClass) < 0)
            error = "the module has no \"Audio Module Class\" class";
        ARA::IPlugInEntryPoint* entry = nullptr;
        ARA::IPlugInEntryPoint2* entry2 = nullptr;
        if (error.empty() && instance.create(audioClass.cid, false, error) && !options.plain) {
            void* obj = nullptr;
            if (instance.component()->queryInterface(ARA::IPlugInEntryPoint::iid, &obj) == vst3::kResultOk)
                entry = static_cast<ARA::IPlugInEntryPoint*>(obj);
            obj = nullptr;
            if (instance.component()->queryInterface(ARA::IPlugInEntryPoint2::iid, &obj) == vst3::kResultOk)
                entry2 = static_cast<ARA::IPlugInEntryPoint2*>(obj);
            // Both entry points are required: the first gives the factory for comparison and the
            // second binds with roles.
            if (entry == nullptr || entry2 == nullptr) error = "the component offers no ARA 2 entry point";
        }
        // Source starts are computed as build computes them, so the plain playback and arrangement
        // line up with the ARA run.
        if (error.empty() && options.plain) {
            // A host without ARA: the component only processes.
            DocumentObjects objects;
            double at = 0.0;
            for (const AraHostSource& s : araHost.sources) {
                objects.starts.push_back(at);
                at += static_cast<double>(s.audio.samples[0].size()) / s.audio.sampleRate;
            }
            if (activateAndPlay(instance, araHost, objects, rate, options, out, error))
                setMember(out, "arrangement", arrangementOf(module, error));
            instance.shutdown();
        } else if (error.empty()) {
            setMember(factoryInfo, "audioClassName", audioClass.name);
            setMember(factoryInfo, "record", describeFactoryRecord(factory));
            // Checks that the entry point hands out the same factory record pointer as the main
            // factory class.
            setMember(factoryInfo, "sameFactoryThroughEntryPoint", entry->getFactory() == factory);
            setMember(out, "factory", factoryInfo);

            // Initializes ARA at the highest API generation the factory reports. This must come
            // before creating any document controller.
            ARAInterfaceConfiguration config{sizeof(config), factory->highestSupportedApiGeneration, nullptr};
            factory->initializeARAWithConfiguration(&config);
            ARADocumentProperties docProps{sizeof(docProps), "zelhost document"};
            const ARADocumentControllerInstance* dci = nullptr;
            {
                AraHost::Call call(araHost);
                dci = factory->createDocumentControllerWithDocument(&araHost.instance, &docProps);
            }
            if (dci == nullptr) {
                error = "createDocumentControllerWithDocument gave none";
            } else {
                HostDocument doc(araHost, dci);
                DocumentObjects objects;
                doc.build(objects);

                // Binding comes after build, so regions exist to hand to the renderer, and before
                // activation.
                const ARAPlugInExtensionInstance* ext = entry2->bindToDocumentControllerWithRoles(
                    doc.ref(), options.knownRoles, options.assignedRoles);
                JsonValue roles = JsonValue::object();
                setMember(roles, "known", options.knownRoles);
                setMember(roles, "assigned", options.assignedRoles);
                setMember(roles, "bound", ext != nullptr);
                if (ext != nullptr) {
                    setMember(roles, "structSize", static_cast<long long>(ext->structSize));
                    setMember(roles, "playbackRenderer", ext->playbackRendererInterface != nullptr);
                    setMember(roles, "editorRenderer", ext->editorRendererInterface != nullptr);
                    setMember(roles, "editorView", ext->editorViewInterface != nullptr);
                    // Regions go to the playback renderer only when the assigned roles include
                    // flag 1 and the plug-in provided that interface.
                    if ((options.assignedRoles & kARAPlaybackRendererRole) != 0 &&
                        ext->playbackRendererInterface != nullptr)
                        for (auto r : objects.regions)
                            ext->playbackRendererInterface->addPlaybackRegion(ext->playbackRendererRef, r);
                }
                setMember(out, "roles", roles);

                if (activateAndPlay(instance, araHost, objects, rate, options, out, error)) {
                    setMember(out, "arrangement", arrangementOf(module, error));
                    if (error.empty() && options.destroySource >= 0) {
                        const auto k = static_cast<std::size_t>(options.destroySource);
                        // The region is taken from the renderer before the document destroys it.
                        if (ext != nullptr && ext->playbackRendererInterface != nullptr)
                            ext->playbackRendererInterface->removePlaybackRegion(ext->playbackRendererRef,
                                                                                 objects.regions[k]);
                        doc.destroySource(objects, k);
                        setMember(out, "afterDestroy", arrangementOf(module, error));
                    }
                }
                // With --document-first, the remaining regions are removed from the renderer and
                // the document destroyed before the component shuts down; otherwise the component
                // goes first.
                if (options.documentFirst) {
                    if (ext != nullptr && ext->playbackRendererInterface != nullptr)
                        for (auto r : objects.regions)
                            if (r != nullptr)
                                ext->playbackRendererInterface->removePlaybackRegion(ext->playbackRendererRef, r);
                    doc.destroy(objects);
                    instance.shutdown();
                } else {
                    instance.shutdown();
                    doc.destroy(objects);
                }
                setMember(out, "teardown", options.documentFirst ? "document-first" : "component-first");
            }
            // Reached only after any document controller has been destroyed.
            factory->uninitializeARA();
        }
        if (entry != nullptr) entry->release();
        if (entry2 != nullptr) entry2->release();
        // Reached on every path, including failures before activation, so the component is shut
        // down whichever branch ran.
        instance.shutdown();
        if (error.empty()) code = 0;
    }
    // Read after teardown, so a gap between created and destroyed, or open content readers, shows
    // what the plug-in left behind.
    JsonValue readers = JsonValue::object();
    setMember(readers, "created", araHost.readersCreated);
    setMember(readers, "destroyed", araHost.readersDestroyed);
    setMember(readers, "outsideDocumentCalls", araHost.readerCallsOutsideDocumentCalls);
    setMember(readers, "failedReads", araHost.readsFailed);
    setMember(readers, "openContentReaders", araHost.contentReaders);
    setMember(out, "readers", readers);
    module.close();
    vstHost->release();
    // The summary is written only on success; on failure the collected JSON is dropped and `error`
    // carries the reason.
    if (code == 0) summary = zel::writeJson(out);
    return code;
}

}  // namespace zelhost
