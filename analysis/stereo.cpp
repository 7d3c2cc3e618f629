/*
 * Turns the five sums of one sample pass into the stereo figures: measureStereo runs a pass that
 * gathers only those sums, and stereoFromSums can take sums from any pass over the same n samples.
 */
#include "analysis/stereo.h"

#include <algorithm>
#include <cmath>

namespace zel {

void measureStereo(const float* left, const float* right, std::uint64_t n, double fs, FeatureRecord& record) {
    SamplePass pass;
    runSamplePass(left, right, n, fs, kPassStereo, pass);
    stereoFromSums(n, pass.stereo, record);
}

void stereoFromSums(std::uint64_t n, const StereoSums& sums, FeatureRecord& record) {
    const double sll = sums.sll, srr = sums.srr, slr = sums.slr, smm = sums.smm, sss = sums.sss;
    const double count = static_cast<double>(n);
    const double rmsL = std::sqrt(sll / count);
    const double rmsR = std::sqrt(srr / count);
    const double rmsM = std::sqrt(smm / count);
    const double rmsS = std::sqrt(sss / count);
    const double rmsAvg = std::sqrt((sll + srr) / 2.0 / count);

    const double root = std::sqrt(sll * srr);
    // Silence in either channel makes root 0, which is reported as full correlation.
    record.correlation = root > 0.0 ? slr / root : 1.0;
    record.width = rmsM > 1e-9 ? std::min(rmsS / rmsM, 100.0) : 100.0;
    record.balance = rmsL + rmsR > 1e-12 ? (rmsL - rmsR) / (rmsL + rmsR) : 0.0;
    // The mid level is floored at 1e-9, so L = -R at an rms of 1 gives 20 * log10(1e-9) = -180 dB,
    // which is clamped to -120.
    record.monoLossDb =
        rmsAvg <= 1e-12 ? 0.0 : std::max(-120.0, 20.0 * std::log10(std::min(1.0, std::max(1e-9, rmsM) / rmsAvg)));
}

}  // namespace zel
