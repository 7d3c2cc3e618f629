/*
 * Sets the clipping and DC-offset flags from values that the loudness group wrote into the record.
 * It then takes the first 4096 mid samples, Hann-windowed and zero-padded, through one forward
 * transform. Rumble and near-Nyquist are flagged when either band holds more than 15% of the
 * spectrum's power.
 */
#include "analysis/issues.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/fft.h"

namespace zel {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kIssueFrame = 4096;
}  // namespace

void measureIssues(const float* left, const float* right, std::uint64_t n, double fs, FeatureRecord& record) {
    // Relies on clippedRunCount and dcOffset already being set, so this must run after
    // loudnessFromPass.
    record.clipping = record.clippedRunCount > 0;
    record.dcOffsetProblem = std::fabs(record.dcOffset) > 0.001;

    // Hann-windowed first 4096 samples of the mid signal, zero-padded.
    static const std::vector<double> window = [] {
        std::vector<double> w(kIssueFrame);
        // A symmetric window with both end points at zero, built once; static initialisation is
        // thread-safe in C++11.
        for (int i = 0; i < kIssueFrame; ++i) w[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / (kIssueFrame - 1));
        return w;
    }();
    // Loaded in the transform's bit-reversed input order.
    std::vector<double> re(kIssueFrame), im(kIssueFrame, 0.0);
    const std::uint32_t* reversed = fftBitReversal(kIssueFrame);
    for (std::size_t j = 0; j < kIssueFrame; ++j) {
        const std::uint32_t i = reversed[j];
        // i is the position in time, and j is where the transform wants it; samples past n are
        // padding zeros.
        re[j] = i < n ? (static_cast<double>(left[i]) + static_cast<double>(right[i])) / 2.0 * window[i] : 0.0;
    }
    fftForwardReversed(re.data(), im.data(), kIssueFrame);

    double total = 0.0, lowPart = 0.0, highPart = 0.0;
    // Skips bin 0 (DC) and the Nyquist bin. At 48000 Hz the bins are about 11.72 Hz apart, so bins
    // 1 and 2 count as low and bins 1844 to 2047 count as high.
    for (int j = 1; j < kIssueFrame / 2; ++j) {
        const double p = re[j] * re[j] + im[j] * im[j];
        const double f = j * fs / kIssueFrame;
        total += p;
        if (f < 35.0) lowPart += p;
        if (f > 0.45 * fs) highPart += p;
    }
    // A silent frame leaves rumble and nearNyquist as they were.
    if (total > 0.0) {
        record.rumble = lowPart / total > 0.15;
        record.nearNyquist = highPart / total > 0.15;
    }
}

}  // namespace zel
