// Stereo image: correlation, width, balance and the loss when folded to mono.
#pragma once

#include <cstdint>

#include "analysis/feature_record.h"

namespace zel {

// Fills correlation, width, balance and monoLossDb. n >= 1.
void measureStereo(const float* left, const float* right, std::uint64_t n, double fs, FeatureRecord& record);

}  // namespace zel
