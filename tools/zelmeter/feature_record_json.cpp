/*
 * Turns a FeatureRecord into a JSON object with one member per field, in a fixed order.
 * Floating-point figures pass through number, which writes NaN and infinities as null, and arrays
 * pass through numbers element by element. Counts and flags go straight to JsonValue constructors
 * with no null check.
 */
#include "tools/zelmeter/feature_record_json.h"

#include <cmath>

namespace zel {

namespace {

// A finite value is kept as it is, and anything else becomes null. For example, an integrated
// loudness of -inf is written as null, which keeps the JSON text parseable.
JsonValue number(double v) { return std::isfinite(v) ? JsonValue(v) : JsonValue(); }

// Works for any fixed-size array. The output always has N items, with non-finite ones as null, so
// each position still matches its band or partial index.
template <std::size_t N>
JsonValue numbers(const std::array<double, N>& values) {
    JsonValue a = JsonValue::array();
    for (double v : values) pushItem(a, number(v));
    return a;
}

}  // namespace

JsonValue featureRecordToJson(const FeatureRecord& r) {
    JsonValue o = JsonValue::object();
    setMember(o, "sampleRate", number(r.sampleRate));
    // frames is a count and never non-finite, so it skips number and is only converted to double.
    setMember(o, "frames", JsonValue(static_cast<double>(r.frames)));
    setMember(o, "integratedLufs", number(r.integratedLufs));
    setMember(o, "shortTermMaxLufs", number(r.shortTermMaxLufs));
    setMember(o, "momentaryMaxLufs", number(r.momentaryMaxLufs));
    setMember(o, "rangeLu", number(r.rangeLu));
    setMember(o, "truePeakDbtp", number(r.truePeakDbtp));
    setMember(o, "samplePeakDb", number(r.samplePeakDb));
    setMember(o, "rmsDb", number(r.rmsDb));
    setMember(o, "headroomDb", number(r.headroomDb));
    setMember(o, "dcOffset", number(r.dcOffset));
    // Integer counts and the boolean issue flags below are written unfiltered, since they cannot
    // be NaN or infinite.
    setMember(o, "clippedRunCount", JsonValue(r.clippedRunCount));
    setMember(o, "gatedBlockCount", JsonValue(r.gatedBlockCount));
    setMember(o, "nonFiniteSampleCount", JsonValue(r.nonFiniteSampleCount));
    setMember(o, "bandsDb", numbers(r.bandsDb));
    setMember(o, "bandsDb8", numbers(r.bandsDb8));
    setMember(o, "rolloff85Hz", number(r.rolloff85Hz));
    setMember(o, "centroidHz", number(r.centroidHz));
    setMember(o, "tiltDbPerOctave", number(r.tiltDbPerOctave));
    setMember(o, "flatness", number(r.flatness));
    setMember(o, "lowEnergyRatio", number(r.lowEnergyRatio));
    setMember(o, "highEnergyRatio", number(r.highEnergyRatio));
    setMember(o, "broadband", JsonValue(r.broadband));
    setMember(o, "pitched", JsonValue(r.pitched));
    setMember(o, "f0Hz", number(r.f0Hz));
    setMember(o, "partialsDb", numbers(r.partialsDb));
    setMember(o, "harmonicityRatio", number(r.harmonicityRatio));
    setMember(o, "confidence", number(r.confidence));
    setMember(o, "attackMs", number(r.attackMs));
    setMember(o, "decayMs", number(r.decayMs));
    setMember(o, "releaseMs", number(r.releaseMs));
    setMember(o, "transientCount", JsonValue(r.transientCount));
    setMember(o, "crestDb", number(r.crestDb));
    setMember(o, "correlation", number(r.correlation));
    setMember(o, "width", number(r.width));
    setMember(o, "balance", number(r.balance));
    setMember(o, "monoLossDb", number(r.monoLossDb));
    setMember(o, "clipping", JsonValue(r.clipping));
    setMember(o, "dcOffsetProblem", JsonValue(r.dcOffsetProblem));
    setMember(o, "rumble", JsonValue(r.rumble));
    setMember(o, "nearNyquist", JsonValue(r.nearNyquist));
    return o;
}

}  // namespace zel
