// Loudness (ITU-R BS.1770 / EBU Tech 3341 and 3342) and sample levels.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/feature_record.h"
#include "analysis/sample_pass.h"

namespace zel {

// Loudness of a block whose mean square (or whose loudness list entry) could
// not be taken: -0.691 + 10*log10(1e-20).
constexpr double kUnusableBlockLufs = -120.691;

// Absolute gate of the integrated loudness and the loudness range.
constexpr double kAbsoluteGateLufs = -70.0;

// Computes the block lists; sampleRate must be at least 8000 Hz.
void computeLoudnessBlocks(const float* left, const float* right, std::uint64_t frames,
                           double sampleRate, LoudnessBlocks& blocks);

// Gated integrated loudness of the momentary blocks: the absolute gate, then
// the relative gate 10 LU below the mean of the blocks that passed it, applied
// to those same blocks. -120 when no block passes. `gatedCount` (if given)
// receives the number of blocks above the absolute gate.
double integratedLoudness(const LoudnessBlocks& blocks, int* gatedCount);

// Loudness range of the short-term values: the values above the absolute gate
// and above the relative gate 20 LU below their power mean, then the spread
// between their 10th and 95th percentiles. 0 when no value passes.
double loudnessRange(const std::vector<double>& shortTerm);

// Fills the loudness and level fields of `record`: integrated, short-term and
// momentary maxima, range, true and sample peak, RMS, headroom, DC offset,
// clipped runs and the gated block count.
void measureLoudness(const float* left, const float* right, std::uint64_t frames, double sampleRate,
                     FeatureRecord& record);

// The same from a sample pass over the stretch that gathered the block lists
// and the sample levels (none when the rate is below 8000 Hz); the true peak
// is taken from the samples.
void loudnessFromPass(const float* left, const float* right, std::uint64_t frames, double sampleRate,
                      const SamplePass& pass, FeatureRecord& record);

}  // namespace zel
