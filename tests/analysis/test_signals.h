// Synthetic stereo test signals for the measurement tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/measure_features.h"

namespace zeltest {

constexpr double kPi = 3.14159265358979323846;

struct Stereo {
    std::vector<float> left, right;
    std::uint64_t frames() const { return left.size(); }
};

// The whole measurement of a test signal (48 kHz unless told otherwise).
inline zel::FeatureRecord measure(const Stereo& s, double fs = 48000.0) {
    return zel::measureFeatures(s.left.data(), s.right.data(), s.frames(), fs);
}

inline Stereo silence(std::uint64_t frames) {
    Stereo s;
    s.left.assign(frames, 0.0f);
    s.right.assign(frames, 0.0f);
    return s;
}

inline double amplitudeOfDbfs(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

// One segment of a tone sequence: `seconds` of a sine at `dbfs` peak level.
struct ToneSegment {
    double seconds;
    double dbfs;
};

// A sine of `hz` on both channels whose level changes segment by segment with
// continuous phase; a level of -999 dBFS is digital silence.
inline Stereo toneSequence(double fs, double hz, const std::vector<ToneSegment>& segments) {
    Stereo s;
    std::uint64_t index = 0;
    for (const ToneSegment& seg : segments) {
        const auto count = static_cast<std::uint64_t>(std::llround(seg.seconds * fs));
        const double a = seg.dbfs <= -999.0 ? 0.0 : amplitudeOfDbfs(seg.dbfs);
        for (std::uint64_t i = 0; i < count; ++i, ++index) {
            const auto v = static_cast<float>(a * std::sin(2.0 * kPi * hz * static_cast<double>(index) / fs));
            s.left.push_back(v);
            s.right.push_back(v);
        }
    }
    return s;
}

// A sine of peak `amplitude` with the phase in degrees, on both channels.
inline Stereo sine(double fs, double hz, double seconds, double amplitude, double phaseDegrees = 0.0) {
    Stereo s;
    const auto count = static_cast<std::uint64_t>(std::llround(seconds * fs));
    const double phase = phaseDegrees * kPi / 180.0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / fs + phase));
        s.left.push_back(v);
        s.right.push_back(v);
    }
    return s;
}

// Raised-cosine fade over the first and last `length` samples.
inline void fadeInOut(Stereo& s, double length) {
    const auto n = static_cast<std::size_t>(length);
    const std::size_t frames = s.left.size();
    for (std::size_t i = 0; i < n && i < frames; ++i) {
        const auto g = static_cast<float>(0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / static_cast<double>(n)));
        s.left[i] *= g;
        s.right[i] *= g;
        s.left[frames - 1 - i] *= g;
        s.right[frames - 1 - i] *= g;
    }
}

// Uniform white noise of peak `amplitude`, independent or identical channels.
inline Stereo whiteNoise(double fs, double seconds, double amplitude, unsigned seed = 1, bool sameChannels = true) {
    Stereo s;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    const auto count = static_cast<std::uint64_t>(std::llround(seconds * fs));
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto l = static_cast<float>(dist(rng));
        s.left.push_back(l);
        s.right.push_back(sameChannels ? l : static_cast<float>(dist(rng)));
    }
    return s;
}

// Pink noise (-3 dB per octave in density) from white noise through Paul
// Kellet's refined filter, on both channels.
inline Stereo pinkNoise(double fs, double seconds, double amplitude, unsigned seed = 2) {
    Stereo s;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    const auto count = static_cast<std::uint64_t>(std::llround(seconds * fs));
    for (std::uint64_t i = 0; i < count; ++i) {
        const double w = dist(rng);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        const auto v = static_cast<float>(amplitude * pink * 0.11);
        s.left.push_back(v);
        s.right.push_back(v);
    }
    return s;
}

}  // namespace zeltest
