// Forward complex FFT of power-of-two sizes, double precision.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The same transform of input already stored in bit-reversed order: value i
// at position fftBitReversal(n)[i]. A caller that fills the arrays anyway
// saves the reordering pass.
bool fftForwardReversed(double* re, double* im, std::size_t n);

// Where value i of an n-point transform's input goes for fftForwardReversed;
// n values, valid for the life of the process. Null when n is not a size
// fftForward accepts.
const std::uint32_t* fftBitReversal(std::size_t n);

// Transforms two real signals of n samples with one complex transform and
// writes the power |X[k]|^2 of bins 0 ... n/2 of each into powerA and powerB
// (n/2 + 1 values each). `re` and `im` are work arrays of n values that hold
// the two signals on entry and are overwritten.
bool fftTwoRealPowers(double* re, double* im, std::size_t n, double* powerA, double* powerB);

// The second half of fftTwoRealPowers with the powers added in place:
// sum[k] += powerA[k] + powerB[k] for k = 0 ... n/2, from the joint
// transform (re, im) of power-of-two size n.
void addTwoRealPowers(const double* re, const double* im, std::size_t n, double* sum);

}  // namespace zel
