#include "analysis/spectrum.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/fft.h"

namespace zel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kBins = kSpectrumFrame / 2;  // bins 0 ... kBins are kept

// Hann window over the whole frame: 0.5 - 0.5*cos(2*pi*i / 8191).
const std::vector<double>& frameWindow() {
    static const std::vector<double> window = [] {
        std::vector<double> w(kSpectrumFrame);
        for (int i = 0; i < kSpectrumFrame; ++i) w[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / (kSpectrumFrame - 1));
        return w;
    }();
    return window;
}

double bandLevel(double g) {
    if (g <= 0.0) return -120.0;
    return std::max(-120.0, 10.0 * std::log10(g + 1e-20) + 3.0103);
}

// Sum of P[k], k >= 1, over lo <= f(k) < hi. f(k) grows with k, so the bins
// of a band are one run; they are summed in the same ascending order.
double bandPower(const std::vector<double>& power, double binHz, double lo, double hi) {
    double g = 0.0;
    int k = 1;
    while (k <= kBins && !(k * binHz >= lo)) ++k;
    for (; k <= kBins && k * binHz < hi; ++k) g += power[k];
    return g;
}

}  // namespace

void measureSpectrum(const float* left, const float* right, std::uint64_t n, double fs, FeatureRecord& record) {
    const std::vector<double>& window = frameWindow();
    std::vector<double> re(kSpectrumFrame), im(kSpectrumFrame);
    std::vector<double> power(kBins + 1, 0.0);

    // Frames are stored in the transform's bit-reversed input order: position
    // j takes sample reversed[j] of the frame (the order is its own inverse).
    // The windowed frame is made in order first, so the reordering reads one
    // array that stays in the cache instead of three scattered ones.
    const std::uint32_t* reversed = fftBitReversal(kSpectrumFrame);
    std::vector<double> windowed(kSpectrumFrame);
    auto loadFrame = [&](double* dst, std::uint64_t start) {
        if (start + kSpectrumFrame <= n) {
            const float* l = left + start;
            const float* r = right + start;
            for (int i = 0; i < kSpectrumFrame; ++i)
                windowed[i] = (static_cast<double>(l[i]) + static_cast<double>(r[i])) / 2.0 * window[i];
        } else {
            for (int i = 0; i < kSpectrumFrame; ++i) {
                const std::uint64_t s = start + static_cast<std::uint64_t>(i);
                const double m = s < n ? (static_cast<double>(left[s]) + static_cast<double>(right[s])) / 2.0 : 0.0;
                windowed[i] = m * window[i];
            }
        }
        for (int j = 0; j < kSpectrumFrame; ++j) dst[j] = windowed[reversed[j]];
    };

    // Frame starts: 0, 4096, ... while the frame fits; one zero-padded frame
    // when the stretch is shorter than a frame.
    std::uint64_t frameCount = 1;
    if (n >= static_cast<std::uint64_t>(kSpectrumFrame))
        frameCount = (n - kSpectrumFrame) / kSpectrumHop + 1;

    // Two real frames share one complex transform.
    std::uint64_t f = 0;
    for (; f + 2 <= frameCount; f += 2) {
        loadFrame(re.data(), f * kSpectrumHop);
        loadFrame(im.data(), (f + 1) * kSpectrumHop);
        fftForwardReversed(re.data(), im.data(), kSpectrumFrame);
        addTwoRealPowers(re.data(), im.data(), kSpectrumFrame, power.data());
    }
    if (f < frameCount) {
        loadFrame(re.data(), f * kSpectrumHop);
        std::fill(im.begin(), im.end(), 0.0);
        fftForwardReversed(re.data(), im.data(), kSpectrumFrame);
        for (int k = 0; k <= kBins; ++k) power[k] += re[k] * re[k] + im[k] * im[k];
    }
    for (double& p : power) p /= static_cast<double>(frameCount);

    const double binHz = fs / kSpectrumFrame;
    double total = 0.0, low = 0.0, high = 0.0, moment = 0.0, logSum = 0.0;
    int positive = 0;
    for (int k = 1; k <= kBins; ++k) {
        const double p = power[k];
        const double fk = k * binHz;
        total += p;
        if (fk < 200.0) low += p;
        if (fk > 6000.0) high += p;
        moment += fk * p;
        if (p > 0.0) {
            logSum += std::log(p);
            ++positive;
        }
    }
    if (total <= 0.0) total = 1e-30;

    record.lowEnergyRatio = low / total;
    record.highEnergyRatio = high / total;
    record.centroidHz = moment / total;
    record.flatness = positive > 0 ? std::exp(logSum / positive) / (total / positive) : 0.0;

    const double sixthRoot2 = 1.122462048309373;
    for (std::size_t b = 0; b < kThirdOctaveCentresHz.size(); ++b) {
        const double fc = kThirdOctaveCentresHz[b];
        record.bandsDb[b] = bandLevel(bandPower(power, binHz, fc / sixthRoot2, fc * sixthRoot2));
    }
    const double sqrt2 = 1.4142135623730951;
    for (std::size_t b = 0; b < kOctaveCentresHz.size(); ++b) {
        const double fc = kOctaveCentresHz[b];
        record.bandsDb8[b] = bandLevel(bandPower(power, binHz, fc / sqrt2, fc * sqrt2));
    }

    record.rolloff85Hz = fs / 2.0;
    double running = 0.0;
    for (int k = 1; k <= kBins; ++k) {
        running += power[k];
        if (running >= 0.85 * total) {
            record.rolloff85Hz = k * binHz;
            break;
        }
    }

    // Least-squares slope of the band levels against log2 of the centre,
    // over the bands from 100 Hz to 10 kHz.
    double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
    int used = 0;
    for (std::size_t b = 0; b < kThirdOctaveCentresHz.size(); ++b) {
        const double fc = kThirdOctaveCentresHz[b];
        if (fc < 100.0 || fc > 10000.0 || record.bandsDb[b] < -120.0) continue;
        const double x = std::log2(fc);
        const double y = record.bandsDb[b];
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
        ++used;
    }
    if (used > 2) {
        const double denominator = used * sxx - sx * sx;
        record.tiltDbPerOctave = denominator != 0.0 ? (used * sxy - sx * sy) / denominator : 0.0;
    }
    record.broadband = used >= 12;
}

}  // namespace zel
