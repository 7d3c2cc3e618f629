#include "analysis/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

}  // namespace

const TruePeakKernels& truePeakKernels() {
    static const TruePeakKernels kernels = buildKernels();
    return kernels;
}

namespace {

// Interpolated values are taken a stretch of kStretch outputs at a time; the
// loudest sample is kept for every kSpan samples, so that stretch s, which
// reads samples kStretch*s - 7 ... kStretch*s + kStretch + 7, is bounded by
// the spans kStretch/kSpan*s - 1 ... kStretch/kSpan*(s + 1).
constexpr std::size_t kStretch = 16;
constexpr std::size_t kSpan = 8;
constexpr std::size_t kSpansPerStretch = kStretch / kSpan;

// No interpolated value exceeds the largest sample magnitude of its 16 inputs
// times the largest sum of |tap| of the three kernels (about 2.05). The margin
// covers the rounding of the 16 products and sums (a few parts in 1e15).
double kernelGain() {
    static const double gain = [] {
        double largest = 0.0;
        for (const auto& taps : truePeakKernels().taps) {
            double sum = 0.0;
            for (double t : taps) sum += std::fabs(t);
            largest = std::max(largest, sum);
        }
        return largest * (1.0 + 1e-6);
    }();
    return gain;
}

float largestMagnitude(const float* x, std::size_t count) {
    float m = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const float a = std::fabs(x[i]);
        m = a > m ? a : m;
    }
    return m;
}

// Four doubles per operation: two SSE2 operations in the baseline build, one
// where the function is compiled for AVX2.
typedef double Vec4 __attribute__((vector_size(32)));

// The largest |interpolated value| of the `count` outputs of a stretch whose
// inputs are window[0 ... count + 14], at least `peak`. Four outputs of all
// three phases at a time: each output is still the sum of its 16 products
// taken in tap order, with a separate multiply and add, so the values are
// those of one output at a time to the last bit.
inline __attribute__((always_inline)) double windowPeak(const double* window, std::size_t count, double peak) {
    const TruePeakKernels& k = truePeakKernels();
    std::size_t u = 0;
    Vec4 largest = {0.0, 0.0, 0.0, 0.0};
    for (; u + 4 <= count; u += 4) {
        Vec4 a0 = {0.0, 0.0, 0.0, 0.0}, a1 = a0, a2 = a0;
        for (int t = 0; t < kTruePeakTaps; ++t) {
            Vec4 x;
            std::memcpy(&x, window + u + t, sizeof x);
            const double h0 = k.taps[0][t], h1 = k.taps[1][t], h2 = k.taps[2][t];
            a0 += x * Vec4{h0, h0, h0, h0};
            a1 += x * Vec4{h1, h1, h1, h1};
            a2 += x * Vec4{h2, h2, h2, h2};
        }
        a0 = a0 < 0.0 ? -a0 : a0;
        a1 = a1 < 0.0 ? -a1 : a1;
        a2 = a2 < 0.0 ? -a2 : a2;
        largest = a0 > largest ? a0 : largest;
        largest = a1 > largest ? a1 : largest;
        largest = a2 > largest ? a2 : largest;
    }
    for (int j = 0; j < 4; ++j) peak = std::max(peak, largest[j]);
    for (; u < count; ++u) {
        for (int p = 0; p < 3; ++p) {
            double a = 0.0;
            for (int t = 0; t < kTruePeakTaps; ++t) a += window[u + t] * k.taps[p][t];
            peak = std::max(peak, std::fabs(a));
        }
    }
    return peak;
}

double windowPeakBaseline(const double* window, std::size_t count, double peak) {
    return windowPeak(window, count, peak);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx2"))) double windowPeakAvx2(const double* window, std::size_t count, double peak) {
    return windowPeak(window, count, peak);
}
#endif

using WindowPeakFunction = double (*)(const double*, std::size_t, double);

WindowPeakFunction windowPeakForThisProcessor() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();  // harmless when the start-up code already ran it
    if (__builtin_cpu_supports("avx2")) return &windowPeakAvx2;
#endif
    return &windowPeakBaseline;
}

// The interpolated peak of stretch s, at least `peak`.
double stretchPeak(const float* samples, std::size_t n, std::size_t s, double peak) {
    static const WindowPeakFunction windowPeakHere = windowPeakForThisProcessor();
    // Output U reads samples U - 7 ... U + 8: zeros stand in outside the channel.
    double window[kStretch + kTruePeakTaps - 1];
    const std::size_t first = s * kStretch;
    const std::size_t count = std::min(kStretch, n - first);
    for (std::size_t j = 0; j < count + kTruePeakTaps - 1; ++j) {
        const std::size_t at = first + j;  // sample index + 7
        window[j] = at >= 7 && at - 7 < n ? static_cast<double>(samples[at - 7]) : 0.0;
    }
    return windowPeakHere(window, count, peak);
}

}  // namespace

double interpolatedPeak(const float* samples, std::uint64_t frames, double atLeast) {
    double peak = atLeast;
    if (frames == 0) return peak;
    const std::size_t n = static_cast<std::size_t>(frames);
    const std::size_t spans = (n + kSpan - 1) / kSpan;
    const std::size_t stretches = (n + kStretch - 1) / kStretch;
    std::vector<float> loudest(spans);
    std::size_t top = 0;
    for (std::size_t i = 0; i < spans; ++i) {
        loudest[i] = largestMagnitude(samples + i * kSpan, std::min(kSpan, n - i * kSpan));
        if (loudest[i] > loudest[top]) top = i;
    }
    const double gain = kernelGain();
    auto mayPass = [&](std::size_t s) {
        const std::size_t from = s * kSpansPerStretch > 0 ? s * kSpansPerStretch - 1 : 0;
        const std::size_t to = std::min(spans - 1, (s + 1) * kSpansPerStretch);
        float m = 0.0f;
        for (std::size_t i = from; i <= to; ++i) m = std::max(m, loudest[i]);
        return static_cast<double>(m) * gain > peak;
    };
    // The stretch of the loudest sample first: its peak usually lets most
    // others be skipped.
    const std::size_t first = top / kSpansPerStretch;
    peak = stretchPeak(samples, n, first, peak);
    for (std::size_t s = 0; s < stretches; ++s)
        if (s != first && mayPass(s)) peak = stretchPeak(samples, n, s, peak);
    return peak;
}

}  // namespace zel
