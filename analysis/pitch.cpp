#include "analysis/pitch.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/fft.h"
#include "analysis/scratch_arrays.h"

namespace zel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPartials = 12;

// Analysis length: 8192 above 8191 samples, else the largest power of two
// below n, at least 2048 and at most n.
std::size_t analysisLength(std::uint64_t n) {
    if (n > 8191) return 8192;
    std::uint64_t p = 1;
    while (p * 2 < n) p *= 2;
    p = std::max<std::uint64_t>(p, 2048);
    return static_cast<std::size_t>(std::min<std::uint64_t>(p, n));
}

// r[k] = sum_{i=0}^{N-1-k} x[i]*x[i+k] for k in [0, last], through the power
// spectrum: x zero-padded to M >= N + last (so no lag wraps around), then
// the transform of |X|^2, which is real and even, gives M * r. Two transforms
// of M points instead of N * (last - first) multiply-adds.
void autocorrelate(const std::vector<double>& x, int last, std::vector<double>& r) {
    std::size_t M = 1;
    while (M < x.size() + static_cast<std::size_t>(last) + 1) M *= 2;
    double* re = scratchArray(ScratchArray::AutocorrelationRe, M);
    double* im = scratchArray(ScratchArray::AutocorrelationIm, M);
    // Both transforms take their input in bit-reversed order, which the
    // loads below write directly.
    const std::uint32_t* reversed = fftBitReversal(M);
    const std::size_t size = x.size();
    for (std::size_t j = 0; j < M; ++j) {
        const std::uint32_t i = reversed[j];
        re[j] = i < size ? x[i] : 0.0;
    }
    std::fill(im, im + M, 0.0);
    fftForwardReversed(re, im, M);
    for (std::size_t k = 0; k < M; ++k) re[k] = re[k] * re[k] + im[k] * im[k];
    // The power goes into `im` in reversed order and `re` becomes the
    // imaginary part, zero.
    for (std::size_t j = 0; j < M; ++j) im[j] = re[reversed[j]];
    std::fill(re, re + M, 0.0);
    fftForwardReversed(im, re, M);
    const double scale = 1.0 / static_cast<double>(M);
    for (int k = 0; k <= last; ++k) r[static_cast<std::size_t>(k)] = im[static_cast<std::size_t>(k)] * scale;
}

// Hann window of N points at l: 0.5 - 0.5*cos(2*pi*l / (N - 1)). The full
// analysis length, by far the most common, is tabulated once.
double hannAt(std::size_t l, std::size_t N) {
    auto value = [](std::size_t i, std::size_t size) {
        return 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(size - 1));
    };
    static const std::vector<double> full = [&] {
        std::vector<double> w(8192);
        for (std::size_t i = 0; i < w.size(); ++i) w[i] = value(i, w.size());
        return w;
    }();
    return N == full.size() ? full[l] : value(l, N);
}

}  // namespace

void measurePitch(const float* left, const float* right, std::uint64_t n, double fs, FeatureRecord& record) {
    if (n < 2048) return;
    const std::size_t N = analysisLength(n);

    // The last N samples of the mid signal, less their mean.
    std::vector<double> x(N);
    const std::uint64_t start = n - N;
    double mean = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        x[i] = (static_cast<double>(left[start + i]) + static_cast<double>(right[start + i])) / 2.0;
        mean += x[i];
    }
    mean /= static_cast<double>(N);
    double energy = 0.0;
    for (double& v : x) {
        v -= mean;
        energy += v * v;
    }

    // Lags between 1500 Hz and 50 Hz, worked out in double precision so an
    // absurd or missing sample rate ends here instead of overflowing an int.
    double minLagD = std::floor(fs / 1500.0);
    if (!(minLagD >= 3.0)) minLagD = 2.0;
    const double maxLagD = std::min(std::floor(fs / 50.0), static_cast<double>(N / 2));
    if (!(minLagD + 2.0 < maxLagD) || energy <= 1e-12) return;
    const int minLag = static_cast<int>(minLagD);
    const int maxLag = static_cast<int>(maxLagD);

    std::vector<double> r(static_cast<std::size_t>(maxLag) + 2, 0.0);
    autocorrelate(x, maxLag, r);
    for (int k = minLag; k <= maxLag; ++k) r[k] /= energy;

    int best = 0;
    double bestValue = 0.0;
    for (int k = minLag; k <= maxLag; ++k) {
        if (r[k] > bestValue) {
            bestValue = r[k];
            best = k;
        }
    }
    record.confidence = bestValue;

    // Lags below minLag count as 0; the best lag is below maxLag so r[b+1] exists.
    auto rAt = [&](int k) { return k < minLag ? 0.0 : r[k]; };
    if (!(bestValue >= 0.35 && best > 0 && best < maxLag)) return;
    const double t = rAt(best - 1), u = r[best], v = r[best + 1];
    if (!(t <= u && v <= u)) return;
    const double d = t - 2.0 * u + v;
    const double delta = std::fabs(d) > 1e-12 ? 0.5 * (t - v) / d : 0.0;
    if (!(best + delta > 0.0)) return;
    record.pitched = true;
    record.f0Hz = fs / (best + delta);

    // Partials from a Hann-windowed transform of the same samples.
    const std::size_t M = N;
    std::vector<double> re(M), im(M, 0.0);
    const std::uint32_t* reversed = fftBitReversal(M);
    for (std::size_t j = 0; j < M; ++j) {
        const std::uint32_t l = reversed[j];
        re[j] = x[l] * hannAt(l, N);
    }
    fftForwardReversed(re.data(), im.data(), M);
    const int lastBin = static_cast<int>(M / 2) - 1;
    auto binPower = [&](int k) { return re[k] * re[k] + im[k] * im[k]; };

    const double binHz = fs / static_cast<double>(M);
    double harmonicSum = 0.0;
    for (int h = 1; h <= kPartials; ++h) {
        const double F = h * record.f0Hz;
        if (F >= fs / 2.0) {
            record.partialsDb[h - 1] = -120.0;
            continue;
        }
        const long long c = std::llround(F / binHz);
        // The partial's level is its largest bin; its share of the power is
        // the whole peak, since the window spreads a partial over its
        // neighbouring bins (about a third of a pure tone's power).
        double H = 0.0;
        double peakPower = 0.0;
        for (long long k = c - 3; k <= c + 3; ++k) {
            if (k >= 1 && k <= lastBin) {
                const double p = binPower(static_cast<int>(k));
                H = std::max(H, p);
                peakPower += p;
            }
        }
        record.partialsDb[h - 1] = 10.0 * std::log10(std::max(H, 1e-30));
        harmonicSum += peakPower;
    }

    double S = 0.0;
    for (int k = 1; k <= lastBin; ++k) {
        const double f = k * binHz;
        if (f >= 50.0 && f <= 8000.0) S += binPower(k);
    }
    bool stands;
    if (S <= 1e-30) {
        record.harmonicityRatio = 0.0;
        stands = false;
    } else {
        const double ratio = harmonicSum / S;
        if (ratio >= 1.0) {
            record.harmonicityRatio = 1.0;
            stands = true;
        } else {
            record.harmonicityRatio = ratio;
            stands = ratio > 0.3;
        }
    }
    if (!stands) {
        record.pitched = false;
        record.f0Hz = 0.0;
        record.partialsDb.fill(-120.0);
    }
}

}  // namespace zel
