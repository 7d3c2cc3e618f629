// The synthesizable test signals of EBU Tech 3341 (loudness metering, "EBU
// mode") and EBU Tech 3342 (loudness range), within their tolerances:
// +-0.1 LU for momentary, short-term and integrated loudness, +-1 LU for the
// loudness range, +0.2/-0.4 dB for the true peak.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/loudness.h"
#include "analysis/measure_features.h"
#include "tests/analysis/test_signals.h"

namespace {

using zeltest::Stereo;
using zeltest::ToneSegment;

class EbuConformance : public ::testing::TestWithParam<double> {
protected:
    double fs() const { return GetParam(); }

    zel::LoudnessBlocks blocksOf(const std::vector<ToneSegment>& segments) const {
        const Stereo s = zeltest::toneSequence(fs(), 1000.0, segments);
        zel::LoudnessBlocks blocks;
        zel::computeLoudnessBlocks(s.left.data(), s.right.data(), s.frames(), fs(), blocks);
        return blocks;
    }
};

// Tech 3341 cases 1 and 2: stationary stereo sines; every momentary and
// short-term value, and the integrated loudness, read the level in LUFS.
TEST_P(EbuConformance, StationarySinesCases1And2) {
    for (double level : {-23.0, -33.0}) {
        const zel::LoudnessBlocks blocks = blocksOf({{20.0, level}});
        ASSERT_EQ(blocks.momentary.size(), 197u);
        ASSERT_EQ(blocks.shortTerm.size(), 171u);
        for (double m : blocks.momentary) ASSERT_NEAR(m, level, 0.1);
        for (double s : blocks.shortTerm) ASSERT_NEAR(s, level, 0.1);
        EXPECT_NEAR(zel::integratedLoudness(blocks, nullptr), level, 0.1);
    }
}

// Tech 3341 cases 3, 4 and 5: gated integrated loudness.
TEST_P(EbuConformance, GatedIntegratedLoudnessCases3To5) {
    const std::vector<std::vector<ToneSegment>> cases = {
        {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}},
        {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}},
        {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        EXPECT_NEAR(zel::integratedLoudness(blocksOf(cases[c]), nullptr), -23.0, 0.1) << "case " << c + 3;
    }
}

// Tech 3341 case 9: 1.34 s at -20 dBFS and 1.66 s at -30 dBFS, five times:
// every short-term value from 3 s on reads -23 LUFS.
TEST_P(EbuConformance, ShortTermOfAPeriodicSignalCase9) {
    std::vector<ToneSegment> segments;
    for (int i = 0; i < 5; ++i) {
        segments.push_back({1.34, -20.0});
        segments.push_back({1.66, -30.0});
    }
    const zel::LoudnessBlocks blocks = blocksOf(segments);
    ASSERT_EQ(blocks.shortTerm.size(), 121u);
    for (double s : blocks.shortTerm) ASSERT_NEAR(s, -23.0, 0.1);
}

// The same figures through the whole measurement.
TEST_P(EbuConformance, RecordFieldsOfCase1) {
    const Stereo s = zeltest::toneSequence(fs(), 1000.0, {{5.0, -23.0}});
    const zel::FeatureRecord r = zel::measureFeatures(s.left.data(), s.right.data(), s.frames(), fs());
    EXPECT_NEAR(r.integratedLufs, -23.0, 0.1);
    EXPECT_NEAR(r.momentaryMaxLufs, -23.0, 0.1);
    EXPECT_NEAR(r.shortTermMaxLufs, -23.0, 0.1);
    EXPECT_NEAR(r.rangeLu, 0.0, 0.1);
    EXPECT_EQ(r.gatedBlockCount, 47);
}

// Tech 3342 cases 1 to 4: tone steps. Case 4 needs the relative gate: its
// -50 dBFS stretches lie more than 20 LU below the programme.
TEST_P(EbuConformance, LoudnessRangeCases1To4) {
    struct Case {
        std::vector<ToneSegment> segments;
        double range;
    };
    const std::vector<Case> cases = {
        {{{20.0, -20.0}, {20.0, -30.0}}, 10.0},
        {{{20.0, -20.0}, {20.0, -15.0}}, 5.0},
        {{{20.0, -40.0}, {20.0, -20.0}}, 20.0},
        {{{20.0, -50.0}, {20.0, -35.0}, {20.0, -20.0}, {20.0, -35.0}, {20.0, -50.0}}, 15.0},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const zel::LoudnessBlocks blocks = blocksOf(cases[c].segments);
        EXPECT_NEAR(zel::loudnessRange(blocks.shortTerm), cases[c].range, 1.0) << "case " << c + 1;
    }
}

// Tech 3341 true-peak cases: sines whose peaks fall between samples. The
// expected true peak is the sine's amplitude. The tones fade in and out over
// 10 ms, since an abrupt start would itself overshoot between samples.
TEST_P(EbuConformance, TruePeakOfSinesBetweenSamples) {
    struct Case {
        const char* name;
        double cyclesPerSample;
        double phaseDegrees;
        double peakDbfs;
    };
    const std::vector<Case> cases = {
        {"fs/4, 0 deg, -6 dBFS", 0.25, 0.0, -6.0},
        {"fs/4, 45 deg, -6 dBFS", 0.25, 45.0, -6.0},
        {"fs/6, 60 deg, -6 dBFS", 1.0 / 6.0, 60.0, -6.0},
        {"fs/8, 67.5 deg, -6 dBFS", 0.125, 67.5, -6.0},
        {"fs/4, 45 deg, sample peak 0 dBFS", 0.25, 45.0, 3.0103},
        {"997 Hz, 0 dBFS", 997.0 / 48000.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        Stereo s =
            zeltest::sine(fs(), c.cyclesPerSample * fs(), 1.0, zeltest::amplitudeOfDbfs(c.peakDbfs), c.phaseDegrees);
        zeltest::fadeInOut(s, 0.01 * fs());
        zel::FeatureRecord r;
        zel::measureLoudness(s.left.data(), s.right.data(), s.frames(), fs(), r);
        EXPECT_LE(r.truePeakDbtp, c.peakDbfs + 0.2) << c.name;
        EXPECT_GE(r.truePeakDbtp, c.peakDbfs - 0.4) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(SampleRates, EbuConformance, ::testing::Values(44100.0, 48000.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return std::to_string(static_cast<int>(info.param)) + "Hz";
                         });

}  // namespace
