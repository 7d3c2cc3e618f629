// Forward complex FFT of power-of-two sizes, double precision.
#pragma once

#include <cstddef>

namespace zel {

bool isPowerOfTwo(std::size_t n);

// Largest size fftForward accepts (2^24).
constexpr std::size_t kFftMaxSize = std::size_t(1) << 24;

// In-place forward transform with kernel e^(-j*2*pi*k*m/n) and no scaling.
// `re` and `im` hold n values each; n must be a power of two no larger than
// kFftMaxSize (other sizes leave the arrays untouched and return false). The
// bit-reversal table and twiddle factors of each size are built once per
// process, safely against concurrent first use.
bool fftForward(double* re, double* im, std::size_t n);

// Transforms two real signals of n samples with one complex transform and
// writes the power |X[k]|^2 of bins 0 ... n/2 of each into powerA and powerB
// (n/2 + 1 values each). `re` and `im` are work arrays of n values that hold
// the two signals on entry and are overwritten.
bool fftTwoRealPowers(double* re, double* im, std::size_t n, double* powerA, double* powerB);

}  // namespace zel
