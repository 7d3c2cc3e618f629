// The one entry point of all measurement: a stretch of stereo audio in, a
// FeatureRecord out.
#pragma once

#include <cstdint>

#include "analysis/feature_record.h"

namespace zel {

// Measures `frames` samples of each channel at `sampleRate` Hz. The caller
// keeps ownership of the arrays. Infinite and NaN samples are counted and
// measured as zero. Keeps no state between calls; any thread may call it.
FeatureRecord measureFeatures(const float* left, const float* right, std::uint64_t frames, double sampleRate);

}  // namespace zel
