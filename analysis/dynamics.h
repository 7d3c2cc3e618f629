// Envelope timing of the strongest event, transient count and crest factor.
#pragma once

#include <cstdint>

#include "analysis/feature_record.h"
#include "analysis/sample_pass.h"

namespace zel {

// Fills attackMs, decayMs, releaseMs, transientCount and crestDb; reads
// samplePeakDb, which the loudness group wrote. Needs n >= 512.
void measureDynamics(const float* left, const float* right, std::uint64_t n, double fs, FeatureRecord& record);

// The same from a sample pass over the n samples that gathered the levels and
// the envelope.
void dynamicsFromPass(std::uint64_t n, double fs, const SamplePass& pass, FeatureRecord& record);

}  // namespace zel
