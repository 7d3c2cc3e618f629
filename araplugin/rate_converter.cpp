#include "araplugin/rate_converter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace araplugin {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Stop-band attenuation the window is designed for, and its Kaiser beta.
constexpr double kAttenuationDb = 115.0;
constexpr double kBeta = 0.1102 * (kAttenuationDb - 8.7);
// Pass band to 0.45, stop band from 0.5, of the lower rate.
constexpr double kPassEdge = 0.45;
constexpr double kStopEdge = 0.5;

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// out/in as L/M with L <= kMaxPhases: exact for whole-number rates whose
// reduced ratio fits, otherwise the nearest continued-fraction convergent.
void ratioOf(double inRate, double outRate, std::int64_t& up, std::int64_t& down) {
    if (inRate == std::floor(inRate) && outRate == std::floor(outRate) && inRate < 1e12 && outRate < 1e12) {
        const auto in = static_cast<std::int64_t>(inRate), out = static_cast<std::int64_t>(outRate);
        const std::int64_t g = std::gcd(in, out);
        if (out / g <= RateConverter::kMaxPhases) {
            up = out / g;
            down = in / g;
            return;
        }
    }
    const double x = outRate / inRate;
    std::int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double v = x;
    for (int i = 0; i < 64; ++i) {
        const double a = std::floor(v);
        const std::int64_t p2 = static_cast<std::int64_t>(a) * p1 + p0, q2 = static_cast<std::int64_t>(a) * q1 + q0;
        if (p2 > RateConverter::kMaxPhases || q2 > (std::int64_t(1) << 40)) break;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        if (std::fabs(static_cast<double>(p1) / static_cast<double>(q1) - x) < 1e-12 * x || v - a < 1e-12) break;
        v = 1.0 / (v - a);
    }
    up = std::max<std::int64_t>(1, p1);
    down = std::max<std::int64_t>(1, q1);
}

}  // namespace

bool RateConverter::design(double inRate, double outRate) {
    table_.clear();
    if (!(inRate > 0.0) || !(outRate > 0.0) || !std::isfinite(inRate) || !std::isfinite(outRate)) return false;
    ratioOf(inRate, outRate, up_, down_);
    // Everything below in input frames: the lower rate as a fraction of the
    // input rate, the cut-off between the pass and stop edges, and the
    // Kaiser length for the transition between them.
    const double lower = std::min(1.0, outRate / inRate);
    const double cutoff = 0.5 * (kPassEdge + kStopEdge) * lower;
    const double transition = (kStopEdge - kPassEdge) * lower;
    const double length = (kAttenuationDb - 7.95) / (14.36 * transition);
    half_ = static_cast<std::int64_t>(std::ceil(0.5 * length)) + 1;
    taps_ = 2 * half_;
    if (up_ * taps_ > kMaxTableFloats) return false;
    table_.assign(static_cast<std::size_t>(up_ * taps_), 0.0f);
    const double width = static_cast<double>(half_);
    for (std::int64_t p = 0; p < up_; ++p) {
        const double frac = static_cast<double>(p) / static_cast<double>(up_);
        for (std::int64_t t = 0; t < taps_; ++t) {
            const double j = static_cast<double>(t - half_ + 1);  // input frame relative to floor(position)
            const double tau = frac - j;                          // output position minus that frame
            const double x = tau / width;
            if (std::fabs(x) >= 1.0) continue;
            const double arg = 2.0 * cutoff * tau;
            const double sinc = arg == 0.0 ? 1.0 : std::sin(kPi * arg) / (kPi * arg);
            const double window = besselI0(kBeta * std::sqrt(1.0 - x * x)) / besselI0(kBeta);
            table_[static_cast<std::size_t>(p * taps_ + t)] = static_cast<float>(2.0 * cutoff * sinc * window);
        }
    }
    return true;
}

std::int64_t RateConverter::inputSpan(std::int64_t outFrames) const {
    return outFrames <= 0 ? 0 : ((outFrames - 1) * down_) / up_ + 1;
}

std::int64_t RateConverter::inputFloor(std::int64_t k) const {
    // k = q L + r, so k M / L = q M + r M / L without overflowing.
    const std::int64_t q = k / up_, r = k % up_;
    return q * down_ + (r * down_) / up_;
}

void RateConverter::convert(const float* in, std::int64_t inFrames, std::int64_t origin, float* out,
                            std::int64_t outFrames) const {
    convertAt(in, -origin, inFrames, 0, out, outFrames);
}

void RateConverter::convertAt(const float* in, std::int64_t inStart, std::int64_t inFrames, std::int64_t first,
                              float* out, std::int64_t outFrames) const {
    for (std::int64_t n = 0; n < outFrames; ++n) {
        const std::int64_t k = first + n;
        const std::int64_t q = k / up_, r = k % up_;
        const std::int64_t phase = (r * down_) % up_;
        const std::int64_t base = q * down_ + (r * down_) / up_ - half_ + 1 - inStart;
        const float* h = table_.data() + phase * taps_;
        // The taps that land inside the input; the rest read silence.
        const std::int64_t from = std::max<std::int64_t>(0, -base);
        const std::int64_t to = std::min<std::int64_t>(taps_, inFrames - base);
        double sum = 0.0;
        for (std::int64_t t = from; t < to; ++t) sum += static_cast<double>(h[t]) * in[base + t];
        out[n] = static_cast<float>(sum);
    }
}

}  // namespace araplugin
