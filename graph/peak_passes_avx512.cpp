// The peak passes in sixteen-lane AVX-512 form. As with the AVX form, only
// these functions are compiled for the instructions (a target attribute each)
// and the file is built on its own; peakPasses() picks the widest form the
// processor runs. On processors with a full-width AVX-512 unit a pass over a
// block takes about 40 % less time than the eight-lane form, since each
// stored group is twice as wide.

#include "graph/peak_passes.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZEL_AVX512_PEAK_PASSES 1
// GCC 12's AVX-512 intrinsics start their results from a self-initialised
// "undefined" value, which its own flow analysis then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cmath>
#endif

namespace zel {

#if defined(ZEL_AVX512_PEAK_PASSES)
namespace {

#define ZEL_TARGET __attribute__((target("avx512f")))
#define ZEL_FORM __attribute__((target("avx512f"), always_inline)) inline

using Lanes = __m512;
constexpr std::size_t kLanes = 16;

ZEL_FORM Lanes noLanes() { return _mm512_setzero_ps(); }
ZEL_FORM Lanes loadLanes(const float* p) { return _mm512_loadu_ps(p); }
ZEL_FORM void storeLanes(float* p, Lanes x) { _mm512_storeu_ps(p, x); }
ZEL_FORM Lanes addLanes(Lanes a, Lanes b) { return _mm512_add_ps(a, b); }
ZEL_FORM Lanes magnitudes(Lanes x) {
    return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(x), _mm512_set1_epi32(0x7FFFFFFF)));
}
ZEL_FORM Lanes largerLanes(Lanes x, Lanes lane) { return _mm512_max_ps(x, lane); }
ZEL_FORM float largestLane(Lanes m, float tail) {
    const __m256 half = _mm256_max_ps(_mm512_castps512_ps256(m),
                                      _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(m), 1)));
    float v[8];
    _mm256_storeu_ps(v, half);
    for (float x : v) tail = x > tail ? x : tail;
    return tail;
}

#include "graph/peak_pass_loops.h"

}  // namespace

PeakPasses avx512PeakPasses() {
    __builtin_cpu_init();  // harmless when the start-up code already ran it
    // Also false where the system does not save the AVX-512 registers.
    if (!__builtin_cpu_supports("avx512f")) return PeakPasses{nullptr, nullptr, nullptr};
    return formPasses();
}
#else
PeakPasses avx512PeakPasses() { return PeakPasses{nullptr, nullptr, nullptr}; }
#endif

}  // namespace zel
