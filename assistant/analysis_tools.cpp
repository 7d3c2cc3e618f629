/*
 * Turns the captured analysis report in ToolContext into JSON results for the assistant's analysis
 * tools, and runs offline renders through replaceable hooks. runAnalysisTool dispatches by tool
 * name. Most tools read context.features and write a subset of it, with non-finite values as JSON
 * null via num. set_reference_target stores context.targetLufs, which get_loudness and
 * render_audio read later. The two render hooks are process-wide, guarded by g_hooksLock, copied
 * under the lock and then called outside it. Arrangement names go to the arrangement tools and any
 * other name to pendingTool.
 */
#include "assistant/analysis_tools.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

#include "assistant/arrangement_tools.h"
#include "assistant/tool_args.h"
#include "assistant/tool_pending.h"
#include "mixer/instance_context.h"

namespace zel {
namespace {

// Used as JSON keys by getSpectrumTool, index for index with the 31 entries of bandsDb, so the
// spectrum object maps each label to its level.
constexpr const char* kBandNames[31] = {"20",   "25",   "31.5", "40",   "50",    "63",    "80",    "100",
                                        "125",  "160",  "200",  "250",  "315",   "400",   "500",   "630",
                                        "800",  "1000", "1250", "1600", "2000",  "2500",  "3150",  "4000",
                                        "5000", "6300", "8000", "10000", "12500", "16000", "20000"};

// Unmeasured levels are -infinity in a report; JSON has no such number.
JsonValue num(double v) { return std::isfinite(v) ? JsonValue(v) : JsonValue(); }

// A loudness that was really measured: finite and above the -120 stand-in.
bool measured(double lufs) { return std::isfinite(lufs) && lufs > -120.0; }

// Keeps the order of the array, with non-finite entries written as null.
template <std::size_t N>
JsonValue numbers(const std::array<double, N>& values) {
    JsonValue out = JsonValue::array();
    for (double v : values) pushItem(out, num(v));
    return out;
}

// A non-positive sample rate falls back to 48000, so 96000 frames with rate 0 give 2.0 seconds.
double captureSeconds(const FeatureReport& r) {
    const double rate = r.sampleRate > 0 ? r.sampleRate : 48000.0;
    return static_cast<double>(r.frames) / rate;
}

// The shared loudness block in get_loudness and analyze_audio, so both report the same keys.
JsonValue loudnessObject(const FeatureReport& r) {
    JsonValue o = JsonValue::object();
    setMember(o, "integratedLufs", num(r.integratedLufs));
    setMember(o, "shortTermMaxLufs", num(r.shortTermMaxLufs));
    setMember(o, "momentaryMaxLufs", num(r.momentaryMaxLufs));
    setMember(o, "rangeLu", num(r.rangeLu));
    setMember(o, "truePeakDbtp", num(r.truePeakDbtp));
    setMember(o, "samplePeakDb", num(r.samplePeakDb));
    setMember(o, "rmsDb", num(r.rmsDb));
    setMember(o, "plrDb", num(r.plrDb));
    setMember(o, "psrDb", num(r.psrDb));
    setMember(o, "headroomDb", num(r.headroomDb));
    return o;
}

// Guards both hooks below; the setters replace them while renders read copies taken under the same
// lock.
std::mutex g_hooksLock;
RenderTargetProvider g_targetProvider;
RenderFunction g_render;

// Used when no render function is installed. The provider is copied under the lock and fills the
// target keyed by the owner's address; without a provider, or when it returns false, the target
// carries a null graph.
bool defaultRender(InstanceContext& owner, double seconds, RenderResult& wet, RenderResult& dry,
                   RenderResult& previous, std::string& error) {
    RenderTargetProvider provider;
    {
        std::lock_guard<std::mutex> lock(g_hooksLock);
        provider = g_targetProvider;
    }
    RenderTarget target;
    target.key = &owner;
    if (!provider || !provider(owner, target)) target.graph = nullptr;  // no processor to hold
    return renderCapture(&target, seconds, &wet, &dry, &previous, &error);
}

// Without data only hasData:false is written, so readers must check that flag before reading any
// feature key.
JsonValue renderFeatures(const RenderResult& r) {
    JsonValue o = JsonValue::object();
    if (!r.hasData) {
        setMember(o, "hasData", false);
        return o;
    }
    const FeatureRecord& f = r.features;
    setMember(o, "hasData", true);
    setMember(o, "seconds", r.seconds);
    setMember(o, "integratedLufs", num(f.integratedLufs));
    setMember(o, "shortTermMaxLufs", num(f.shortTermMaxLufs));
    setMember(o, "rangeLu", num(f.rangeLu));
    setMember(o, "truePeakDbtp", num(f.truePeakDbtp));
    setMember(o, "samplePeakDb", num(f.samplePeakDb));
    setMember(o, "rmsDb", num(f.rmsDb));
    setMember(o, "headroomDb", num(f.headroomDb));
    setMember(o, "crestDb", num(f.crestDb));
    setMember(o, "clippedRunCount", f.clippedRunCount);
    setMember(o, "dcOffset", num(f.dcOffset));
    setMember(o, "bandsDb", numbers(f.bandsDb));
    setMember(o, "tiltDbPerOctave", num(f.tiltDbPerOctave));
    setMember(o, "centroidHz", num(f.centroidHz));
    setMember(o, "rolloff85Hz", num(f.rolloff85Hz));
    setMember(o, "flatness", num(f.flatness));
    setMember(o, "lowEnergyRatio", num(f.lowEnergyRatio));
    setMember(o, "highEnergyRatio", num(f.highEnergyRatio));
    setMember(o, "stereoCorrelation", num(f.correlation));
    setMember(o, "width", num(f.width));
    setMember(o, "monoLossDb", num(f.monoLossDb));
    return o;
}

// A − B; null where either side was not measured.
JsonValue diff(double a, double b) { return std::isfinite(a) && std::isfinite(b) ? JsonValue(a - b) : JsonValue(); }

// Every value is wet minus reference, so a positive band difference means the wet signal is louder
// in that band.
JsonValue renderDiff(const RenderResult& a, const RenderResult& b) {
    JsonValue o = JsonValue::object(), bands = JsonValue::array();
    for (std::size_t i = 0; i < a.features.bandsDb.size(); ++i)
        pushItem(bands, diff(a.features.bandsDb[i], b.features.bandsDb[i]));
    setMember(o, "bandsDb", bands);
    setMember(o, "integratedLufs", diff(a.features.integratedLufs, b.features.integratedLufs));
    setMember(o, "rmsDb", diff(a.features.rmsDb, b.features.rmsDb));
    setMember(o, "truePeakDbtp", diff(a.features.truePeakDbtp, b.features.truePeakDbtp));
    setMember(o, "tiltDbPerOctave", diff(a.features.tiltDbPerOctave, b.features.tiltDbPerOctave));
    setMember(o, "centroidHz", diff(a.features.centroidHz, b.features.centroidHz));
    setMember(o, "stereoCorrelation", diff(a.features.correlation, b.features.correlation));
    return o;
}

}  // namespace

// Installing an empty provider makes defaultRender pass a null graph; a render already running
// keeps the copy it took.
void setRenderTargetProvider(RenderTargetProvider provider) {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    g_targetProvider = std::move(provider);
}

// An empty function makes renderAudioTool fall back to defaultRender.
void setRenderFunction(RenderFunction render) {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    g_render = std::move(render);
}

// deltaLu and gainToTargetDb carry the same value, target minus integrated; with target -14 and
// integrated -18.5 both are 4.5, and the verdict reads "4.50 LU above: apply +4.50 dB". Both are
// null, and the verdict gives no advice, when integrated loudness was not measured.
std::string getLoudnessTool(const ToolContext& context) {
    const FeatureReport& r = context.features;
    const double target = context.targetLufs;
    const double integrated = r.integratedLufs;
    const bool known = measured(integrated);
    JsonValue out = JsonValue::object(), t = JsonValue::object();
    setMember(out, "source", "captured");
    setMember(out, "seconds", captureSeconds(r));
    setMember(out, "loudness", loudnessObject(r));
    setMember(t, "targetLufs", target);
    // No advice from a loudness that was never measured (silence, too short).
    setMember(t, "deltaLu", known ? JsonValue(target - integrated) : JsonValue());
    setMember(t, "gainToTargetDb", known ? JsonValue(target - integrated) : JsonValue());
    setMember(t, "clamped", false);
    setMember(out, "target", t);
    // snprintf truncates a longer verdict to fit the 320 bytes and always ends it with a
    // terminator.
    char verdict[320];
    if (known) {
        const double delta = target - integrated;
        std::snprintf(verdict, sizeof verdict,
                      "Integrated %.1f LUFS, loudest 3 s %.1f LUFS, range %.1f LU, true peak %.2f dBTP (PLR %.1f dB). "
                      "Target %.1f LUFS is %.2f LU %s: apply %+.2f dB",
                      integrated, r.shortTermMaxLufs, r.rangeLu, r.truePeakDbtp, r.plrDb, target, std::fabs(delta),
                      delta > 0 ? "above" : "below", delta);
    } else {
        std::snprintf(verdict, sizeof verdict,
                      "Integrated loudness not measured (too little or too quiet audio). Target %.1f LUFS: no gain "
                      "advice until the track has played through this plugin",
                      target);
    }
    setMember(out, "verdict", std::string(verdict));
    setMember(out, "warnings", JsonValue::array());
    return writeJson(out);
}

std::string getSpectrumTool(const ToolContext& context) {
    const FeatureReport& r = context.features;
    JsonValue out = JsonValue::object(), bands = JsonValue::object();
    // Depends on bandsDb holding at least 31 entries, one per label.
    for (std::size_t i = 0; i < 31; ++i) setMember(bands, kBandNames[i], num(r.bandsDb[i]));
    setMember(out, "bandsDb", bands);
    setMember(out, "tiltDbPerOctave", num(r.tiltDbPerOctave));
    setMember(out, "centroidHz", num(r.centroidHz));
    // Spectral flatness; "loudness" is its long-standing key, "flatness" its name.
    setMember(out, "loudness", num(r.flatness));
    setMember(out, "flatness", num(r.flatness));
    setMember(out, "lowEnergyRatio", num(r.lowEnergyRatio));
    setMember(out, "highEnergyRatio", num(r.highEnergyRatio));
    setMember(out, "broadband", r.broadband);
    return writeJson(out);
}

// Maps a frequency to the nearest equal-tempered note with 440 Hz as note number 69. For 445 Hz, x
// is about 69.196, so m is 69, the name is A4 (69 / 12 - 1 = 4) and cents is about +19.6.
void nearestNote(double hz, std::string& name, double& cents) {
    static const char* const kNotes[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const double x = 12.0 * std::log2(hz / 440.0) + 69.0;
    const int m = static_cast<int>(x + 0.5);
    const int pitchClass = ((m % 12) + 12) % 12;
    char text[16];
    std::snprintf(text, sizeof text, "%s%d", kNotes[pitchClass], m / 12 - 1);
    name = text;
    cents = (x - m) * 100.0;
}

std::string getPitchTool(const ToolContext& context) {
    const FeatureReport& r = context.features;
    JsonValue out = JsonValue::object();
    setMember(out, "pitched", r.pitched);
    setMember(out, "f0Hz", num(r.f0Hz));
    setMember(out, "confidence", num(r.confidence));
    setMember(out, "harmonicityRatio", num(r.harmonicityRatio));
    setMember(out, "partialsDb", numbers(r.partialsDb));
    // Only a pitched report with a positive, finite f0 gets a note name, because log2 of zero or
    // less is not finite.
    if (r.pitched && r.f0Hz > 0 && std::isfinite(r.f0Hz)) {
        std::string note;
        double cents = 0;
        nearestNote(r.f0Hz, note, cents);
        setMember(out, "nearestNote", note);
        setMember(out, "centsOff", cents);
    }
    return writeJson(out);
}

std::string getDynamicsTool(const ToolContext& context) {
    const FeatureReport& r = context.features;
    JsonValue out = JsonValue::object();
    setMember(out, "attackMs", num(r.attackMs));
    setMember(out, "decayMs", num(r.decayMs));
    setMember(out, "releaseMs", num(r.releaseMs));
    setMember(out, "transientCount", r.transientCount);
    setMember(out, "crestDb", num(r.crestDb));
    return writeJson(out);
}

std::string getStereoTool(const ToolContext& context) {
    const FeatureReport& r = context.features;
    JsonValue out = JsonValue::object();
    setMember(out, "correlation", num(r.correlation));
    setMember(out, "width", num(r.width));
    setMember(out, "balance", num(r.balance));
    setMember(out, "monoLossDb", num(r.monoLossDb));
    return writeJson(out);
}

std::string getIssuesTool(const ToolContext& context) {
    const FeatureReport& r = context.features;
    JsonValue out = JsonValue::object();
    setMember(out, "clipping", r.clipping);
    setMember(out, "clippedRunCount", r.clippedRunCount);
    setMember(out, "dcOffset", num(r.dcOffset));
    setMember(out, "dcOffsetProblem", r.dcOffsetProblem);
    setMember(out, "rumble", r.rumble);
    setMember(out, "nearNyquist", r.nearNyquist);
    return writeJson(out);
}

// Fails with kNoAudioError when the report holds no data. The basic form gives the eight-band
// bandsDb8 and the release time in seconds as tailSeconds; full adds tonality, dynamics, the 31
// bands and the tilt. "warning" is always null.
std::string analyzeAudioTool(const ToolContext& context, bool full) {
    const FeatureReport& r = context.features;
    if (!r.hasData) return errorResult(kNoAudioError);
    JsonValue out = JsonValue::object(), f = JsonValue::object(), issues = JsonValue::object();
    setMember(out, "source", "captured");
    setMember(out, "seconds", captureSeconds(r));
    setMember(out, "capturedSeconds", r.captureSeconds);
    setMember(out, "captureFull", r.captureFull);
    setMember(f, "rmsDb", num(r.rmsDb));
    setMember(f, "peakDb", num(r.samplePeakDb));
    setMember(f, "crestDb", num(r.crestDb));
    setMember(f, "centroidHz", num(r.centroidHz));
    setMember(f, "rolloff85Hz", num(r.rolloff85Hz));
    setMember(f, "loudness", num(r.flatness));
    setMember(f, "flatness", num(r.flatness));
    setMember(f, "f0Hz", num(r.f0Hz));
    setMember(f, "onsets", r.transientCount);
    setMember(f, "tailSeconds", num(r.releaseMs / 1000.0));
    setMember(f, "stereoCorrelation", num(r.correlation));
    setMember(f, "bandsDb", numbers(r.bandsDb8));
    setMember(out, "features", f);
    setMember(out, "loudness", loudnessObject(r));
    setMember(issues, "clippedRunCount", r.clippedRunCount);
    setMember(issues, "clippedSampleCount", r.clippedSampleCount);
    setMember(issues, "dcOffset", num(r.dcOffset));
    setMember(issues, "headroomDb", num(r.headroomDb));
    setMember(issues, "nonFiniteSampleCount", r.nonFiniteSampleCount);
    setMember(issues, "silent", r.silent);
    setMember(out, "issues", issues);
    if (full) {
        JsonValue tonality = JsonValue::object(), dynamics = JsonValue::object();
        setMember(tonality, "pitched", r.pitched);
        setMember(tonality, "f0Hz", num(r.f0Hz));
        setMember(tonality, "harmonicityRatio", num(r.harmonicityRatio));
        setMember(out, "tonality", tonality);
        setMember(dynamics, "attackMs", num(r.attackMs));
        setMember(dynamics, "decayMs", num(r.decayMs));
        setMember(dynamics, "releaseMs", num(r.releaseMs));
        setMember(dynamics, "transientCount", r.transientCount);
        setMember(out, "dynamics", dynamics);
        setMember(out, "bandsDb31", numbers(r.bandsDb));
        setMember(out, "tiltDbPerOctave", num(r.tiltDbPerOctave));
    }
    setMember(out, "warning", JsonValue());
    return writeJson(out);
}

// targetLufs is required; a missing or non-number value fails in ArgReader before the range check
// runs.
std::string setReferenceTargetTool(const JsonValue& args, ToolContext& context) {
    ArgReader r(args);
    const std::optional<double> target = r.number("targetLufs", true);
    if (!r.ok()) return errorResult(r.error());
    // A target nobody mixes to would make every later gain advice absurd.
    if (!std::isfinite(*target) || *target < kMinTargetLufs || *target > kMaxTargetLufs)
        return errorResult("argument 'targetLufs' must lie between -70 and 0 LUFS");
    // Stored in the context, where later get_loudness and render_audio calls of the session read
    // it.
    context.targetLufs = *target;
    JsonValue out = JsonValue::object();
    setMember(out, "accepted", true);
    setMember(out, "note", "target recorded for the current session");
    return writeJson(out);
}

std::string renderAudioTool(const JsonValue& args, const ToolContext& context, InstanceContext* owner) {
    if (owner == nullptr) return errorResult("no plug-in instance is active");
    const JsonValue* s = args.isObject() ? args.find("seconds") : nullptr;
    // A missing, non-number or non-finite value means 8 seconds; the result is then clamped to
    // 2..20, so 30 becomes 20 and 1 becomes 2.
    double seconds = s && s->isNumber() && std::isfinite(s->number) ? s->number : 8.0;
    seconds = std::fmin(20.0, std::fmax(2.0, seconds));
    RenderFunction render;
    {
        std::lock_guard<std::mutex> lock(g_hooksLock);
        render = g_render;
    }
    RenderResult wet, dry, previous;
    std::string error;
    // The hook was copied under the lock, so the render runs without holding it.
    const bool ok = render ? render(*owner, seconds, wet, dry, previous, error)
                           : defaultRender(*owner, seconds, wet, dry, previous, error);
    if (!ok) return errorResult(error.empty() ? "render failed" : error);
    JsonValue out = JsonValue::object(), target = JsonValue::object();
    setMember(out, "source", "captured");
    // Reports the rendered length when the wet result has one, otherwise the requested length.
    setMember(out, "seconds", wet.seconds > 0 ? wet.seconds : seconds);
    setMember(out, "note",
              "the chain ran offline on the captured dry audio; the host output was silent for the duration of the "
              "render");
    setMember(out, "features", renderFeatures(wet));
    setMember(out, "dryFeatures", renderFeatures(dry));
    setMember(out, "diffVsDry", renderDiff(wet, dry));
    // The comparison with the previous render appears only when that render has data.
    if (previous.hasData) setMember(out, "diffVsPrevious", renderDiff(wet, previous));
    // Compared with the session's target, not a fixed one.
    setMember(target, "lufs", context.targetLufs);
    setMember(target, "gainToTargetDb", measured(wet.features.integratedLufs)
                                            ? JsonValue(context.targetLufs - wet.features.integratedLufs)
                                            : JsonValue());
    setMember(out, "target", target);
    return writeJson(out);
}

// analyze_audio gives the full form only when detail is exactly the string "full".
std::string runAnalysisTool(const std::string& name, const JsonValue& args, ToolContext& context,
                            InstanceContext* owner) {
    if (name == "get_loudness") return getLoudnessTool(context);
    if (name == "get_spectrum") return getSpectrumTool(context);
    if (name == "get_pitch") return getPitchTool(context);
    if (name == "get_dynamics") return getDynamicsTool(context);
    if (name == "get_stereo") return getStereoTool(context);
    if (name == "get_issues") return getIssuesTool(context);
    if (name == "analyze_audio") {
        const JsonValue* detail = args.isObject() ? args.find("detail") : nullptr;
        return analyzeAudioTool(context, detail != nullptr && detail->isString() && detail->string == "full");
    }
    if (name == "set_reference_target") return setReferenceTargetTool(args, context);
    if (name == "render_audio") return renderAudioTool(args, context, owner);
    if (name == "get_arrangement") return getArrangementTool();
    if (name == "analyze_arrangement") return analyzeArrangementTool(args);
    return pendingTool(name, context);
}

}  // namespace zel
