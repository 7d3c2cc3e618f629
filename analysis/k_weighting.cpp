/*
 * Builds the two K-weighting biquads for a sample rate from tangent-prewarped analogue constants.
 */
#include "analysis/k_weighting.h"

#include <cmath>

namespace zel {

KWeighting kWeightingFor(double fs) {
    KWeighting k;
    {
        // Divides every shelf term by a0, so the stored filter has a leading denominator of 1, as
        // runBiquad assumes.
        const double K = std::tan(5284.078578647628 / fs);
        const double Q = 0.7071752369554196;
        const double Vh = 1.5848647011308556;
        const double Vb = 1.2587209302325617;
        const double a0 = 1.0 + K / Q + K * K;
        k.shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
        k.shelf.b1 = 2.0 * (K * K - Vh) / a0;
        k.shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
        k.shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        k.shelf.a2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        const double K = std::tan(119.8061151453059 / fs);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        // The high pass keeps the fixed numerator 1, -2, 1; only its feedback terms depend on the
        // rate.
        k.highPass.b0 = 1.0;
        k.highPass.b1 = -2.0;
        k.highPass.b2 = 1.0;
        k.highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        k.highPass.a2 = (1.0 - K / Q + K * K) / a0;
    }
    return k;
}

}  // namespace zel
