// Stereo image: correlation, width, balance and the loss when folded to mono.
#pragma once

#include <cstdint>

#include "analysis/feature_record.h"
#include "analysis/sample_pass.h"

namespace zel {

// Fills correlation, width, balance and monoLossDb. n >= 1.
void measureStereo(const float* left, const float* right, std::uint64_t n, double fs, FeatureRecord& record);

// The same from the sums of a sample pass over the n samples.
void stereoFromSums(std::uint64_t n, const StereoSums& sums, FeatureRecord& record);

}  // namespace zel
