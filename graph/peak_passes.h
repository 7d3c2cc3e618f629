#pragma once

#include <cstddef>

namespace zel {

// The block passes that measure a peak on the way: the largest magnitude of
// the samples they write (or read), at least +0; a NaN never wins.
//   sumFromZero: dst = 0 + src, so that -0 reads +0 (dst may be src)
//   sumAdding:   dst = dst + src
//   scan:        reads the buffer only
// Every form gives the same bits: each sample is one add, and the largest of
// a set of magnitudes does not depend on the order it is taken in.
struct PeakPasses {
    float (*sumFromZero)(float* dst, const float* src, std::size_t frames);
    float (*sumAdding)(float* dst, const float* src, std::size_t frames);
    float (*scan)(const float* buffer, std::size_t frames);
};

// Four samples per operation (SSE2 on every x86-64 processor); runs anywhere.
PeakPasses baselinePeakPasses();

// Eight samples per operation, for processors with AVX; all three are null
// where the processor or the compiler has no such form.
PeakPasses avxPeakPasses();

// Sixteen samples per operation, for processors with AVX-512; null like the
// above where there is none.
PeakPasses avx512PeakPasses();

// The widest form this processor runs, chosen once before main.
const PeakPasses& peakPasses();

}  // namespace zel
