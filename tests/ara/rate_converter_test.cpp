// The rate converter measured with sines and sweeps: pass band flatness to
// 0.45 x the lower rate, and what is left besides the wanted signal (images
// going up, aliases going down, the filter's own error).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "araplugin/rate_converter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Pair {
    double in, out;
};
const Pair kPairs[] = {{44100, 48000}, {48000, 44100}, {22050, 48000}, {96000, 44100}, {48000, 96000}, {44100, 44100.5}};

// Converts `seconds` of signal(t) sampled at pair.in; returns the output and
// fills `ideal` with signal(t) sampled at pair.out.
std::vector<float> convertSignal(const Pair& pair, double seconds, const std::function<double(double)>& signal,
                                 std::vector<double>& ideal, araplugin::RateConverter& rc) {
    EXPECT_TRUE(rc.design(pair.in, pair.out));
    const auto inFrames = static_cast<std::int64_t>(seconds * pair.in);
    std::vector<float> in(static_cast<std::size_t>(inFrames));
    for (std::int64_t k = 0; k < inFrames; ++k) in[static_cast<std::size_t>(k)] = static_cast<float>(signal(k / pair.in));
    const auto outFrames = static_cast<std::int64_t>(seconds * pair.out);
    std::vector<float> out(static_cast<std::size_t>(outFrames));
    rc.convert(in.data(), inFrames, 0, out.data(), outFrames);
    ideal.resize(out.size());
    // Output frame n sits at input frame n * M / L (the converter's exact ratio).
    const double step = static_cast<double>(rc.downFactor()) / static_cast<double>(rc.upFactor()) / pair.in;
    for (std::size_t n = 0; n < out.size(); ++n) ideal[n] = signal(static_cast<double>(n) * step);
    return out;
}

// The steady middle: clear of the filter's reach at both ends.
void middle(const std::vector<float>& out, std::size_t& from, std::size_t& to) {
    from = out.size() / 5;
    to = out.size() - out.size() / 5;
}

// A quarter second of a sine at `hz` and amplitude 0.5, converted; [from,
// to) is its steady middle.
std::vector<float> convertSine(const Pair& p, double hz, std::vector<double>& ideal, std::size_t& from,
                               std::size_t& to) {
    araplugin::RateConverter rc;
    const auto sine = [&](double t) { return 0.5 * std::sin(2.0 * kPi * hz * t); };
    std::vector<float> out = convertSignal(p, 0.25, sine, ideal, rc);
    middle(out, from, to);
    return out;
}

TEST(RateConverter, PassBandIsFlatAndEverythingElseIs100DbDown) {
    double worstRipple = 0.0, worstResidual = -300.0;
    for (const Pair& p : kPairs) {
        const double lower = std::min(p.in, p.out);
        for (double fraction : {0.0005, 0.01, 0.05, 0.1, 0.2, 0.3, 0.4, 0.43, 0.45}) {
            const double hz = fraction * lower;
            std::vector<double> ideal;
            std::size_t from, to;
            const std::vector<float> out = convertSine(p, hz, ideal, from, to);
            // Least-squares fit of out = g * ideal + (the rest): g is the gain,
            // the rest the images, aliases and error.
            double xy = 0.0, xx = 0.0;
            for (std::size_t n = from; n < to; ++n) {
                xy += ideal[n] * out[n];
                xx += ideal[n] * ideal[n];
            }
            const double gain = xy / xx;
            double rest = 0.0;
            for (std::size_t n = from; n < to; ++n) rest += (out[n] - gain * ideal[n]) * (out[n] - gain * ideal[n]);
            const double rippleDb = 20.0 * std::log10(gain);
            const double residualDb = 10.0 * std::log10(rest / xx + 1e-30);
            worstRipple = std::max(worstRipple, std::fabs(rippleDb));
            worstResidual = std::max(worstResidual, residualDb);
            EXPECT_LT(std::fabs(rippleDb), 0.01) << p.in << "->" << p.out << " at " << hz << " Hz";
            EXPECT_LT(residualDb, -100.0) << p.in << "->" << p.out << " at " << hz << " Hz";
        }
    }
    std::printf("pass band: worst gain deviation %.6f dB, worst residual %.1f dB\n", worstRipple, worstResidual);
}

TEST(RateConverter, ContentAboveTheLowerNyquistIsRemovedGoingDown) {
    double worst = -300.0;
    for (const Pair& p : kPairs) {
        if (p.out >= p.in) continue;
        // From the lower rate's Nyquist frequency up to the input's.
        for (double fraction : {0.0, 0.05, 0.3, 0.7, 0.99}) {
            const double hz = 0.5 * p.out + fraction * 0.5 * (p.in - p.out);
            std::vector<double> ideal;
            std::size_t from, to;
            const std::vector<float> out = convertSine(p, hz, ideal, from, to);
            double power = 0.0;
            for (std::size_t n = from; n < to; ++n) power += static_cast<double>(out[n]) * out[n];
            const double db = 10.0 * std::log10(power / static_cast<double>(to - from) / 0.125 + 1e-30);
            worst = std::max(worst, db);
            EXPECT_LT(db, -100.0) << p.in << "->" << p.out << " at " << hz << " Hz";
        }
    }
    std::printf("aliases: worst %.1f dB below the input sine\n", -worst);
}

TEST(RateConverter, SweepMatchesTheIdealSignal) {
    for (const Pair& p : kPairs) {
        const double lower = std::min(p.in, p.out), top = 0.4 * lower, seconds = 0.5, fade = 0.02;
        // A logarithmic sweep from 20 Hz to 0.4 x the lower rate with
        // raised-cosine ends.
        const double k = std::log(top / 20.0) / seconds;
        const auto sweep = [&](double t) {
            if (t < 0.0 || t > seconds) return 0.0;
            const double env = t < fade ? 0.5 - 0.5 * std::cos(kPi * t / fade)
                               : t > seconds - fade ? 0.5 - 0.5 * std::cos(kPi * (seconds - t) / fade)
                                                    : 1.0;
            return 0.5 * env * std::sin(2.0 * kPi * 20.0 * (std::exp(k * t) - 1.0) / k);
        };
        araplugin::RateConverter rc;
        std::vector<double> ideal;
        const std::vector<float> out = convertSignal(p, seconds, sweep, ideal, rc);
        double err = 0.0, sig = 0.0;
        const std::size_t edge = static_cast<std::size_t>(rc.halfWidth() * p.out / p.in) + 2;
        for (std::size_t n = edge; n + edge < out.size(); ++n) {
            err += (out[n] - ideal[n]) * (out[n] - ideal[n]);
            sig += ideal[n] * ideal[n];
        }
        const double db = 10.0 * std::log10(err / sig + 1e-30);
        std::printf("sweep %.0f->%.1f: error %.1f dB\n", p.in, p.out, db);
        EXPECT_LT(db, -100.0) << p.in << "->" << p.out;
    }
}

}  // namespace
