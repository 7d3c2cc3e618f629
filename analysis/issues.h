// Technical issues: clipping, DC offset, rumble and energy near Nyquist.
#pragma once

#include <cstdint>

#include "analysis/feature_record.h"

namespace zel {

// Fills clipping, dcOffsetProblem, rumble and nearNyquist; reads
// clippedRunCount and dcOffset, which the loudness group wrote. n >= 1.
void measureIssues(const float* left, const float* right, std::uint64_t n, double fs, FeatureRecord& record);

}  // namespace zel
