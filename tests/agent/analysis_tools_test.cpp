/*
 * Checks the analysis and arrangement tools through dispatchTool and their direct entry points.
 * Loudness and target advice come from a FeatureReport held in a ToolContext, which also stores
 * the reference target set by set_reference_target. render_audio runs through a render function
 * installed with setRenderFunction. Arrangement analysis reads a FakeDocument installed with
 * setArrangementSource. Each test that installs one of these process-wide hooks clears it again
 * before it ends, so no hook carries over into the next test.
 */
#include "assistant/analysis_tools.h"

#include <gtest/gtest.h>

#include <cmath>

#include "assistant/arrangement_tools.h"
#include "assistant/tool_dispatch.h"
#include "mixer/instance_context.h"

namespace zel {
namespace {

// Dispatches one call with id "id" and parses the JSON text the tool returns.
JsonValue run(ToolContext& context, const char* name, const char* args = "{}", InstanceContext* owner = nullptr) {
    return parseJson(dispatchTool({"id", name, args}, context, owner));
}

// NaN when a member is missing or not a number, so an EXPECT_EQ against it always fails instead of
// passing on a default.
double number(const JsonValue& v, const char* a, const char* b = nullptr) {
    const JsonValue* x = v.find(a);
    if (x && b) x = x->find(b);
    return x && x->isNumber() ? x->number : NAN;
}

// 480000 frames reads as 10 seconds, short-term max 2 LU above integrated, true peak -3 dBTP.
ToolContext programme(double integrated) {
    ToolContext c;
    c.features.hasData = true;
    c.features.frames = 480000;
    c.features.integratedLufs = integrated;
    c.features.shortTermMaxLufs = integrated + 2;
    c.features.truePeakDbtp = -3;
    return c;
}

// Against the default -14 target, -20 gives a delta of 6 LU and +6 dB; after the target is set to
// -23, -20 sits 3 LU above it, so the delta is -3 and the advice is -3 dB.
TEST(AnalysisTools, LoudnessAgainstTheSessionTarget) {
    ToolContext c = programme(-20);
    JsonValue l = run(c, "get_loudness");
    EXPECT_EQ(number(l, "seconds"), 10.0);
    EXPECT_EQ(number(l, "target", "targetLufs"), -14.0);
    EXPECT_EQ(number(l, "target", "deltaLu"), 6.0);
    EXPECT_EQ(number(l, "target", "gainToTargetDb"), 6.0);
    const std::string verdict = stringMember(l, "verdict", "");
    EXPECT_NE(verdict.find("Target -14.0 LUFS is 6.00 LU above: apply +6.00 dB"), std::string::npos) << verdict;

    EXPECT_EQ(stringMember(run(c, "set_reference_target", R"({"targetLufs":-23})"), "note", ""),
              "target recorded for the current session");
    l = run(c, "get_loudness");
    EXPECT_EQ(number(l, "target", "targetLufs"), -23.0);
    EXPECT_EQ(number(l, "target", "deltaLu"), -3.0);
    EXPECT_NE(stringMember(l, "verdict", "").find("3.00 LU below: apply -3.00 dB"), std::string::npos);
}

// Both negative infinity and the -120 floor count as unmeasured: delta and gain are null and the
// verdict gives no "apply" advice.
TEST(AnalysisTools, NoGainAdviceFromAnUnmeasuredLoudness) {
    for (double integrated : {-HUGE_VAL, -120.0}) {
        ToolContext c = programme(integrated);
        const JsonValue l = run(c, "get_loudness");
        ASSERT_TRUE(l.isObject());
        EXPECT_TRUE(l.find("target")->find("gainToTargetDb")->isNull());
        EXPECT_TRUE(l.find("target")->find("deltaLu")->isNull());
        EXPECT_EQ(stringMember(l, "verdict", "").find("apply"), std::string::npos);
    }
}

// A missing member, a string, -200, +6 and an out-of-range literal are all refused with an error,
// and the target stays -14.
TEST(AnalysisTools, ReferenceTargetRefusesAbsurdValues) {
    ToolContext c;
    for (const char* args : {"{}", R"({"targetLufs":"-9"})", R"({"targetLufs":-200})", R"({"targetLufs":6})",
                             R"({"targetLufs":-1e999})"}) {
        const JsonValue r = run(c, "set_reference_target", args);
        EXPECT_NE(r.find("error"), nullptr) << args;
        EXPECT_EQ(c.targetLufs, -14.0) << args;
    }
}

// 440 Hz is A4 with 0 cents and 261.63 Hz names C4; with pitched false, both note members are left
// out.
TEST(AnalysisTools, PitchNamesTheNearestNote) {
    std::string note;
    double cents = 1;
    nearestNote(440.0, note, cents);
    EXPECT_EQ(note, "A4");
    EXPECT_NEAR(cents, 0.0, 1e-9);
    nearestNote(261.63, note, cents);
    EXPECT_EQ(note, "C4");

    ToolContext c = programme(-20);
    c.features.pitched = true;
    c.features.f0Hz = 440.0;
    JsonValue p = run(c, "get_pitch");
    EXPECT_EQ(stringMember(p, "nearestNote", ""), "A4");
    EXPECT_NEAR(number(p, "centsOff"), 0.0, 1e-9);
    c.features.pitched = false;
    p = run(c, "get_pitch");
    EXPECT_EQ(p.find("nearestNote"), nullptr);
    EXPECT_EQ(p.find("centsOff"), nullptr);
}

// Without captured audio the tool returns a fixed error. Only "full" adds the tonality, dynamics,
// band and tilt sections, and "warning" is always the last member, null here.
TEST(AnalysisTools, AnalyzeAudioSummaryAndFull) {
    ToolContext empty;
    EXPECT_EQ(dispatchTool({"", "analyze_audio", "{}"}, empty, nullptr),
              R"({"error":"no audio captured yet: the host has not played through this plugin"})");
    ToolContext c = programme(-20);
    c.features.flatness = 0.25;
    const JsonValue summary = run(c, "analyze_audio");
    const JsonValue full = run(c, "analyze_audio", R"({"detail":"full"})");
    for (const char* key : {"tonality", "dynamics", "bandsDb31", "tiltDbPerOctave"}) {
        EXPECT_EQ(summary.find(key), nullptr) << key;
        EXPECT_NE(full.find(key), nullptr) << key;
    }
    // Anything but the exact word full, unreadable arguments included, gives the summary.
    for (const char* args : {R"({"detail":"FULL"})", R"({"detail":1})", "not json", "[1]", R"({"detail":)"})
        EXPECT_EQ(writeJson(run(c, "analyze_audio", args)), writeJson(summary)) << args;
    for (const JsonValue* v : {&summary, &full}) {
        ASSERT_FALSE(v->members.empty());
        EXPECT_EQ(v->members.back().first, "warning");
        EXPECT_TRUE(v->members.back().second.isNull());
        EXPECT_EQ(number(*v, "features", "flatness"), 0.25);
        EXPECT_EQ(number(*v, "features", "loudness"), 0.25);
    }
    const JsonValue spectrum = run(c, "get_spectrum");
    EXPECT_EQ(number(spectrum, "flatness"), 0.25);
    EXPECT_EQ(number(spectrum, "loudness"), 0.25);
    EXPECT_EQ(spectrum.find("bandsDb")->members.size(), 31u);
}

// Counts render calls and keeps the length last asked for.
struct FakeRender {
    int calls = 0;
    double lastSeconds = 0;
};

// Without an owner the tool refuses. A request for 1 s renders 2 s and 60 s renders 20 s. The dry
// -20 and wet -14 give a diff of 6 and a gain of 4 to the -10 target. The second call sees
// previous -16, a diff of 2.
TEST(AnalysisTools, RenderComparesWithTheSessionTarget) {
    FakeRender fake;
    setRenderFunction([&](InstanceContext&, double seconds, RenderResult& wet, RenderResult& dry,
                          RenderResult& previous, std::string&) {
        fake.lastSeconds = seconds;
        wet.hasData = dry.hasData = true;
        wet.seconds = dry.seconds = seconds;
        dry.features.integratedLufs = -20;
        wet.features.integratedLufs = -14;
        // Post-increment makes the first call see 0 > 0, so only the second render has a previous
        // result.
        previous.hasData = fake.calls++ > 0;
        previous.features.integratedLufs = -16;
        return true;
    });
    InstanceContext owner;
    ToolContext c = programme(-20);
    EXPECT_EQ(dispatchTool({"", "render_audio", "{}"}, c, nullptr), R"({"error":"no plug-in instance is active"})");
    run(c, "set_reference_target", R"({"targetLufs":-10})");
    JsonValue first = parseJson(renderAudioTool(parseJson(R"({"seconds":1})"), c, &owner));
    EXPECT_EQ(fake.lastSeconds, 2.0);
    EXPECT_EQ(first.find("diffVsPrevious"), nullptr);
    EXPECT_EQ(number(first, "diffVsDry", "integratedLufs"), 6.0);
    EXPECT_EQ(number(first, "target", "lufs"), -10.0);
    EXPECT_EQ(number(first, "target", "gainToTargetDb"), 4.0);
    JsonValue second = parseJson(renderAudioTool(parseJson(R"({"seconds":60})"), c, &owner));
    EXPECT_EQ(fake.lastSeconds, 20.0);
    EXPECT_EQ(number(second, "diffVsPrevious", "integratedLufs"), 2.0);
    EXPECT_EQ(second.find("diffVsDry")->find("bandsDb")->items.size(), 31u);
    setRenderFunction({});
    // Without a processor the render's own text comes back.
    const JsonValue none = parseJson(renderAudioTool(JsonValue::object(), c, &owner));
    EXPECT_EQ(stringMember(none, "error", ""), kRenderNoProcessorText);
}

// A document of generated sources: a sine per source, or silence.
class FakeDocument : public ArrangementSource {
public:
    // One generated source: its info, the sine amplitude (0 gives silence), and whether the host
    // refuses it a reader.
    struct Source {
        AraSourceInfo info;
        double amplitude = 0.5;
        bool refuseReader = false;
    };
    std::vector<Source> sources;
    // regions is how many one-second regions the snapshot lists; musical turns the musical context
    // on; widestRead is the most channels any reader has filled.
    int regions = 0;
    bool musical = false;
    std::int32_t widestRead = 0;

    // Regions are named r0, r1, … and start one second apart.
    bool snapshotDocument(AraDocumentSnapshot& out) override {
        out.bound = true;
        out.documentName = "Song";
        out.sourceCount = static_cast<std::int32_t>(sources.size());
        out.regionCount = regions;
        for (const Source& s : sources) out.sources.push_back(s.info);
        for (int r = 0; r < regions; ++r) out.regions.push_back({"r" + std::to_string(r), 0, r * 1.0, 1.0, 0, 1});
        return true;
    }
    // Two tempo points and one 4/4 signature from the start; false when musical is off.
    bool readMusicalContext(MusicalContext& out) override {
        if (!musical) return false;
        out.name = "Main";
        out.tempos = {{0.0, 0.0}, {10.0, 20.0}};
        out.signatures = {{4, 4, 0.0}};
        return true;
    }
    bool describeSource(std::int32_t index, AraSourceInfo& info, std::string& note) override {
        if (index < 0 || index >= static_cast<std::int32_t>(sources.size())) {
            note = "source index out of range";
            return false;
        }
        info = sources[static_cast<std::size_t>(index)].info;
        return true;
    }
    class Reader : public ArrangementReader {
    public:
        Reader(FakeDocument& d, const Source& s) : doc(d), source(s) {}
        // Each channel gets a 1 kHz sine computed from the absolute frame start + f, so
        // consecutive reads continue the same wave.
        bool read(std::int64_t start, std::int64_t frames, float* const* channels) override {
            doc.widestRead = std::max(doc.widestRead, source.info.channelCount);
            for (std::int32_t ch = 0; ch < source.info.channelCount; ++ch)
                for (std::int64_t f = 0; f < frames; ++f)
                    channels[ch][f] = static_cast<float>(
                        source.amplitude * std::sin(2 * 3.14159265358979323846 * 1000.0 * (start + f) / source.info.sampleRate));
            return true;
        }
        FakeDocument& doc;
        const Source& source;
    };
    // A refused source gets a null reader and the host's note instead.
    std::unique_ptr<ArrangementReader> openReader(std::int32_t index, std::string& note) override {
        const Source& s = sources[static_cast<std::size_t>(index)];
        if (s.refuseReader) {
            note = "host refused an audio reader for this source";
            return nullptr;
        }
        return std::make_unique<Reader>(*this, s);
    }
};

// With no document bound, getArrangementTool reports capture mode, and analyzeArrangementTool
// returns exactly the same text.
TEST(ArrangementTools, FallBackToTheCaptureWithoutADocument) {
    setArrangementSource(nullptr);
    const std::string capture = getArrangementTool();
    EXPECT_EQ(capture, R"({"mode":"capture","note":"no ARA document is bound; analysis falls back to the rolling )"
                       R"(capture buffer, which only holds the most recent audio"})");
    EXPECT_EQ(analyzeArrangementTool(JsonValue::object()), capture);
}

// Ten seconds of stereo, 10.5 s of mono, one silent second, 2 s of six channels, and one refused
// source. The 10.5 s source yields 11 per-second points, mono correlates at 1, and a 0.5 peak is
// about -6.02 dBFS. Silence reads -120 with correlation 0.
TEST(ArrangementTools, SourcesAreMeasuredInFull) {
    FakeDocument doc;
    doc.sources = {{{"ten", 480000, 48000, 2}, 0.5, false},
                   {{"tenAndAHalf", 504000, 48000, 1}, 0.5, false},
                   {{"silent", 48000, 48000, 2}, 0.0, false},
                   {{"surround", 96000, 48000, 6}, 0.5, false},
                   {{"refused", 48000, 48000, 2}, 0.5, true}};
    SourceAnalysis ten;
    ASSERT_TRUE(analyzeSource(doc, 0, ten));
    EXPECT_EQ(ten.lufsPerSecond.size(), 10u);
    EXPECT_EQ(ten.gatedBlockCount, 97u);
    SourceAnalysis mono;
    ASSERT_TRUE(analyzeSource(doc, 1, mono));
    EXPECT_EQ(mono.lufsPerSecond.size(), 11u);
    EXPECT_NEAR(mono.correlation, 1.0, 1e-9);
    EXPECT_NEAR(mono.peakDbfs, 20 * std::log10(0.5), 0.01);
    SourceAnalysis silent;
    ASSERT_TRUE(analyzeSource(doc, 2, silent));
    EXPECT_EQ(silent.integratedLufs, -120.0);
    EXPECT_EQ(silent.correlation, 0.0);
    SourceAnalysis surround;
    ASSERT_TRUE(analyzeSource(doc, 3, surround));
    EXPECT_EQ(doc.widestRead, 6);

    // The no-op deleter keeps the shared_ptr from deleting the stack object it points at.
    setArrangementSource(std::shared_ptr<ArrangementSource>(&doc, [](ArrangementSource*) {}));
    const JsonValue result = parseJson(analyzeArrangementTool(JsonValue::object()));
    const JsonValue* sources = result.find("sources");
    ASSERT_NE(sources, nullptr);
    ASSERT_EQ(sources->items.size(), 5u);
    // The refused source is still listed, not captured, with the host's note; musical is null
    // because the document has no musical context.
    EXPECT_FALSE(sources->items[4].find("captured")->boolean);
    EXPECT_EQ(stringMember(sources->items[4], "note", ""), "host refused an audio reader for this source");
    EXPECT_TRUE(result.find("musical")->isNull());
    setArrangementSource(nullptr);
}

// 100 s at 8 kHz gives 100 one-second points. A budget of 5000, or a value that is not a number,
// keeps all of them. Of 70 regions the count says 70 and the list holds 64.
TEST(ArrangementTools, CurveBudgetRegionsAndBars) {
    FakeDocument doc;
    doc.sources = {{{"long", 100 * 8000, 8000, 2}, 0.5, false}};
    doc.regions = 70;
    doc.musical = true;
    setArrangementSource(std::shared_ptr<ArrangementSource>(&doc, [](ArrangementSource*) {}));
    const auto points = [](const char* args) {
        const JsonValue r = parseJson(analyzeArrangementTool(parseJson(args)));
        return r.find("sources")->items[0].find("lufsPerSecond")->items.size();
    };
    EXPECT_EQ(points(R"({"maxCurvePoints":3})"), 9u);  // budget 8: step 12 over 100 points
    EXPECT_EQ(points(R"({"maxCurvePoints":5000})"), 100u);
    EXPECT_EQ(points(R"({"maxCurvePoints":"x"})"), 100u);
    const JsonValue arrangement = parseJson(getArrangementTool());
    EXPECT_EQ(number(arrangement, "regionCount"), 70.0);
    EXPECT_EQ(arrangement.find("regions")->items.size(), 64u);
    const JsonValue r = parseJson(analyzeArrangementTool(JsonValue::object()));
    EXPECT_EQ(number(r, "barAtZeroSeconds"), 1.0);
    setArrangementSource(nullptr);

    // With no tempo or signature, barAt gives 0; otherwise bars count from 1, and under 6/8 a bar
    // spans 3 quarters.
    MusicalContext m;
    EXPECT_EQ(barAt(m, 5.0), 0);
    m.tempos = {{0.0, 0.0}};
    m.signatures = {{6, 8, 0.0}};  // 3 quarters a bar
    EXPECT_EQ(barAt(m, 0.0), 1);
    EXPECT_EQ(barAt(m, 1.5), 2);  // quarter 3
    m.signatures = {{4, 4, 0.0}, {3, 4, 8.0}};
    EXPECT_EQ(barAt(m, 4.0), 1);  // quarter 8 under 3/4 from quarter 8
    EXPECT_EQ(barAt(m, 5.5), 2);  // quarter 11
}

}  // namespace
}  // namespace zel
