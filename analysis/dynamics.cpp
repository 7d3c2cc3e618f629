#include "analysis/dynamics.h"

#include <algorithm>
#include <cmath>

namespace zel {

void measureDynamics(const float* left, const float* right, std::uint64_t n, double fs, FeatureRecord& record) {
    if (n < 512) return;
    SamplePass pass;
    runSamplePass(left, right, n, fs, kPassLevels | kPassEnvelope, pass);
    dynamicsFromPass(n, fs, pass, record);
}

void dynamicsFromPass(std::uint64_t n, double fs, const SamplePass& pass, FeatureRecord& record) {
    if (n < 512) return;
    const std::size_t count = static_cast<std::size_t>(n);
    const double* env = pass.envelope;  // the 3 ms one-pole peak envelope of both channels

    const double rms = std::sqrt(pass.levels.squareSum / (2.0 * static_cast<double>(n)));
    const double pk = std::pow(10.0, std::max(record.samplePeakDb, -120.0) / 20.0);
    if (rms > 1e-12 && pk > 1e-12) record.crestDb = 20.0 * std::log10(pk / rms);

    // A transient is a held peak that the envelope falls below half of, at
    // least `gap` samples after the previous one.
    const double gapSamples = std::floor(0.1 * fs);
    const std::size_t gap =
        gapSamples > 0.0 ? (gapSamples < static_cast<double>(count) ? static_cast<std::size_t>(gapSamples) : count) : 0;
    double held = 0.0, strongest = 0.0;
    std::size_t candidate = 0, last = 0, strongestAt = 0;
    int transients = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = env[i];
        if (t >= held) {
            candidate = i;
            held = t;
        } else if (held <= 0.002 || t >= held / 2.0) {
            // still near the held peak
        } else if (candidate - last < gap) {
            candidate = i;
            held = t;
        } else {
            ++transients;
            last = candidate;
            if (held > strongest) {
                strongest = held;
                strongestAt = candidate;
            }
            candidate = i;
            held = t;
        }
    }
    record.transientCount = transients;

    if (strongestAt == 0 || !(strongest > 1e-6)) return;
    const std::size_t f = strongestAt;
    const double o = strongest;
    const double toMs = 1000.0 / fs;

    // Attack: from the 10 % point to the 90 % point before the peak.
    std::int64_t t10 = -1, t90 = -1;
    for (std::int64_t i = static_cast<std::int64_t>(f); i >= 0; --i) {
        if (t90 < 0 && env[i] <= 0.9 * o) t90 = i;
        if (env[i] <= 0.1 * o) {
            t10 = i;
            break;
        }
    }
    if (t90 >= 0 && t10 <= t90 && t10 > 0 && t90 != 0) record.attackMs = static_cast<double>(t90 - t10) * toMs;

    // Decay to -10 dB after the peak, then release from there to -30 dB.
    std::size_t m = 0;
    while (f + m < count && env[f + m] > 0.316 * o) ++m;
    if (f + m >= count) return;
    record.decayMs = static_cast<double>(m) * toMs;
    std::size_t r = 0;
    while (f + m + r < count && env[f + m + r] > 0.0316 * o) ++r;
    if (f + m + r < count) record.releaseMs = static_cast<double>(r) * toMs;
}

}  // namespace zel
