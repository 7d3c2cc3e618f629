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

// The first two stages over groups of four: butterflies of two with a unit
// twiddle, then of four with the twiddles 1 and -j.
void firstStages(double* re, double* im, std::size_t n) {
    if (n == 2) {
        const double tr = re[1], ti = im[1];
        re[1] = re[0] - tr;
        im[1] = im[0] - ti;
        re[0] += tr;
        im[0] += ti;
        return;
    }
    for (std::size_t a = 0; a < n; a += 4) {
        for (std::size_t b = a; b < a + 4; b += 2) {
            const double tr = re[b + 1], ti = im[b + 1];
            re[b + 1] = re[b] - tr;
            im[b + 1] = im[b] - ti;
            re[b] += tr;
            im[b] += ti;
        }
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

// Two stages in one sweep, half-lengths h and 2h, over one group of 4h
// values in four runs of h: stage h joins runs 0 and 1 and runs 2 and 3,
// stage 2h runs 0 and 2 and runs 1 and 3. Every butterfly takes exactly the
// operations and inputs of its own stage done alone; each value is loaded and
// stored once for both.
void butterflyPairs(double* __restrict r0, double* __restrict i0, double* __restrict r1, double* __restrict i1,
                    double* __restrict r2, double* __restrict i2, double* __restrict r3, double* __restrict i3,
                    const double* __restrict c1, const double* __restrict s1, const double* __restrict c2,
                    const double* __restrict s2, std::size_t h) {
    for (std::size_t j = 0; j < h; ++j) {
        double ar = r0[j], ai = i0[j], br = r1[j], bi = i1[j];
        double cr = r2[j], ci = i2[j], dr = r3[j], di = i3[j];
        // stage h: (a, b) and (c, d), twiddle j of h
        double tr = br * c1[j] + bi * s1[j];
        double ti = bi * c1[j] - br * s1[j];
        br = ar - tr;
        bi = ai - ti;
        ar += tr;
        ai += ti;
        tr = dr * c1[j] + di * s1[j];
        ti = di * c1[j] - dr * s1[j];
        dr = cr - tr;
        di = ci - ti;
        cr += tr;
        ci += ti;
        // stage 2h: (a, c) with twiddle j, (b, d) with twiddle j + h, of 2h
        tr = cr * c2[j] + ci * s2[j];
        ti = ci * c2[j] - cr * s2[j];
        r2[j] = ar - tr;
        i2[j] = ai - ti;
        r0[j] = ar + tr;
        i0[j] = ai + ti;
        tr = dr * c2[j + h] + di * s2[j + h];
        ti = di * c2[j + h] - dr * s2[j + h];
        r3[j] = br - tr;
        i3[j] = bi - ti;
        r1[j] = br + tr;
        i1[j] = bi + ti;
    }
}

// The stages of half-length `fromHalf` up to below `toHalf` over `count`
// values, two at a time while a group of both fits; the runs of a stage lie
// within groups of 2 * half values.
void laterStages(double* re, double* im, std::size_t count, std::size_t fromHalf, std::size_t toHalf,
                 const FftPlan& plan) {
    std::size_t half = fromHalf;
    for (; half * 2 < toHalf; half *= 4) {
        const std::size_t h = half;
        const double* c1 = plan.cosines.data() + (h - 1);
        const double* s1 = plan.sines.data() + (h - 1);
        const double* c2 = plan.cosines.data() + (2 * h - 1);
        const double* s2 = plan.sines.data() + (2 * h - 1);
        for (std::size_t start = 0; start < count; start += 4 * h) {
            double* r = re + start;
            double* i = im + start;
            butterflyPairs(r, i, r + h, i + h, r + 2 * h, i + 2 * h, r + 3 * h, i + 3 * h, c1, s1, c2, s2, h);
        }
    }
    for (; half < toHalf; half *= 2) {
        const std::size_t len = half * 2;
        for (std::size_t start = 0; start < count; start += len)
            butterflies(re + start, im + start, re + start + half, im + start + half,
                        plan.cosines.data() + (half - 1), plan.sines.data() + (half - 1), half);
    }
}

// Values whose early stages run one block at a time: 16 KB of real and
// imaginary parts, which stay in the first-level cache through those stages
// instead of every stage streaming the whole transform through it. Each
// butterfly still takes the same inputs, so the result does not change.
constexpr std::size_t kCacheBlock = 1024;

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
    const std::size_t block = std::min(n, kCacheBlock);
    for (std::size_t start = 0; start < n; start += block) {
        firstStages(re + start, im + start, block);
        laterStages(re + start, im + start, block, 4, block, plan);
    }
    laterStages(re, im, n, std::max<std::size_t>(block, 4), n, plan);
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

void splitTwoRealPowers(const double* re, const double* im, std::size_t n, double* powerA, double* powerB) {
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
}

bool fftTwoRealPowers(double* re, double* im, std::size_t n, double* powerA, double* powerB) {
    if (!fftForward(re, im, n)) return false;
    splitTwoRealPowers(re, im, n, powerA, powerB);
    return true;
}

}  // namespace zel
