// K-weighting filter: a high shelf followed by a high pass, as two biquads.
#pragma once

namespace zel {

// Biquad coefficients normalised by a0 (transposed direct form II).
struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct KWeighting {
    Biquad shelf;     // stage 1, high shelf
    Biquad highPass;  // stage 2, high pass (numerator 1, -2, 1)
};

// Coefficients for sample rate fs, derived from the analogue prototype so any
// rate gives the same response.
KWeighting kWeightingFor(double fs);

// One stage in transposed direct form II; s1 and s2 are its state.
inline double runBiquad(const Biquad& q, double x, double& s1, double& s2) {
    const double y = q.b0 * x + s1;
    s1 = q.b1 * x - q.a1 * y + s2;
    s2 = q.b2 * x - q.a2 * y;
    return y;
}

}  // namespace zel
