#include "analysis/true_peak.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zel {

namespace {

TruePeakKernels buildKernels() {
    const double pi = 3.14159265358979323846;
    const double phases[3] = {-0.25, -0.5, -0.75};
    TruePeakKernels k{};
    for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < kTruePeakTaps; ++i) {
            const double x = (i - 7) + phases[p];
            const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x);
            const double w = 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / kTruePeakTaps);
            k.taps[p][i] = sinc * w;
        }
    }
    return k;
}

// Peak of |sum_k x[u + k] * h[k]| over u in [0, count), four outputs at a time
// so the sliding window stays in registers. x holds count + 15 values.
double phasePeak(const double* x, std::size_t count, const double* h) {
    double peak = 0.0;
    std::size_t u = 0;
    for (; u + 4 <= count; u += 4) {
        const double* p = x + u;
        double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
        for (int k = 0; k < kTruePeakTaps; ++k) {
            const double t = h[k];
            a0 += p[k] * t;
            a1 += p[k + 1] * t;
            a2 += p[k + 2] * t;
            a3 += p[k + 3] * t;
        }
        const double m01 = std::max(std::fabs(a0), std::fabs(a1));
        const double m23 = std::max(std::fabs(a2), std::fabs(a3));
        peak = std::max(peak, std::max(m01, m23));
    }
    for (; u < count; ++u) {
        double a = 0.0;
        for (int k = 0; k < kTruePeakTaps; ++k) a += x[u + k] * h[k];
        peak = std::max(peak, std::fabs(a));
    }
    return peak;
}

}  // namespace

const TruePeakKernels& truePeakKernels() {
    static const TruePeakKernels kernels = buildKernels();
    return kernels;
}

double interpolatedPeak(const float* samples, std::uint64_t frames) {
    if (frames == 0) return 0.0;
    const TruePeakKernels& k = truePeakKernels();
    // Output U reads samples U - 7 ... U + 8: seven zeros in front, eight behind.
    const std::size_t n = static_cast<std::size_t>(frames);
    std::vector<double> padded(n + kTruePeakTaps - 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) padded[i + 7] = static_cast<double>(samples[i]);
    double peak = 0.0;
    for (int p = 0; p < 3; ++p) peak = std::max(peak, phasePeak(padded.data(), n, k.taps[p].data()));
    return peak;
}

}  // namespace zel
