// Level conversions shared by the measurement groups.
#pragma once

#include <cmath>

namespace zel {

// dB of a power p and of an amplitude a; the tiny offset keeps log10 finite at 0.
inline double dbOfPower(double p) { return 10.0 * std::log10(p + 1e-20); }
inline double dbOfAmplitude(double a) { return 20.0 * std::log10(a + 1e-20); }

// A value a logarithm may be taken of: greater than zero and finite.
inline bool isUsable(double v) { return v > 0.0 && std::isfinite(v); }

}  // namespace zel
