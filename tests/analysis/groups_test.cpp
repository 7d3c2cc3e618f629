// Spectrum, pitch, dynamics, stereo and issue groups on known signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/measure_features.h"
#include "tests/analysis/test_signals.h"

namespace {

using zeltest::measure;
using zeltest::silence;
using zeltest::Stereo;
constexpr double kFs = 48000.0;

TEST(Groups, SilenceReadsAsNothing) {
    const zel::FeatureRecord r = measure(silence(2 * 48000));
    for (double b : r.bandsDb) EXPECT_EQ(b, -120.0);
    for (double b : r.bandsDb8) EXPECT_EQ(b, -120.0);
    EXPECT_NEAR(r.tiltDbPerOctave, 0.0, 1e-9);
    EXPECT_TRUE(r.broadband);
    EXPECT_EQ(r.centroidHz, 0.0);
    EXPECT_EQ(r.rolloff85Hz, kFs / 2);
    EXPECT_EQ(r.flatness, 0.0);
    EXPECT_FALSE(r.pitched);
    EXPECT_EQ(r.confidence, 0.0);
    EXPECT_EQ(r.transientCount, 0);
    EXPECT_EQ(r.crestDb, 0.0);
    EXPECT_EQ(r.correlation, 1.0);
    EXPECT_EQ(r.width, 100.0);
    EXPECT_EQ(r.balance, 0.0);
    EXPECT_EQ(r.monoLossDb, 0.0);
    EXPECT_FALSE(r.clipping || r.dcOffsetProblem || r.rumble || r.nearNyquist);
}

TEST(Groups, PureToneHasItsPitchAndOnePartial) {
    for (double hz : {110.0, 440.0, 1000.0}) {
        const zel::FeatureRecord r = measure(zeltest::sine(kFs, hz, 2.0, 0.5));
        ASSERT_TRUE(r.pitched) << hz;
        EXPECT_NEAR(r.f0Hz, hz, hz * 0.005) << hz;
        EXPECT_GT(r.confidence, 0.9) << hz;
        EXPECT_GT(r.harmonicityRatio, 0.99) << hz;
        const double others = *std::max_element(r.partialsDb.begin() + 1, r.partialsDb.end());
        EXPECT_GT(r.partialsDb[0] - others, 40.0) << hz;
        // Spectrum: the energy sits in the tone's band, the centroid near the tone.
        EXPECT_NEAR(r.centroidHz, hz, hz * 0.05) << hz;
        EXPECT_LT(r.flatness, 0.01) << hz;
    }
}

TEST(Groups, HarmonicToneHasPartialsFallingAway) {
    // Harmonics 1..8 with amplitudes 1/h (a band-limited sawtooth). The
    // fundamental sits on a bin of the 8192-point transform, so every
    // partial's peak is one bin and its level exact.
    const double f0 = 37.0 * kFs / 8192.0;  // 216.8 Hz
    Stereo s;
    const int count = 2 * 48000;
    for (int i = 0; i < count; ++i) {
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2.0 * zeltest::kPi * f0 * h * i / kFs) / h;
        s.left.push_back(static_cast<float>(0.3 * v));
        s.right.push_back(static_cast<float>(0.3 * v));
    }
    const zel::FeatureRecord r = measure(s);
    ASSERT_TRUE(r.pitched);
    EXPECT_NEAR(r.f0Hz, f0, f0 * 0.005);
    for (int h = 1; h < 8; ++h) {
        // Each partial 20*log10((h+1)/h) dB below the one before.
        EXPECT_NEAR(r.partialsDb[h - 1] - r.partialsDb[h], 20.0 * std::log10((h + 1.0) / h), 0.2) << h;
    }
    EXPECT_LT(r.partialsDb[8], r.partialsDb[7] - 40.0);  // no ninth harmonic
    EXPECT_GT(r.harmonicityRatio, 0.99);
}

TEST(Groups, TonalSignalInNoiseKeepsItsPitchWhileNoiseDominatesWithout) {
    // A 440 Hz tone with white noise 10 dB below it: most of the power is in
    // the partial, so the pitch stands.
    Stereo s = zeltest::sine(kFs, 440.0, 2.0, 0.5);
    const Stereo noise = zeltest::whiteNoise(kFs, 2.0, 0.5 * std::sqrt(3.0 / 2.0) * std::pow(10.0, -10.0 / 20.0));
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        s.left[i] += noise.left[i];
        s.right[i] += noise.right[i];
    }
    const zel::FeatureRecord r = measure(s);
    EXPECT_TRUE(r.pitched);
    EXPECT_NEAR(r.f0Hz, 440.0, 2.2);
    EXPECT_GT(r.harmonicityRatio, 0.6);
    EXPECT_LT(r.harmonicityRatio, 0.99);
}

TEST(Groups, WhiteNoiseIsFlatAndUnpitched) {
    const zel::FeatureRecord r = measure(zeltest::whiteNoise(kFs, 4.0, 0.5));
    EXPECT_GT(r.flatness, 0.9);
    EXPECT_FALSE(r.pitched);
    EXPECT_EQ(r.f0Hz, 0.0);
    EXPECT_LT(r.confidence, 0.35);
    EXPECT_TRUE(r.broadband);
    // Equal density per hertz: third-octave band energy grows 3 dB per octave.
    EXPECT_NEAR(r.tiltDbPerOctave, 3.0, 0.3);
    EXPECT_NEAR(r.centroidHz, kFs / 4, 300.0);
    EXPECT_NEAR(r.rolloff85Hz, 0.85 * kFs / 2, 300.0);
    EXPECT_NEAR(r.highEnergyRatio, (24000.0 - 6000.0) / 24000.0, 0.01);
}

TEST(Groups, PinkNoiseTiltsThreeDbPerOctaveBelowWhite) {
    const zel::FeatureRecord pink = measure(zeltest::pinkNoise(kFs, 4.0, 0.5));
    const zel::FeatureRecord white = measure(zeltest::whiteNoise(kFs, 4.0, 0.5));
    // Equal energy per octave: flat band levels.
    EXPECT_NEAR(pink.tiltDbPerOctave, 0.0, 0.5);
    EXPECT_NEAR(pink.tiltDbPerOctave - white.tiltDbPerOctave, -3.0, 0.5);
    EXPECT_LT(pink.centroidHz, white.centroidHz / 2);
    EXPECT_GT(pink.lowEnergyRatio, white.lowEnergyRatio);
    EXPECT_FALSE(pink.pitched);
}

TEST(Groups, BandLevelsPlaceATone) {
    const zel::FeatureRecord r = measure(zeltest::sine(kFs, 1000.0, 1.0, 0.5));
    const auto loudest = std::max_element(r.bandsDb.begin(), r.bandsDb.end()) - r.bandsDb.begin();
    EXPECT_EQ(zel::kThirdOctaveCentresHz[static_cast<std::size_t>(loudest)], 1000.0);
    const auto loudestOctave = std::max_element(r.bandsDb8.begin(), r.bandsDb8.end()) - r.bandsDb8.begin();
    EXPECT_EQ(zel::kOctaveCentresHz[static_cast<std::size_t>(loudestOctave)], 1000.0);
    // At 22.05 kHz the 12.5, 16 and 20 kHz bands hold no bins.
    const zel::FeatureRecord low = measure(zeltest::whiteNoise(22050.0, 1.0, 0.5), 22050.0);
    EXPECT_EQ(low.bandsDb[28], -120.0);
    EXPECT_EQ(low.bandsDb[30], -120.0);
    EXPECT_GT(low.bandsDb[26], -120.0);
}

TEST(Groups, ShortStretchesLeavePitchAndDynamicsAlone) {
    const zel::FeatureRecord p = measure(zeltest::sine(kFs, 440.0, 2047.0 / kFs, 0.5));
    EXPECT_EQ(p.frames, 2047u);
    EXPECT_FALSE(p.pitched);
    EXPECT_EQ(p.f0Hz, 0.0);
    EXPECT_EQ(p.confidence, 0.0);
    EXPECT_EQ(p.harmonicityRatio, 0.0);
    for (double v : p.partialsDb) EXPECT_EQ(v, 0.0);

    const zel::FeatureRecord p2 = measure(zeltest::sine(kFs, 440.0, 2048.0 / kFs, 0.5));
    EXPECT_TRUE(p2.pitched);

    const zel::FeatureRecord d = measure(zeltest::sine(kFs, 440.0, 511.0 / kFs, 0.5));
    EXPECT_EQ(d.crestDb, 0.0);
    EXPECT_EQ(d.transientCount, 0);
    EXPECT_EQ(d.attackMs, 0.0);
    EXPECT_GT(measure(zeltest::sine(kFs, 440.0, 512.0 / kFs, 0.5)).crestDb, 2.9);
}

TEST(Groups, ClickTrainCountsEveryClick) {
    // Decaying 5 ms bursts every 250 ms from 0.25 s to 3.75 s.
    Stereo s = silence(4 * 48000);
    int clicks = 0;
    for (double t = 0.25; t < 3.8; t += 0.25, ++clicks) {
        const int start = static_cast<int>(t * kFs);
        for (int i = 0; i < 240; ++i) {
            const auto v = static_cast<float>(0.8 * std::exp(-i / 48.0) * (i % 2 ? -1.0 : 1.0));
            s.left[start + i] = v;
            s.right[start + i] = v;
        }
    }
    const zel::FeatureRecord r = measure(s);
    EXPECT_EQ(r.transientCount, clicks);
    EXPECT_GT(r.crestDb, 20.0);
}

TEST(Groups, EnvelopeTimesOfAGatedRamp) {
    // 0.5 s silence, a 100 ms linear ramp to 0.5, 200 ms hold, then silence.
    Stereo s = silence(2 * 48000);
    const int start = 24000, ramp = 4800, hold = 9600;
    for (int i = 0; i < ramp + hold; ++i) {
        const auto v = static_cast<float>(i < ramp ? 0.5 * (i + 1) / ramp : 0.5);
        s.left[start + i] = v;
        s.right[start + i] = v;
    }
    const zel::FeatureRecord r = measure(s);
    EXPECT_EQ(r.transientCount, 1);
    EXPECT_NEAR(r.attackMs, 80.0, 1.0);
    // After the step the 3 ms smoother falls by e per 3 ms: -10 dB after
    // 166 samples, -30 dB 332 samples after that.
    EXPECT_NEAR(r.decayMs, 166 / 48.0, 0.05);
    EXPECT_NEAR(r.releaseMs, 332 / 48.0, 0.05);
}

TEST(Groups, StereoImageOfKnownPairs) {
    Stereo same = zeltest::whiteNoise(kFs, 1.0, 0.5);
    Stereo inverted = same;
    for (float& v : inverted.right) v = -v;
    Stereo leftOnly = same;
    std::fill(leftOnly.right.begin(), leftOnly.right.end(), 0.0f);

    zel::FeatureRecord r = measure(same);
    EXPECT_NEAR(r.correlation, 1.0, 1e-12);
    EXPECT_EQ(r.width, 0.0);
    EXPECT_EQ(r.balance, 0.0);
    EXPECT_NEAR(r.monoLossDb, 0.0, 1e-9);

    r = measure(inverted);
    EXPECT_NEAR(r.correlation, -1.0, 1e-12);
    EXPECT_EQ(r.width, 100.0);
    EXPECT_EQ(r.monoLossDb, -120.0);

    r = measure(leftOnly);
    EXPECT_EQ(r.correlation, 1.0);
    EXPECT_EQ(r.balance, 1.0);
    EXPECT_NEAR(r.width, 1.0, 1e-12);
    EXPECT_NEAR(r.monoLossDb, -3.0103, 1e-3);

    // Independent channels: uncorrelated, the mid and side equally strong.
    r = measure(zeltest::whiteNoise(kFs, 1.0, 0.5, 5, false));
    EXPECT_NEAR(r.correlation, 0.0, 0.02);
    EXPECT_NEAR(r.width, 1.0, 0.05);
    EXPECT_NEAR(r.monoLossDb, -3.01, 0.1);
}

TEST(Groups, IssueFlags) {
    Stereo offset = zeltest::sine(kFs, 1000.0, 1.0, 0.1);
    for (float& v : offset.left) v += 0.01f;
    for (float& v : offset.right) v += 0.01f;
    zel::FeatureRecord r = measure(offset);
    EXPECT_TRUE(r.dcOffsetProblem);
    EXPECT_FALSE(r.rumble || r.nearNyquist || r.clipping);

    r = measure(zeltest::sine(kFs, 20.0, 1.0, 0.5));
    EXPECT_TRUE(r.rumble);
    EXPECT_FALSE(r.nearNyquist);

    r = measure(zeltest::sine(kFs, 0.47 * kFs, 1.0, 0.5));
    EXPECT_TRUE(r.nearNyquist);
    EXPECT_FALSE(r.rumble);

    // An overdriven sine clipped at full scale.
    Stereo clipped = zeltest::sine(kFs, 1000.0, 1.0, 1.5);
    for (float& v : clipped.left) v = std::clamp(v, -1.0f, 1.0f);
    for (float& v : clipped.right) v = std::clamp(v, -1.0f, 1.0f);
    r = measure(clipped);
    EXPECT_TRUE(r.clipping);
    EXPECT_EQ(r.clippedRunCount, 2 * 2 * 1000);  // two runs per cycle per channel
    EXPECT_FALSE(r.dcOffsetProblem);
}

}  // namespace
