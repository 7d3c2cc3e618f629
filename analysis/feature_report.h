// What the analysis worker publishes about the newest captured audio: the
// measured figures, a few derived ones, facts about the capture, the loudness
// target and a peak envelope for drawing.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "analysis/feature_record.h"
#include "base/json.h"

namespace zel {

constexpr std::size_t kPeakEnvelopePoints = 192;
constexpr double kDefaultTargetLufs = -14.0;

// A plain value record; a default-constructed one is the empty report that
// stands until the first analysis is published.
struct FeatureReport {
    bool hasData = false;
    double sampleRate = 48000.0;
    std::uint64_t frames = 0;
    double integratedLufs = -std::numeric_limits<double>::infinity();
    double shortTermMaxLufs = -120.0;
    double momentaryMaxLufs = -120.0;
    double rangeLu = 0.0;
    double truePeakDbtp = -120.0;
    double samplePeakDb = -120.0;
    double headroomDb = -120.0;
    double dcOffset = 0.0;
    std::int32_t clippedRunCount = 0;
    std::array<double, 31> bandsDb{};
    std::array<double, 8> bandsDb8{};
    double rolloff85Hz = 0.0;
    double tiltDbPerOctave = 0.0;
    double centroidHz = 0.0;
    double flatness = 0.0;
    double lowEnergyRatio = 0.0;
    double highEnergyRatio = 0.0;
    bool broadband = false;
    double rmsDb = -120.0;
    double plrDb = 0.0;  // true peak - integrated loudness, when both were measured
    double psrDb = 0.0;  // true peak - short-term maximum, when both were measured
    std::int32_t clippedSampleCount = 0;  // 3 per clipped run
    std::int32_t nonFiniteSampleCount = 0;
    bool silent = false;  // sample peak below -96 dBFS
    double correlation = 1.0;
    double width = 0.0;
    double balance = 0.0;
    double monoLossDb = 0.0;
    bool pitched = false;
    double f0Hz = 0.0;
    double confidence = 0.0;
    double harmonicityRatio = 0.0;
    std::array<double, 12> partialsDb{};
    double attackMs = 0.0;
    double decayMs = 0.0;
    double releaseMs = 0.0;
    std::int32_t transientCount = 0;
    double crestDb = 0.0;
    bool clipping = false;
    bool dcOffsetProblem = false;
    bool rumble = false;
    bool nearNyquist = false;
    double targetLufs = kDefaultTargetLufs;
    std::array<float, kPeakEnvelopePoints> peakEnvelope{};
    bool hasEnvelope = false;
    double captureSeconds = 0.0;  // the capture's fill count / sample rate
    bool captureFull = false;     // the capture holds its whole capacity
    // The track the capture describes: the feeding instance's mixer role
    // (0 summing, 1 channel, 2 neither; -1 not known) and channel.
    std::int32_t captureRole = -1;
    std::int32_t captureChannel = -1;

    bool operator==(const FeatureReport&) const = default;
};

// A report of one measured window: `hasData` true, the record's figures and
// the derived ones, the default target. Envelope and capture facts are left
// for the caller.
FeatureReport reportFromRecord(const FeatureRecord& record, double sampleRate, std::uint64_t frames);

// The 192-point peak envelope of a window of `frames` frames: point j is the
// largest max(|L|, |R|) over frames j*D .. (j+1)*D - 1 with D = frames / 192;
// the frames after the last segment are not used.
void peakEnvelopeOf(const float* left, const float* right, std::uint64_t frames,
                    std::array<float, kPeakEnvelopePoints>& envelope);

// The track the capture describes: {"role": "summing" | "channel" | "other"
// | null, "channel": the mixer channel (null unless a channel instance)}.
JsonValue captureTrackJson(const FeatureReport& report);

// The compact JSON text of a report (a fixed selection of its members).
std::string reportToJson(const FeatureReport& report);

}  // namespace zel
