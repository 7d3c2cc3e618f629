// Fundamental frequency by normalised autocorrelation, with harmonic partials.
#pragma once

#include <cstdint>

#include "analysis/feature_record.h"

namespace zel {

// Fills pitched, f0Hz, partialsDb, harmonicityRatio and confidence from the
// last (up to) 8192 samples of the mid signal. Needs n >= 2048.
void measurePitch(const float* left, const float* right, std::uint64_t n, double fs, FeatureRecord& record);

}  // namespace zel
