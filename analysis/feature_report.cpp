/*
 * Turns a measured record into the published report and adds derived figures: peak-to-loudness
 * ratios, an estimated clipped-sample count, a silence flag and the default target. It also builds
 * a coarse peak envelope for drawing and writes a fixed selection of report members as compact
 * JSON. reportFromRecord leaves the envelope and capture facts to the caller, which fills them
 * before calling reportToJson.
 */
#include "analysis/feature_report.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace zel {

namespace {

// Equal to the start value of the record's peak and short-term fields. A value above it means the
// group measured something, and the -infinity start of integratedLufs also fails the test.
constexpr double kFloorDb = -120.0;
constexpr double kSilentBelowDb = -96.0;

}  // namespace

FeatureReport reportFromRecord(const FeatureRecord& record, double sampleRate, std::uint64_t frames) {
    FeatureReport r;
    r.hasData = true;
    r.sampleRate = sampleRate;
    r.frames = frames;
    r.integratedLufs = record.integratedLufs;
    r.shortTermMaxLufs = record.shortTermMaxLufs;
    r.momentaryMaxLufs = record.momentaryMaxLufs;
    r.rangeLu = record.rangeLu;
    r.truePeakDbtp = record.truePeakDbtp;
    r.samplePeakDb = record.samplePeakDb;
    r.headroomDb = record.headroomDb;
    r.dcOffset = record.dcOffset;
    r.clippedRunCount = record.clippedRunCount;
    r.bandsDb = record.bandsDb;
    r.bandsDb8 = record.bandsDb8;
    r.rolloff85Hz = record.rolloff85Hz;
    r.tiltDbPerOctave = record.tiltDbPerOctave;
    r.centroidHz = record.centroidHz;
    r.flatness = record.flatness;
    r.lowEnergyRatio = record.lowEnergyRatio;
    r.highEnergyRatio = record.highEnergyRatio;
    r.broadband = record.broadband;
    r.rmsDb = record.rmsDb;
    const bool peakMeasured = record.truePeakDbtp > kFloorDb;
    // Example: a true peak of -1 dBTP and integrated loudness of -14 LUFS give 13 dB; if either
    // was not measured, the ratio is 0.
    r.plrDb = peakMeasured && record.integratedLufs > kFloorDb ? record.truePeakDbtp - record.integratedLufs : 0.0;
    r.psrDb = peakMeasured && record.shortTermMaxLufs > kFloorDb ? record.truePeakDbtp - record.shortTermMaxLufs : 0.0;
    // An estimate at 3 samples per run; the record counts runs, not samples.
    r.clippedSampleCount = 3 * record.clippedRunCount;
    r.nonFiniteSampleCount = record.nonFiniteSampleCount;
    // A record whose peak was never measured keeps -120 and so counts as silent.
    r.silent = record.samplePeakDb < kSilentBelowDb;
    r.correlation = record.correlation;
    r.width = record.width;
    r.balance = record.balance;
    r.monoLossDb = record.monoLossDb;
    r.pitched = record.pitched;
    r.f0Hz = record.f0Hz;
    r.confidence = record.confidence;
    r.harmonicityRatio = record.harmonicityRatio;
    r.partialsDb = record.partialsDb;
    r.attackMs = record.attackMs;
    r.decayMs = record.decayMs;
    r.releaseMs = record.releaseMs;
    r.transientCount = record.transientCount;
    r.crestDb = record.crestDb;
    r.clipping = record.clipping;
    r.dcOffsetProblem = record.dcOffsetProblem;
    r.rumble = record.rumble;
    r.nearNyquist = record.nearNyquist;
    r.targetLufs = kDefaultTargetLufs;
    return r;
}

void peakEnvelopeOf(const float* left, const float* right, std::uint64_t frames,
                    std::array<float, kPeakEnvelopePoints>& envelope) {
    // Integer division: 4096 frames give D = 21, and 192 * 21 = 4032, so the last 64 frames are
    // skipped; with fewer than 192 frames D is 0 and every point stays 0.
    const std::uint64_t segment = frames / kPeakEnvelopePoints;
    for (std::size_t j = 0; j < kPeakEnvelopePoints; ++j) {
        float peak = 0.0f;
        const std::uint64_t begin = j * segment;
        for (std::uint64_t i = begin; i < begin + segment; ++i) {
            peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
        }
        envelope[j] = peak;
    }
}

JsonValue captureTrackJson(const FeatureReport& report) {
    static constexpr const char* kRoles[] = {"summing", "channel", "other"};
    JsonValue track = JsonValue::object();
    // Any role outside 0 to 2, including -1, becomes null rather than indexing past the name
    // table.
    const bool known = report.captureRole >= 0 && report.captureRole <= 2;
    setMember(track, "role", known ? JsonValue(kRoles[report.captureRole]) : JsonValue());
    setMember(track, "channel", report.captureRole == 1 && report.captureChannel >= 0 ? JsonValue(report.captureChannel)
                                                                                     : JsonValue());
    return track;
}

std::string reportToJson(const FeatureReport& report) {
    JsonValue o = JsonValue::object();
    // Integer fields pass through as double; frame counts stay exact up to 2^53.
    auto number = [&o](const char* key, double value) { setMember(o, key, JsonValue(value)); };
    auto flag = [&o](const char* key, bool value) { setMember(o, key, JsonValue(value)); };
    flag("hasData", report.hasData);
    number("frames", static_cast<double>(report.frames));
    number("captureSeconds", report.captureSeconds);
    flag("captureFull", report.captureFull);
    number("sampleRate", report.sampleRate);
    number("integratedLufs", report.integratedLufs);
    number("shortTermMaxLufs", report.shortTermMaxLufs);
    number("momentaryMaxLufs", report.momentaryMaxLufs);
    number("rangeLu", report.rangeLu);
    number("truePeakDbtp", report.truePeakDbtp);
    number("rmsDb", report.rmsDb);
    number("plrDb", report.plrDb);
    number("psrDb", report.psrDb);
    number("headroomDb", report.headroomDb);
    number("centroidHz", report.centroidHz);
    number("rolloff85Hz", report.rolloff85Hz);
    number("flatness", report.flatness);
    number("f0Hz", report.f0Hz);
    flag("pitched", report.pitched);
    number("harmonicityRatio", report.harmonicityRatio);
    number("transientCount", report.transientCount);
    number("crestDb", report.crestDb);
    number("correlation", report.correlation);
    number("width", report.width);
    number("dcOffset", report.dcOffset);
    number("clippedRunCount", report.clippedRunCount);
    flag("silent", report.silent);
    // Only the eight octave bands are written; the third-octave bands and the envelope stay out of
    // the text.
    JsonValue bands = JsonValue::array();
    for (double band : report.bandsDb8) pushItem(bands, JsonValue(band));
    setMember(o, "bandsDb8", bands);
    setMember(o, "captureTrack", captureTrackJson(report));
    return writeJson(o);
}

}  // namespace zel
