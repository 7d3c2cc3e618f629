/*
 * Turns the block lists and sample levels of one sample pass into the loudness and level fields of
 * a FeatureRecord. measureLoudness runs its own pass, and measureFeatures shares a combined pass
 * through loudnessFromPass. Integrated loudness gates twice over the momentary blocks. The
 * loudness range gates the short-term values, then takes the spread between two sorted
 * percentiles.
 */
#include "analysis/loudness.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/decibels.h"
#include "analysis/true_peak.h"

namespace zel {

void computeLoudnessBlocks(const float* left, const float* right, std::uint64_t frames,
                           double sampleRate, LoudnessBlocks& blocks) {
    SamplePass pass;
    // Moves the caller's vectors in so their storage is reused; the pass clears them before
    // filling.
    pass.blocks = std::move(blocks);
    runSamplePass(left, right, frames, sampleRate, kPassLoudness, pass);
    blocks = std::move(pass.blocks);
}

double integratedLoudness(const LoudnessBlocks& blocks, int* gatedCount) {
    const std::size_t count = blocks.momentary.size();
    double sum = 0.0;
    int passed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (blocks.momentary[i] > kAbsoluteGateLufs) {
            sum += blocks.blockPowers[i];
            ++passed;
        }
    }
    if (gatedCount) *gatedCount = passed;
    if (passed == 0) return -120.0;
    // Averages block powers, not loudness values. A mean power of 0.01 gives -20 - 0.691 = -20.691
    // LUFS, so the gate sits at -30.691.
    const double relativeGate = 10.0 * std::log10(sum / passed) - 0.691 - 10.0;
    // The gated set holds the blocks above both gates.
    double gatedSum = 0.0;
    int gated = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double lm = blocks.momentary[i];
        if (lm > kAbsoluteGateLufs && lm > relativeGate) {
            gatedSum += blocks.blockPowers[i];
            ++gated;
        }
    }
    if (gated == 0) return -120.0;
    return 10.0 * std::log10(gatedSum / gated) - 0.691;
}

double loudnessRange(const std::vector<double>& shortTerm) {
    double powerSum = 0.0;
    std::size_t passed = 0;
    for (double ls : shortTerm) {
        if (ls > kAbsoluteGateLufs) {
            // Converts back to power without the 0.691 offset, so the gate stays in the same units
            // as the values it is compared with.
            powerSum += std::pow(10.0, ls / 10.0);
            ++passed;
        }
    }
    if (passed == 0) return 0.0;
    const double relativeGate = 10.0 * std::log10(powerSum / static_cast<double>(passed)) - 20.0;
    std::vector<double> kept;
    kept.reserve(passed);
    for (double ls : shortTerm)
        if (ls > kAbsoluteGateLufs && ls > relativeGate) kept.push_back(ls);
    if (kept.empty()) return 0.0;
    std::sort(kept.begin(), kept.end());
    const std::size_t last = kept.size() - 1;
    // Indices truncate toward zero. With 21 kept values, last is 20, high is 19 and low is 2.
    const auto high = static_cast<std::size_t>(0.95 * static_cast<double>(last));
    const auto low = static_cast<std::size_t>(0.10 * static_cast<double>(last));
    return kept[high] - kept[low];
}

void measureLoudness(const float* left, const float* right, std::uint64_t frames, double sampleRate,
                     FeatureRecord& record) {
    SamplePass pass;
    // Below 8000 Hz no pass runs, and loudnessFromPass writes only its floor values.
    if (sampleRate >= 8000.0) runSamplePass(left, right, frames, sampleRate, kPassLoudness | kPassLevels, pass);
    loudnessFromPass(left, right, frames, sampleRate, pass, record);
}

void loudnessFromPass(const float* left, const float* right, std::uint64_t frames, double sampleRate,
                      const SamplePass& pass, FeatureRecord& record) {
    // The negated comparison also sends a NaN rate down this path.
    if (!(sampleRate >= 8000.0)) {
        record.truePeakDbtp = -120.0;
        record.samplePeakDb = -120.0;
        record.rmsDb = -120.0;
        record.headroomDb = 0.0;
        return;
    }

    const LoudnessBlocks& blocks = pass.blocks;
    const SampleLevels& levels = pass.levels;
    // An empty list leaves the maximum field at whatever the record already held.
    if (!blocks.momentary.empty())
        record.momentaryMaxLufs = *std::max_element(blocks.momentary.begin(), blocks.momentary.end());
    if (!blocks.shortTerm.empty())
        record.shortTermMaxLufs = *std::max_element(blocks.shortTerm.begin(), blocks.shortTerm.end());
    int gatedCount = 0;
    record.integratedLufs = integratedLoudness(blocks, &gatedCount);
    record.gatedBlockCount = gatedCount;
    record.rangeLu = loudnessRange(blocks.shortTerm);

    const float peak = levels.peak;
    const double midSum = levels.midSum;
    const double squareSum = levels.squareSum;
    const double n = static_cast<double>(frames);
    const double samplePeak = peak;
    // squareSum holds both channels, so it is divided by twice the frame count.
    const double meanSquare = frames ? squareSum / (2.0 * n) : 0.0;
    // midSum is the sum of (l + r) / 2, so this is the mean of the mid signal.
    record.dcOffset = frames ? midSum / n : 0.0;
    record.samplePeakDb = isUsable(samplePeak) ? std::max(-120.0, dbOfAmplitude(samplePeak)) : -120.0;
    record.rmsDb = isUsable(meanSquare) ? std::max(-120.0, dbOfPower(meanSquare)) : -120.0;

    // The sample peak seeds the left call, and the left result seeds the right call.
    const double truePeak = interpolatedPeak(right, frames, interpolatedPeak(left, frames, samplePeak));
    record.truePeakDbtp = isUsable(truePeak) ? std::max(-120.0, dbOfAmplitude(truePeak)) : -120.0;
    // A true peak of 0.5 gives about -6.02 dBTP and 6.02 dB of headroom; silence gives 0.
    record.headroomDb = truePeak > 0.0 ? -record.truePeakDbtp : 0.0;

    record.clippedRunCount = levels.clippedRuns;
}

}  // namespace zel
