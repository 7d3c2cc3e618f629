// Averaged power spectrum: band levels, centroid, roll-off, flatness, tilt.
#pragma once

#include <cstdint>

#include "analysis/feature_record.h"

namespace zel {

// Spectrum frame length and hop (50 % overlap).
constexpr int kSpectrumFrame = 8192;
constexpr int kSpectrumHop = 4096;

// Fills bandsDb, bandsDb8, rolloff85Hz, centroidHz, tiltDbPerOctave, flatness,
// lowEnergyRatio, highEnergyRatio and broadband from the mid signal. n >= 1.
void measureSpectrum(const float* left, const float* right, std::uint64_t n, double fs, FeatureRecord& record);

}  // namespace zel
