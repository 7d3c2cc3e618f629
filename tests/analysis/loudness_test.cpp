// Loudness and level group, and the entry step that sanitises the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "analysis/loudness.h"
#include "analysis/measure_features.h"
#include "analysis/true_peak.h"
#include "tests/analysis/test_signals.h"

namespace {

using zeltest::silence;
using zeltest::Stereo;
using zeltest::measure;

// The worker and an offline render may measure at once; the first use of
// the shared tables (interpolation kernels, transform tables) may race.
// First in this executable, so the tables are built here.
TEST(Loudness, ConcurrentMeasurementsAgreeWithASingleOne) {
    const Stereo s = zeltest::whiteNoise(44100.0, 1.0, 0.9, 21, false);
    zel::FeatureRecord results[4];
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&] { result = measure(s, 44100.0); });
    for (auto& t : threads) t.join();
    const zel::FeatureRecord alone = measure(s, 44100.0);
    for (const auto& result : results) EXPECT_EQ(result, alone);
}

TEST(Loudness, NoFramesLeavesEveryInitialValue) {
    const float dummy = 0.0f;
    const zel::FeatureRecord r = zel::measureFeatures(&dummy, &dummy, 0, 48000.0);
    zel::FeatureRecord expected;
    expected.sampleRate = 48000.0;
    EXPECT_EQ(r, expected);
    EXPECT_EQ(r.frames, 0u);
    EXPECT_EQ(r.integratedLufs, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(r.shortTermMaxLufs, -120.0);
    EXPECT_EQ(r.momentaryMaxLufs, -120.0);
    EXPECT_EQ(r.correlation, 1.0);
}

TEST(Loudness, StretchShorterThanOneBlockHasNoBlocks) {
    const Stereo s = zeltest::sine(48000.0, 1000.0, 0.39, 0.5);
    const zel::FeatureRecord r = measure(s, 48000.0);
    EXPECT_EQ(r.integratedLufs, -120.0);
    EXPECT_EQ(r.momentaryMaxLufs, -120.0);
    EXPECT_EQ(r.shortTermMaxLufs, -120.0);
    EXPECT_EQ(r.rangeLu, 0.0);
    EXPECT_EQ(r.gatedBlockCount, 0);
    EXPECT_NEAR(r.samplePeakDb, -6.02, 0.01);  // levels are still measured
}

TEST(Loudness, FourSecondsOfSilence) {
    const Stereo s = silence(4 * 48000);
    zel::LoudnessBlocks blocks;
    zel::computeLoudnessBlocks(s.left.data(), s.right.data(), s.frames(), 48000.0, blocks);
    ASSERT_EQ(blocks.momentary.size(), 37u);
    ASSERT_EQ(blocks.shortTerm.size(), 11u);
    for (double v : blocks.momentary) EXPECT_EQ(v, zel::kUnusableBlockLufs);
    for (double v : blocks.shortTerm) EXPECT_EQ(v, zel::kUnusableBlockLufs);

    const zel::FeatureRecord r = measure(s, 48000.0);
    EXPECT_EQ(r.integratedLufs, -120.0);
    EXPECT_DOUBLE_EQ(r.momentaryMaxLufs, -120.691);
    EXPECT_DOUBLE_EQ(r.shortTermMaxLufs, -120.691);
    EXPECT_EQ(r.rangeLu, 0.0);
    EXPECT_EQ(r.truePeakDbtp, -120.0);
    EXPECT_EQ(r.samplePeakDb, -120.0);
    EXPECT_EQ(r.rmsDb, -120.0);
    EXPECT_EQ(r.headroomDb, 0.0);
    EXPECT_EQ(r.gatedBlockCount, 0);
}

TEST(Loudness, BlockCountsFollowTheHopAt44100) {
    const Stereo s = zeltest::sine(44100.0, 1000.0, 4.0, 0.1);
    zel::LoudnessBlocks blocks;
    zel::computeLoudnessBlocks(s.left.data(), s.right.data(), s.frames(), 44100.0, blocks);
    EXPECT_EQ(blocks.momentary.size(), 37u);
    EXPECT_EQ(blocks.blockPowers.size(), 37u);
    EXPECT_EQ(blocks.shortTerm.size(), 11u);
}

TEST(Loudness, FullScale997HzSineReadsZeroLufs) {
    const Stereo s = zeltest::sine(48000.0, 997.0, 4.0, 1.0);
    const zel::FeatureRecord r = measure(s, 48000.0);
    EXPECT_NEAR(r.integratedLufs, 0.0, 0.01);
    EXPECT_NEAR(r.samplePeakDb, 0.0, 0.01);
    EXPECT_NEAR(r.rmsDb, -3.01, 0.01);
    EXPECT_EQ(r.gatedBlockCount, 37);
    EXPECT_NEAR(r.truePeakDbtp, 0.0, 0.05);
}

TEST(Loudness, ClippedRunsCountOncePerRunOfThree) {
    struct Case {
        const char* name;
        std::vector<float> left, right;
        int runs;
    };
    const float c = 0.9995f;
    const std::vector<float> quiet(10, 0.1f);
    auto with = [&](std::initializer_list<float> run) {
        std::vector<float> v = quiet;
        v.insert(v.begin() + 3, run);
        return v;
    };
    const std::vector<Case> cases = {
        {"three in one channel", with({c, c, c}), quiet, 1},
        {"three in both channels", with({c, c, c}), with({c, c, c}), 2},
        {"two in a row", with({c, c}), quiet, 0},
        {"negative samples count", with({-c, -1.0f, -c, -c}), quiet, 1},
        {"two runs split by one sample", with({c, c, c, 0.0f, c, c, c, c}), quiet, 2},
        {"just below the level", with({0.9994f, 0.9994f, 0.9994f}), quiet, 0},
        {"constant full scale", std::vector<float>(1000, 1.0f), std::vector<float>(1000, 1.0f), 2},
    };
    for (const Case& k : cases) {
        std::vector<float> right = k.right;
        right.resize(k.left.size(), 0.1f);
        const zel::FeatureRecord r = zel::measureFeatures(k.left.data(), right.data(), k.left.size(), 48000.0);
        EXPECT_EQ(r.clippedRunCount, k.runs) << k.name;
        EXPECT_EQ(r.clipping, k.runs > 0) << k.name;
    }
}

TEST(Loudness, NonFiniteSamplesAreCountedAndMeasuredAsZero) {
    Stereo s = zeltest::whiteNoise(48000.0, 1.0, 0.5, 11, false);
    Stereo zeroed = s;
    zeroed.left[1000] = 0.0f;
    s.left[1000] = std::numeric_limits<float>::quiet_NaN();
    zel::FeatureRecord a = measure(s, 48000.0);
    const zel::FeatureRecord b = measure(zeroed, 48000.0);
    EXPECT_EQ(a.nonFiniteSampleCount, 1);
    a.nonFiniteSampleCount = 0;
    EXPECT_EQ(a, b);

    // Infinities of either sign in both channels, and NaNs with a payload.
    s = zeroed;
    s.left[5] = std::numeric_limits<float>::infinity();
    s.right[6] = -std::numeric_limits<float>::infinity();
    s.right[7] = -std::numeric_limits<float>::quiet_NaN();
    a = measure(s, 48000.0);
    EXPECT_EQ(a.nonFiniteSampleCount, 3);
    EXPECT_TRUE(std::isfinite(a.integratedLufs));
    EXPECT_TRUE(std::isfinite(a.truePeakDbtp));
    EXPECT_TRUE(std::isfinite(a.centroidHz));
    EXPECT_TRUE(std::isfinite(a.correlation));
}

TEST(Loudness, SampleRateBelow8000MeasuresNoLoudness) {
    for (double fs : {7999.999, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN()}) {
        const Stereo s = zeltest::sine(8000.0, 500.0, 1.0, 0.5);
        zel::FeatureRecord r;
        zel::measureLoudness(s.left.data(), s.right.data(), s.frames(), fs, r);
        EXPECT_EQ(r.integratedLufs, -std::numeric_limits<double>::infinity()) << fs;
        EXPECT_EQ(r.headroomDb, 0.0) << fs;
        EXPECT_EQ(r.truePeakDbtp, -120.0) << fs;
        EXPECT_EQ(r.samplePeakDb, -120.0) << fs;
        EXPECT_EQ(r.rmsDb, -120.0) << fs;
        EXPECT_EQ(r.momentaryMaxLufs, -120.0) << fs;
        EXPECT_EQ(r.gatedBlockCount, 0) << fs;
    }
}

// A rate no audio has (a corrupt file header, say) must not overflow a block
// length or ask for memory beyond the stretch; the whole record is measured.
TEST(Loudness, AbsurdSampleRatesMeasureWithoutFault) {
    const Stereo s = zeltest::whiteNoise(48000.0, 0.5, 0.5, 3, false);
    const double inf = std::numeric_limits<double>::infinity();
    for (double fs : {inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1e300, 4e9, 1.0}) {
        const zel::FeatureRecord r = measure(s, fs);
        EXPECT_EQ(r.frames, s.frames());
        EXPECT_EQ(r.momentaryMaxLufs, -120.0) << fs;  // no block fits into the stretch
        EXPECT_EQ(r.gatedBlockCount, 0) << fs;
        EXPECT_EQ(r.nonFiniteSampleCount, 0) << fs;
    }
}

TEST(Loudness, ConstantOffsetIsTheDcOffset) {
    Stereo s;
    s.left.assign(48000, 0.5f);
    s.right.assign(48000, 0.5f);
    const zel::FeatureRecord r = measure(s, 48000.0);
    EXPECT_DOUBLE_EQ(r.dcOffset, 0.5);
    EXPECT_TRUE(r.dcOffsetProblem);
    EXPECT_NEAR(r.rmsDb, -6.0206, 1e-3);
    // The K-weighting high pass removes DC: only the first block, which holds
    // the step at the start, is heard.
    EXPECT_EQ(r.gatedBlockCount, 1);
}

TEST(Loudness, HeadroomIsTheTruePeakBelowFullScale) {
    const Stereo s = zeltest::sine(48000.0, 1000.0, 1.0, 0.25);
    const zel::FeatureRecord r = measure(s, 48000.0);
    EXPECT_NEAR(r.truePeakDbtp, -12.04, 0.05);
    EXPECT_DOUBLE_EQ(r.headroomDb, -r.truePeakDbtp);
    EXPECT_GE(r.truePeakDbtp, r.samplePeakDb);
}

// Quiet material: 10 s at -62 LUFS then 10 s at -71 LUFS. The relative gate
// (-72) lies below the absolute gate; blocks under -70 stay out of the gated set.
TEST(Loudness, BlocksBelowTheAbsoluteGateNeverCountTowardsIntegratedLoudness) {
    const Stereo s = zeltest::toneSequence(48000.0, 1000.0, {{10.0, -62.0}, {10.0, -71.0}});
    zel::LoudnessBlocks blocks;
    zel::computeLoudnessBlocks(s.left.data(), s.right.data(), s.frames(), 48000.0, blocks);
    int gated = 0;
    EXPECT_NEAR(zel::integratedLoudness(blocks, &gated), -62.0, 0.1);
    EXPECT_NEAR(gated, 100, 1);  // the -62 blocks and the three straddling the step
}

TEST(Loudness, RangeGatesShortTermValues) {
    // Silence and a tone below the absolute gate leave no value: range 0.
    for (double level : {-999.0, -80.0}) {
        const Stereo s = zeltest::toneSequence(48000.0, 1000.0, {{5.0, level}});
        const zel::FeatureRecord r = measure(s, 48000.0);
        EXPECT_EQ(r.rangeLu, 0.0) << level;
    }
    // A quiet stretch 30 LU down lies below the relative gate and is left out.
    const std::vector<double> shortTerm = {-20, -20, -20, -20, -20, -20, -20, -20, -50, -50, -30, -25};
    EXPECT_DOUBLE_EQ(zel::loudnessRange(shortTerm), 10.0);
    EXPECT_EQ(zel::loudnessRange({}), 0.0);
    EXPECT_EQ(zel::loudnessRange({zel::kUnusableBlockLufs, -75.0}), 0.0);
}

// Every interpolated value taken one by one, the way the true peak is
// defined: stretches the fast path leaves out must never hold the peak.
double interpolatedPeakOneByOne(const std::vector<float>& x) {
    const zel::TruePeakKernels& k = zel::truePeakKernels();
    const long n = static_cast<long>(x.size());
    double peak = 0.0;
    for (long u = 0; u < n; ++u) {
        for (const auto& taps : k.taps) {
            double a = 0.0;
            for (long j = 0; j < zel::kTruePeakTaps; ++j) {
                const long at = u - 7 + j;
                if (at >= 0 && at < n) a += static_cast<double>(x[static_cast<std::size_t>(at)]) * taps[j];
            }
            peak = std::max(peak, std::fabs(a));
        }
    }
    return peak;
}

TEST(Loudness, TruePeakSkipsOnlyStretchesThatCannotHoldIt) {
    const double pi = 3.14159265358979323846;
    struct Case {
        const char* name;
        std::vector<float> samples;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, std::size_t n, auto sample) {
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(sample(i));
        cases.push_back({name, std::move(x)});
    };
    // An inter-sample peak far above every sample, once among quiet ones.
    add("lone fs/4 burst", 5000, [](std::size_t i) { return i >= 2400 && i < 2410 ? ((i / 2) % 2 ? -0.5 : 0.5) : 0.01; });
    add("burst at the very start", 300, [](std::size_t i) { return i < 6 ? ((i / 2) % 2 ? -0.9 : 0.9) : 0.0; });
    add("burst at the very end", 301, [](std::size_t i) { return i > 294 ? ((i / 2) % 2 ? -0.9 : 0.9) : 0.0; });
    add("quiet then loud sine", 9000, [&](std::size_t i) { return (i < 6000 ? 0.05 : 0.7) * std::sin(2 * pi * 0.249 * i); });
    add("decaying clicks", 20000, [](std::size_t i) { return std::exp(-static_cast<double>(i % 3000) / 40.0) * ((i % 7) < 3 ? 1 : -1) * 0.6; });
    add("three samples", 3, [](std::size_t i) { return i == 1 ? -0.8 : 0.3; });
    add("silence", 1000, [](std::size_t) { return 0.0; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double want = interpolatedPeakOneByOne(c.samples);
        EXPECT_EQ(zel::interpolatedPeak(c.samples.data(), c.samples.size()), want);
        // A floor above the peak comes back unchanged; one below it does not hide it.
        EXPECT_EQ(zel::interpolatedPeak(c.samples.data(), c.samples.size(), want + 1.0), want + 1.0);
        EXPECT_EQ(zel::interpolatedPeak(c.samples.data(), c.samples.size(), want * 0.5), want);
    }
}

}  // namespace
