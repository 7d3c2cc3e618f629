// True peak by four-times oversampling with three fractional-delay kernels.
#pragma once

#include <array>
#include <cstdint>

namespace zel {

constexpr int kTruePeakTaps = 16;

// Windowed-sinc kernels for the values at U + 0.25, U + 0.5 and U + 0.75
// between samples U and U + 1 (not normalised).
struct TruePeakKernels {
    std::array<std::array<double, kTruePeakTaps>, 3> taps;
};

// Built once per process on first use; safe against a concurrent first use.
const TruePeakKernels& truePeakKernels();

// Largest magnitude of the interpolated values of one channel of `frames`
// samples, or `atLeast` when none is larger; samples outside the channel
// count as zero. The samples themselves are not included (the caller takes
// the larger of this and the sample peak, and passes the sample peak as
// `atLeast`). Stretches whose samples are too small for any interpolated
// value there to pass the peak found so far are not interpolated: the result
// is exactly the one of interpolating everything.
double interpolatedPeak(const float* samples, std::uint64_t frames, double atLeast = 0.0);

}  // namespace zel
