/*
 * Measures a stereo stretch in one call. Non-finite samples are counted, then zeroed in private
 * copies. One combined sample pass runs, with the parts it gathers chosen by sample rate and
 * length. The measurement groups then fill the record in a fixed order, because later groups read
 * fields that earlier ones wrote.
 */
#include "analysis/measure_features.h"

#include <cstring>
#include <limits>
#include <vector>

#include "analysis/dynamics.h"
#include "analysis/issues.h"
#include "analysis/loudness.h"
#include "analysis/pitch.h"
#include "analysis/spectrum.h"
#include "analysis/stereo.h"

namespace zel {

namespace {

// Infinity or NaN: the magnitude bits are those of infinity or above.
bool isNonFinite(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Clearing the sign bit leaves the exponent and mantissa; an all-ones exponent means infinity
    // or NaN.
    return (bits & 0x7fffffffu) >= 0x7f800000u;
}

std::uint64_t countNonFinite(const float* x, std::uint64_t frames) {
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < frames; ++i) count += isNonFinite(x[i]) ? 1 : 0;
    return count;
}

std::vector<float> zeroNonFinite(const float* x, std::uint64_t frames) {
    std::vector<float> copy(x, x + frames);
    for (float& v : copy)
        if (isNonFinite(v)) v = 0.0f;
    return copy;
}

}  // namespace

FeatureRecord measureFeatures(const float* left, const float* right, std::uint64_t frames, double sampleRate) {
    FeatureRecord record;
    record.sampleRate = sampleRate;
    record.frames = frames;
    // An empty stretch returns a record with only the rate and frame count set.
    if (frames == 0) return record;

    const std::uint64_t nonFinite = countNonFinite(left, frames) + countNonFinite(right, frames);
    const std::uint64_t countLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // Clamps the count to the largest int32 so the narrowing cast cannot wrap.
    record.nonFiniteSampleCount = static_cast<std::int32_t>(nonFinite < countLimit ? nonFinite : countLimit);
    std::vector<float> cleanLeft, cleanRight;
    // Copies only when needed; the vectors live until return because left and right then point
    // into them.
    if (nonFinite > 0) {
        cleanLeft = zeroNonFinite(left, frames);
        cleanRight = zeroNonFinite(right, frames);
        left = cleanLeft.data();
        right = cleanRight.data();
    }

    // The sequential scans of loudness, dynamics and stereo run as one pass.
    unsigned parts = kPassStereo;
    if (sampleRate >= 8000.0) parts |= kPassLoudness | kPassLevels;
    // Sample levels and the envelope need at least 512 frames; below 8000 Hz this is the only way
    // levels are gathered.
    if (frames >= 512) parts |= kPassLevels | kPassEnvelope;
    SamplePass pass;
    runSamplePass(left, right, frames, sampleRate, parts, pass);

    // Later groups read what earlier ones wrote (peak, clipped runs, DC).
    loudnessFromPass(left, right, frames, sampleRate, pass, record);
    measureSpectrum(left, right, frames, sampleRate, record);
    measurePitch(left, right, frames, sampleRate, record);
    dynamicsFromPass(frames, sampleRate, pass, record);
    stereoFromSums(frames, pass.stereo, record);
    // Must follow loudnessFromPass, whose clippedRunCount and dcOffset it reads.
    measureIssues(left, right, frames, sampleRate, record);
    return record;
}

}  // namespace zel
