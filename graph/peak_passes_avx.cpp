// The peak passes in eight-lane AVX form. Only these functions are compiled
// for AVX (a target attribute each, no target pragma), and the file is built
// on its own, outside the library's batches, so that nothing else in the
// library needs the instructions; peakPasses() picks this form at run time.

#include "graph/peak_passes.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZEL_AVX_PEAK_PASSES 1
#include <immintrin.h>

#include <cmath>
#endif

namespace zel {

#if defined(ZEL_AVX_PEAK_PASSES)
namespace {

#define ZEL_AVX __attribute__((target("avx"), always_inline)) inline

constexpr std::size_t kLanes = 8;
constexpr std::size_t kStride = 4 * kLanes;

// Four registers of running maxima side by side, so that no group waits for
// the one before it.
struct Maxima {
    __m256 lanes[4];
};

ZEL_AVX Maxima noMaxima() {
    const __m256 zero = _mm256_setzero_ps();
    return Maxima{{zero, zero, zero, zero}};
}

// max(|x|, lane) keeps the lane when x is NaN, as the scalar tail does.
ZEL_AVX void keep(Maxima& m, std::size_t k, __m256 x) {
    const __m256 magnitude = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    m.lanes[k] = _mm256_max_ps(magnitude, m.lanes[k]);
}

// Lanes of maxima hold no NaN, so the plain maximum joins them.
ZEL_AVX float largest(const Maxima& m, float tail) {
    const __m256 all = _mm256_max_ps(_mm256_max_ps(m.lanes[0], m.lanes[1]), _mm256_max_ps(m.lanes[2], m.lanes[3]));
    float v[kLanes];
    _mm256_storeu_ps(v, all);
    for (float x : v) tail = x > tail ? x : tail;
    return tail;
}

// dst = (kAdd ? dst : 0) + src, each group loaded whole before it is stored.
template <bool kAdd>
ZEL_AVX void sumGroup(float* dst, const float* src, Maxima& m, std::size_t k) {
    const __m256 x = _mm256_add_ps(kAdd ? _mm256_loadu_ps(dst) : _mm256_setzero_ps(), _mm256_loadu_ps(src));
    _mm256_storeu_ps(dst, x);
    keep(m, k, x);
}

template <bool kAdd>
ZEL_AVX float sumWithPeak(float* dst, const float* src, std::size_t frames) {
    Maxima m = noMaxima();
    std::size_t i = 0;
    for (; i + kStride <= frames; i += kStride)
        for (std::size_t k = 0; k < 4; ++k) sumGroup<kAdd>(dst + i + k * kLanes, src + i + k * kLanes, m, k);
    for (; i + kLanes <= frames; i += kLanes) sumGroup<kAdd>(dst + i, src + i, m, 0);
    float tail = 0.0f;
    for (; i < frames; ++i) {
        const float x = (kAdd ? dst[i] : 0.0f) + src[i];
        dst[i] = x;
        const float a = std::fabs(x);
        tail = a > tail ? a : tail;
    }
    return largest(m, tail);
}

__attribute__((target("avx"))) float sumFromZeroAvx(float* dst, const float* src, std::size_t frames) {
    return sumWithPeak<false>(dst, src, frames);
}

__attribute__((target("avx"))) float sumAddingAvx(float* dst, const float* src, std::size_t frames) {
    return sumWithPeak<true>(dst, src, frames);
}

__attribute__((target("avx"))) float scanAvx(const float* buffer, std::size_t frames) {
    Maxima m = noMaxima();
    std::size_t i = 0;
    for (; i + kStride <= frames; i += kStride)
        for (std::size_t k = 0; k < 4; ++k) keep(m, k, _mm256_loadu_ps(buffer + i + k * kLanes));
    for (; i + kLanes <= frames; i += kLanes) keep(m, 0, _mm256_loadu_ps(buffer + i));
    float tail = 0.0f;
    for (; i < frames; ++i) {
        const float a = std::fabs(buffer[i]);
        tail = a > tail ? a : tail;
    }
    return largest(m, tail);
}

}  // namespace

PeakPasses avxPeakPasses() {
    __builtin_cpu_init();  // harmless when the start-up code already ran it
    if (!__builtin_cpu_supports("avx")) return PeakPasses{nullptr, nullptr, nullptr};
    return PeakPasses{&sumFromZeroAvx, &sumAddingAvx, &scanAvx};
}
#else
PeakPasses avxPeakPasses() { return PeakPasses{nullptr, nullptr, nullptr}; }
#endif

}  // namespace zel
