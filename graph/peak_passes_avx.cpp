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

#define ZEL_TARGET __attribute__((target("avx")))
#define ZEL_FORM __attribute__((target("avx"), always_inline)) inline

using Lanes = __m256;
constexpr std::size_t kLanes = 8;

ZEL_FORM Lanes noLanes() { return _mm256_setzero_ps(); }
ZEL_FORM Lanes loadLanes(const float* p) { return _mm256_loadu_ps(p); }
ZEL_FORM void storeLanes(float* p, Lanes x) { _mm256_storeu_ps(p, x); }
ZEL_FORM Lanes addLanes(Lanes a, Lanes b) { return _mm256_add_ps(a, b); }
ZEL_FORM Lanes magnitudes(Lanes x) { return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))); }
ZEL_FORM Lanes largerLanes(Lanes x, Lanes lane) { return _mm256_max_ps(x, lane); }
ZEL_FORM float largestLane(Lanes m, float tail) {
    float v[kLanes];
    _mm256_storeu_ps(v, m);
    for (float x : v) tail = x > tail ? x : tail;
    return tail;
}

#include "graph/peak_pass_loops.h"

}  // namespace

PeakPasses avxPeakPasses() {
    __builtin_cpu_init();  // harmless when the start-up code already ran it
    if (!__builtin_cpu_supports("avx")) return PeakPasses{nullptr, nullptr, nullptr};
    return formPasses();
}
#else
PeakPasses avxPeakPasses() { return PeakPasses{nullptr, nullptr, nullptr}; }
#endif

}  // namespace zel
