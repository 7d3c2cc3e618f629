#include "analysis/fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zel {

namespace {

constexpr int kMaxLog2 = 24;

// Precomputed tables for one size: the bit-reversal permutation as swap pairs
// and, for every stage of half-length h, the h twiddles cos/sin(2*pi*j/(2h))
// stored one after another (stage h starts at offset h - 1).
struct FftPlan {
    std::size_t n = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> swaps;
    std::vector<std::uint32_t> reversed;  // reversed[i]: where value i goes
    std::vector<double> cosines;
    std::vector<double> sines;
};

FftPlan* buildPlan(std::size_t n) {
    auto* plan = new FftPlan;
    plan->n = n;
    int bits = 0;
    while ((std::size_t(1) << bits) < n) ++bits;
    plan->reversed.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (std::size_t(1) << b)) r |= std::size_t(1) << (bits - 1 - b);
        plan->reversed[i] = static_cast<std::uint32_t>(r);
        if (r > i) plan->swaps.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(r));
    }
    plan->cosines.resize(n > 1 ? n - 1 : 0);
    plan->sines.resize(n > 1 ? n - 1 : 0);
    const double pi = 3.14159265358979323846;
    for (std::size_t half = 1; half < n; half *= 2) {
        for (std::size_t j = 0; j < half; ++j) {
            const double angle = pi * static_cast<double>(j) / static_cast<double>(half);
            plan->cosines[half - 1 + j] = std::cos(angle);
            plan->sines[half - 1 + j] = std::sin(angle);
        }
    }
    return plan;
}

const FftPlan& planFor(std::size_t n, int log2n) {
    static std::array<std::once_flag, kMaxLog2 + 1> flags;
    static std::array<std::unique_ptr<FftPlan>, kMaxLog2 + 1> plans;
    std::call_once(flags[log2n], [&] { plans[log2n].reset(buildPlan(n)); });
    return *plans[log2n];
}

// Values whose early stages run one block at a time: 16 KB of real and
// imaginary parts, which stay in the first-level cache through those stages
// instead of every stage streaming the whole transform through it. Each
// butterfly still takes the same inputs, so the result does not change.
constexpr std::size_t kCacheBlock = 1024;

// The stages in the baseline instruction set, and where the compiler can
// target it, in AVX2: four values per operation instead of two. Each lane
// takes the same separate multiplies and adds (no fused multiply-add), so
// both give the same result to the last bit.
namespace baseline {
#include "analysis/fft_stages.inc"
}  // namespace baseline

// Only GCC (the compiler of the module and the benches) builds the AVX2
// stages: clang 14 vectorizes them into wrong results.
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define ZEL_FFT_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
#include "analysis/fft_stages.inc"
}  // namespace avx2
#pragma GCC pop_options
#endif

using StagesFunction = void (*)(double*, double*, std::size_t, const FftPlan&);

StagesFunction stagesForThisProcessor() {
#ifdef ZEL_FFT_AVX2
    __builtin_cpu_init();  // harmless when the start-up code already ran it
    if (__builtin_cpu_supports("avx2")) return &avx2::runStages;
#endif
    return &baseline::runStages;
}

bool transform(double* re, double* im, std::size_t n, bool inputReversed) {
    if (!isPowerOfTwo(n) || n > kFftMaxSize) return false;
    if (n == 1) return true;
    int log2n = 0;
    while ((std::size_t(1) << log2n) < n) ++log2n;
    const FftPlan& plan = planFor(n, log2n);

    if (!inputReversed) {
        for (const auto& s : plan.swaps) {
            std::swap(re[s.first], re[s.second]);
            std::swap(im[s.first], im[s.second]);
        }
    }
    static const StagesFunction stages = stagesForThisProcessor();
    stages(re, im, n, plan);
    return true;
}

}  // namespace

bool isPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

bool fftForward(double* re, double* im, std::size_t n) { return transform(re, im, n, false); }

bool fftForwardReversed(double* re, double* im, std::size_t n) { return transform(re, im, n, true); }

const std::uint32_t* fftBitReversal(std::size_t n) {
    if (!isPowerOfTwo(n) || n > kFftMaxSize) return nullptr;
    int log2n = 0;
    while ((std::size_t(1) << log2n) < n) ++log2n;
    return planFor(n, log2n).reversed.data();
}

namespace {

// The powers of bin k of the two real signals a and b whose joint transform
// (z = a + j*b) is (re, im): A[k] = (Z[k] + conj(Z[n-k])) / 2,
// B[k] = (Z[k] - conj(Z[n-k])) / (2j).
inline void twoRealPowersAt(const double* re, const double* im, std::size_t n, std::size_t k, double& powerA,
                            double& powerB) {
    const std::size_t m = (n - k) & (n - 1);
    const double ar = 0.5 * (re[k] + re[m]);
    const double ai = 0.5 * (im[k] - im[m]);
    const double br = 0.5 * (im[k] + im[m]);
    const double bi = -0.5 * (re[k] - re[m]);
    powerA = ar * ar + ai * ai;
    powerB = br * br + bi * bi;
}

void splitTwoRealPowers(const double* re, const double* im, std::size_t n, double* powerA, double* powerB) {
    for (std::size_t k = 0; k <= n / 2; ++k) twoRealPowersAt(re, im, n, k, powerA[k], powerB[k]);
}

}  // namespace

void addTwoRealPowers(const double* re, const double* im, std::size_t n, double* sum) {
    for (std::size_t k = 0; k <= n / 2; ++k) {
        double a, b;
        twoRealPowersAt(re, im, n, k, a, b);
        sum[k] += a + b;
    }
}

bool fftTwoRealPowers(double* re, double* im, std::size_t n, double* powerA, double* powerB) {
    if (!fftForward(re, im, n)) return false;
    splitTwoRealPowers(re, im, n, powerA, powerB);
    return true;
}

}  // namespace zel
