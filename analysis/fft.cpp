#include "analysis/fft.h"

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
    std::vector<double> cosines;
    std::vector<double> sines;
};

FftPlan* buildPlan(std::size_t n) {
    auto* plan = new FftPlan;
    plan->n = n;
    int bits = 0;
    while ((std::size_t(1) << bits) < n) ++bits;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (std::size_t(1) << b)) r |= std::size_t(1) << (bits - 1 - b);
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

// One run of butterflies of a stage: a[j] += b[j]*w, b[j] = a[j] - b[j]*w
// with w = e^(-j*angle). The runs and the twiddles never overlap; saying so
// lets the compiler vectorize the loop without checks.
void butterflies(double* __restrict ra, double* __restrict ia, double* __restrict rb, double* __restrict ib,
                 const double* __restrict c, const double* __restrict s, std::size_t half) {
    for (std::size_t j = 0; j < half; ++j) {
        const double tr = rb[j] * c[j] + ib[j] * s[j];
        const double ti = ib[j] * c[j] - rb[j] * s[j];
        rb[j] = ra[j] - tr;
        ib[j] = ia[j] - ti;
        ra[j] += tr;
        ia[j] += ti;
    }
}

}  // namespace

bool isPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

bool fftForward(double* re, double* im, std::size_t n) {
    if (!isPowerOfTwo(n) || n > kFftMaxSize) return false;
    if (n == 1) return true;
    int log2n = 0;
    while ((std::size_t(1) << log2n) < n) ++log2n;
    const FftPlan& plan = planFor(n, log2n);

    for (const auto& s : plan.swaps) {
        std::swap(re[s.first], re[s.second]);
        std::swap(im[s.first], im[s.second]);
    }

    // First stage: butterflies of two with a unit twiddle.
    for (std::size_t a = 0; a < n; a += 2) {
        const double tr = re[a + 1], ti = im[a + 1];
        re[a + 1] = re[a] - tr;
        im[a + 1] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
    }
    // Second stage: twiddles 1 and -j.
    if (n >= 4) {
        for (std::size_t a = 0; a < n; a += 4) {
            double tr = re[a + 2], ti = im[a + 2];
            re[a + 2] = re[a] - tr;
            im[a + 2] = im[a] - ti;
            re[a] += tr;
            im[a] += ti;
            // x[a+3] * (-j) = (im, -re)
            tr = im[a + 3];
            ti = -re[a + 3];
            re[a + 3] = re[a + 1] - tr;
            im[a + 3] = im[a + 1] - ti;
            re[a + 1] += tr;
            im[a + 1] += ti;
        }
    }
    for (std::size_t half = 4; half < n; half *= 2) {
        const std::size_t len = half * 2;
        for (std::size_t start = 0; start < n; start += len)
            butterflies(re + start, im + start, re + start + half, im + start + half,
                        plan.cosines.data() + (half - 1), plan.sines.data() + (half - 1), half);
    }
    return true;
}

bool fftTwoRealPowers(double* re, double* im, std::size_t n, double* powerA, double* powerB) {
    if (!fftForward(re, im, n)) return false;
    // With z = a + j*b: A[k] = (Z[k] + conj(Z[n-k])) / 2, B[k] = (Z[k] - conj(Z[n-k])) / (2j).
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const std::size_t m = (n - k) & (n - 1);
        const double ar = 0.5 * (re[k] + re[m]);
        const double ai = 0.5 * (im[k] - im[m]);
        const double br = 0.5 * (im[k] + im[m]);
        const double bi = -0.5 * (re[k] - re[m]);
        powerA[k] = ar * ar + ai * ai;
        powerB[k] = br * br + bi * bi;
    }
    return true;
}

}  // namespace zel
