// The mixer's strip law, the sum of the eight input buses, its counters and
// its plug-in handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "mixer/mixer.h"
#include "mixer/rack.h"
#include "vst3/controller.h"

namespace {

constexpr int kFrames = 64;

std::vector<float> constant(float value) { return std::vector<float>(kFrames, value); }

zel::ChannelSnapshot snap(zel::Mixer& mixer, int k) {
    zel::ChannelSnapshot s;
    EXPECT_TRUE(mixer.channelSnapshot(k, s));
    return s;
}

// A clock that only moves when told, so snapshots refresh only on changes.
std::int64_t frozenNow = 0;
std::int64_t frozenClock() { return frozenNow; }

}  // namespace

TEST(Mixer, ChannelStripFollowsTheStripLaw) {
    // Outputs for the input L = 0.5, R = 0.25, worked out by hand: the gain in
    // dB (clamped to +-24) scales both sides, the pan turns the other side
    // down linearly (pan -25 leaves 75 % of the right).
    //   +6 dB = x1.99526231, -6 dB = x0.50118723, +-24 dB = x15.8489319 / x0.0630957344
    struct Case {
        double gainDb, pan;
        bool mute;
        float left, right;
    };
    const Case cases[] = {
        {0, 0, false, 0.5f, 0.25f},
        {0, -100, false, 0.5f, 0.0f},
        {0, 50, false, 0.25f, 0.25f},
        {6, -25, false, 0.99763116f, 0.37411168f},
        {-6, 100, false, 0.0f, 0.12529681f},
        {-40, 0, false, 0.03154787f, 0.01577393f},  // clamped to -24 dB
        {30, 0, false, 7.9244660f, 3.9622330f},     // clamped to +24 dB
        {0, 0, true, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        zel::Mixer mixer;
        mixer.setChannelGain(4, c.gainDb);
        mixer.setChannelPan(4, c.pan);
        mixer.setChannelFlag(4, zel::ChannelFlag::Mute, c.mute);
        std::vector<float> inL = constant(0.5f), inR = constant(0.25f), outL(kFrames, 9.0f), outR(kFrames, 9.0f);
        ASSERT_TRUE(mixer.processChannelStrip(4, inL.data(), inR.data(), outL.data(), outR.data(), kFrames));
        const double tolerance = 2e-7 * (1.0 + std::max(c.left, c.right));
        EXPECT_NEAR(outL[kFrames - 1], c.left, tolerance) << c.gainDb << " dB, pan " << c.pan;
        EXPECT_NEAR(outR[0], c.right, tolerance) << c.gainDb << " dB, pan " << c.pan;
        const zel::ChannelSnapshot s = snap(mixer, 4);
        EXPECT_FLOAT_EQ(s.inPeak, 0.5f);
        EXPECT_NEAR(s.outPeak, std::max(c.left, c.right), tolerance) << c.gainDb << " dB, pan " << c.pan;
    }
}

TEST(Mixer, ChannelStripInputsAndRefusals) {
    zel::Mixer mixer;
    std::vector<float> inL = constant(0.5f), outL(kFrames), outR(kFrames);
    // No right input: the right side copies the left; no input at all: silence.
    ASSERT_TRUE(mixer.processChannelStrip(0, inL.data(), nullptr, outL.data(), outR.data(), kFrames));
    EXPECT_EQ(outR[3], 0.5f);
    ASSERT_TRUE(mixer.processChannelStrip(0, nullptr, nullptr, outL.data(), outR.data(), kFrames));
    EXPECT_EQ(outL[3], 0.0f);
    EXPECT_EQ(outR[3], 0.0f);
    // The same buffer in and out (the host's in-place processing).
    mixer.setChannelGain(0, -6.0);
    ASSERT_TRUE(mixer.processChannelStrip(0, inL.data(), inL.data(), inL.data(), nullptr, kFrames));
    EXPECT_NEAR(inL[1], 0.25059362, 1e-7);  // 0.5 at -6 dB

    EXPECT_FALSE(mixer.processChannelStrip(8, inL.data(), nullptr, outL.data(), nullptr, kFrames));
    EXPECT_FALSE(mixer.processChannelStrip(-1, inL.data(), nullptr, outL.data(), nullptr, kFrames));
    EXPECT_FALSE(mixer.processChannelStrip(0, inL.data(), nullptr, nullptr, nullptr, kFrames));
    EXPECT_FALSE(mixer.processChannelStrip(0, inL.data(), nullptr, outL.data(), nullptr, 0));
}

TEST(Mixer, SumMixesEightBusesThroughTheirStrips) {
    zel::Mixer mixer;
    std::vector<std::vector<float>> left, right;
    for (int k = 0; k < 8; ++k) {
        left.push_back(constant(0.01f * static_cast<float>(k + 1)));
        right.push_back(constant(0.001f * static_cast<float>(k + 1)));
    }
    const float* inL[8];
    const float* inR[8];
    for (int k = 0; k < 8; ++k) {
        inL[k] = left[static_cast<size_t>(k)].data();
        inR[k] = k == 7 ? nullptr : right[static_cast<size_t>(k)].data();  // bus 7 is mono
    }
    mixer.setChannelGain(1, 6.0);
    mixer.setChannelPan(2, 100.0);
    mixer.setChannelFlag(3, zel::ChannelFlag::Mute, true);
    std::vector<float> outL(kFrames), outR(kFrames);
    ASSERT_TRUE(mixer.processMixerSum(inL, inR, 8, outL.data(), outR.data(), kFrames));
    // Left: 0.01 + 0.02 x 1.99526231 (+6 dB) + 0 (CH 3 panned right) + CH 5..8,
    // CH 4 muted; right likewise, with CH 8's left copied to its right.
    EXPECT_NEAR(outL[10], 0.30990525, 1e-6);
    EXPECT_NEAR(outR[10], 0.10599052, 1e-6);
    EXPECT_FLOAT_EQ(snap(mixer, 3).outPeak, 0.0f);
    EXPECT_FLOAT_EQ(snap(mixer, 3).inPeak, 0.04f);

    // Fewer buses than channels: the others contribute nothing and show no level.
    ASSERT_TRUE(mixer.processMixerSum(inL, inR, 2, outL.data(), outR.data(), kFrames));
    EXPECT_NEAR(outL[0], 0.04990525, 1e-6);  // 0.01 + 0.02 at +6 dB
    mixer.setChannelLabel(5, "x");  // a change refreshes the snapshot
    EXPECT_EQ(snap(mixer, 5).inPeak, 0.0f);
    EXPECT_FALSE(mixer.processMixerSum(inL, inR, 8, nullptr, outR.data(), kFrames));
    EXPECT_FALSE(mixer.processMixerSum(inL, inR, 8, outL.data(), outR.data(), 0));
}

TEST(Mixer, SoloSilencesEveryOtherChannel) {
    zel::Mixer mixer;
    std::vector<std::vector<float>> buses;
    const float* in[8];
    for (int k = 0; k < 8; ++k) buses.push_back(constant(0.1f * static_cast<float>(k + 1)));
    for (int k = 0; k < 8; ++k) in[k] = buses[static_cast<size_t>(k)].data();
    mixer.setChannelFlag(3, zel::ChannelFlag::Solo, true);
    std::vector<float> outL(kFrames), outR(kFrames);
    ASSERT_TRUE(mixer.processMixerSum(in, nullptr, 8, outL.data(), outR.data(), kFrames));
    EXPECT_NEAR(outL[0], 0.4f, 1e-6);
    EXPECT_NEAR(outR[0], 0.4f, 1e-6);
    for (int k = 0; k < 8; ++k) {
        const zel::ChannelSnapshot s = snap(mixer, k);
        EXPECT_NEAR(s.inPeak, 0.1f * static_cast<float>(k + 1), 1e-6) << k;
        EXPECT_NEAR(s.outPeak, k == 3 ? 0.4f : 0.0f, 1e-6) << k;
    }
    // A channel instance whose channel is soloed out writes silence.
    std::vector<float> strip(kFrames, 1.0f);
    ASSERT_TRUE(mixer.processChannelStrip(1, in[1], nullptr, strip.data(), nullptr, kFrames));
    EXPECT_EQ(strip[0], 0.0f);
}

TEST(Mixer, OffDefaultCountAndGeneration) {
    zel::Mixer mixer;
    const auto generation = mixer.generation();
    mixer.setChannelGain(0, 0.04);
    mixer.setChannelPan(0, 0.4);
    EXPECT_EQ(mixer.nonDefaultChannels(), 0);
    EXPECT_EQ(mixer.generation(), generation + 2);
    mixer.setChannelGain(0, 0.06);
    mixer.setChannelFlag(6, zel::ChannelFlag::Bypass, true);
    EXPECT_EQ(mixer.nonDefaultChannels(), 2);
    mixer.setChannelGain(9, 3.0);  // ignored
    mixer.setChannelGain(0, std::nan(""));
    EXPECT_EQ(mixer.generation(), generation + 4);
    EXPECT_NEAR(snap(mixer, 0).gainDb, 0.06, 1e-12);
    mixer.setChannelLabel(2, "");
    EXPECT_EQ(snap(mixer, 2).label, "CH 3");
    mixer.resetMixer();
    EXPECT_EQ(mixer.nonDefaultChannels(), 0);
    zel::ChannelSnapshot s;
    EXPECT_FALSE(mixer.channelSnapshot(8, s));
}

TEST(Mixer, SnapshotsRefreshOnChangesOrWhenOld) {
    zel::Mixer mixer;
    mixer.setSnapshotClock(&frozenClock);
    frozenNow = 1000000000;
    std::vector<float> in = constant(0.3f), out(kFrames);
    EXPECT_EQ(snap(mixer, 0).inPeak, 0.0f);
    ASSERT_TRUE(mixer.processChannelStrip(0, in.data(), nullptr, out.data(), nullptr, kFrames));
    EXPECT_EQ(snap(mixer, 0).inPeak, 0.0f);  // meters alone do not refresh within 41 ms
    frozenNow += 40000000;
    EXPECT_EQ(snap(mixer, 0).inPeak, 0.0f);
    frozenNow += 1000000;
    EXPECT_FLOAT_EQ(snap(mixer, 0).inPeak, 0.3f);
}

TEST(Mixer, PeaksOfAStripNoBlockRanThroughForAWhileReadSilent) {
    zel::Mixer mixer;
    mixer.setSnapshotClock(&frozenClock);
    frozenNow = 5000000000;
    std::vector<float> a = constant(0.3f), b = constant(0.6f), outL(kFrames);
    const float* in[2] = {nullptr, b.data()};
    ASSERT_TRUE(mixer.processMixerSum(in, nullptr, 2, outL.data(), nullptr, kFrames));  // runs channel 1 only
    ASSERT_TRUE(mixer.processChannelStrip(0, a.data(), nullptr, outL.data(), nullptr, kFrames));
    frozenNow += zel::kChannelMeterHoldNs - 1;
    zel::ChannelSnapshot s = snap(mixer, 1);
    EXPECT_EQ(s.blocks, 1u);
    EXPECT_EQ(s.lastBlockNs, 5000000000);
    EXPECT_FLOAT_EQ(s.outPeak, 0.6f);
    EXPECT_FLOAT_EQ(snap(mixer, 0).inPeak, 0.3f);
    EXPECT_EQ(snap(mixer, 0).blocks, 1u);
    EXPECT_EQ(snap(mixer, 2).blocks, 0u);  // never ran

    frozenNow += 1;  // no block for the hold time: silent, the count stays
    ASSERT_TRUE(mixer.processChannelStrip(0, a.data(), nullptr, outL.data(), nullptr, kFrames));
    s = snap(mixer, 1);
    EXPECT_EQ(s.blocks, 1u);
    EXPECT_EQ(s.inPeak, 0.0f);
    EXPECT_EQ(s.outPeak, 0.0f);
    EXPECT_FLOAT_EQ(snap(mixer, 0).outPeak, 0.3f);  // still running
    EXPECT_EQ(snap(mixer, 0).blocks, 2u);
}

TEST(Mixer, BlockSizeChangeWithoutPluginsNeedsNoReload) {
    zel::Mixer mixer;
    mixer.prepareMixer(44100.0, 256);
    mixer.prepareMixer(0.0, -5);
    EXPECT_EQ(mixer.sampleRate(), 48000.0);
    EXPECT_EQ(mixer.blockSize(), 512);
    EXPECT_FALSE(mixer.reloadPending());
    EXPECT_FALSE(mixer.reloadMixerPlugins());
}

TEST(Mixer, LoadRefusesBadChannelsAndEmptyPaths) {
    zel::Mixer mixer;
    std::string error;
    EXPECT_FALSE(mixer.loadChannelPlugin(8, "x", "", "", nullptr, error));
    EXPECT_EQ(error, "invalid channel");
    error.clear();
    EXPECT_FALSE(mixer.loadChannelPlugin(0, "", "", "", nullptr, error));
    EXPECT_EQ(error, "invalid channel");
}

#ifdef ZEL_FAKE_HOSTING
namespace {

vst3host::HostedInstance* loadHere(const std::string& path, const vst3host::ClassId& id, double rate,
                                   std::int32_t block, std::string& error) {
    auto* instance = new vst3host::HostedInstance();
    if (vst3host::loadInstance(*instance, path, id, rate, block, error)) return instance;
    delete instance;
    return nullptr;
}

struct LoaderScope {
    LoaderScope() { zel::setChannelLoader(&loadHere); }
    ~LoaderScope() { zel::setChannelLoader(nullptr); }
};

}  // namespace

TEST(MixerPlugins, ChannelPluginProcessesItsChannelOnly) {
    LoaderScope loader;
    zel::Mixer mixer;
    std::string error;
    ASSERT_TRUE(mixer.loadChannelPlugin(2, "fake:half", "", "", nullptr, error)) << error;
    const zel::ChannelSnapshot s = snap(mixer, 2);
    EXPECT_EQ(s.name, "fake:half");  // an empty name shows the path
    EXPECT_TRUE(s.hasInstance);
    EXPECT_EQ(s.paramCount, 3);
    EXPECT_EQ(s.latency, 0);
    EXPECT_EQ(mixer.nonDefaultChannels(), 1);

    std::vector<float> a = constant(0.2f), b = constant(0.4f), outL(kFrames), outR(kFrames);
    const float* in[3] = {a.data(), nullptr, b.data()};
    ASSERT_TRUE(mixer.processMixerSum(in, nullptr, 3, outL.data(), outR.data(), kFrames));
    EXPECT_NEAR(outL[0], 0.2f + 0.2f, 1e-6);
    mixer.setChannelFlag(2, zel::ChannelFlag::Bypass, true);
    ASSERT_TRUE(mixer.processMixerSum(in, nullptr, 3, outL.data(), outR.data(), kFrames));
    EXPECT_NEAR(outL[0], 0.2f + 0.4f, 1e-6);

    // A rate change with a plug-in present holds the mixer until the reload.
    mixer.prepareMixer(96000.0, 512);
    EXPECT_FALSE(mixer.processMixerSum(in, nullptr, 3, outL.data(), outR.data(), kFrames));
    EXPECT_FALSE(mixer.processChannelStrip(2, b.data(), nullptr, outL.data(), nullptr, kFrames));
    EXPECT_TRUE(mixer.reloadMixerPlugins());
    EXPECT_FALSE(mixer.reloadMixerPlugins());
    EXPECT_TRUE(snap(mixer, 2).bypass);  // settings survive the reload
    EXPECT_TRUE(mixer.processMixerSum(in, nullptr, 3, outL.data(), outR.data(), kFrames));
}

TEST(MixerPlugins, ChannelFollowsItsPluginAfterARestart) {
    struct Case {
        std::int32_t acted;  // what the service did
        std::int32_t latency, paramCount;
        bool failed;
    };
    // The stand-in has no processor, like a plug-in whose reload failed.
    const Case cases[] = {{vst3::kLatencyChanged, 300, 3, false},
                          {vst3::kParamTitlesChanged, 0, 3, false},
                          {vst3::kReloadComponent, 0, 3, true}};
    LoaderScope loader;
    for (const Case& c : cases) {
        zel::Mixer mixer;
        std::string error;
        ASSERT_TRUE(mixer.loadChannelPlugin(2, "fake:half", "", "", nullptr, error)) << error;
        int calls = 0;
        auto service = [&](vst3host::HostedInstance& in) {
            ++calls;
            in.restartRequests.store(0);
            if (c.acted == vst3::kLatencyChanged) in.latency = 300;
            return c.acted;
        };
        EXPECT_FALSE(mixer.serviceChannelRestart(2, service));  // nothing asked
        EXPECT_EQ(calls, 0);
        mixer.withChannelInstance(2, [&](vst3host::HostedInstance& in) { in.restartRequests.store(c.acted); });
        const std::uint64_t generation = mixer.generation();
        EXPECT_TRUE(mixer.serviceChannelRestart(2, service));
        EXPECT_EQ(calls, 1);
        EXPECT_GT(mixer.generation(), generation);
        const zel::ChannelSnapshot s = snap(mixer, 2);
        EXPECT_EQ(s.latency, c.latency) << c.acted;
        EXPECT_EQ(s.paramCount, c.paramCount) << c.acted;
        EXPECT_EQ(s.failed, c.failed) << c.acted;
        EXPECT_EQ(s.error, c.failed ? "the plug-in could not be reloaded" : "") << c.acted;
    }
}

TEST(MixerPlugins, FailingPluginIsCountedAndAudioStillPasses) {
    LoaderScope loader;
    zel::Mixer mixer;
    std::string error;
    ASSERT_TRUE(mixer.loadChannelPlugin(0, "fake:refuses", "Bad", "V", nullptr, error));
    mixer.setChannelGain(0, -6.0);
    std::vector<float> in = constant(1.0f), out(kFrames);
    for (int block = 1; block <= 3; ++block) {
        ASSERT_TRUE(mixer.processChannelStrip(0, in.data(), nullptr, out.data(), nullptr, kFrames));
        EXPECT_NEAR(out[0], 0.50118723, 1e-7);  // 1.0 at -6 dB
        mixer.setChannelLabel(1, std::to_string(block));  // refresh
        EXPECT_EQ(snap(mixer, 0).failures, block);
    }
}

TEST(MixerPlugins, FailedLoadKeepsPathAndSettings) {
    LoaderScope loader;
    zel::Mixer mixer;
    mixer.setChannelPan(1, -30.0);
    std::string error;
    EXPECT_FALSE(mixer.loadChannelPlugin(1, "missing", "Missing", "V", nullptr, error));
    EXPECT_EQ(error, "fake: no such module");
    zel::ChannelSnapshot s = snap(mixer, 1);
    EXPECT_EQ(s.path, "missing");
    EXPECT_TRUE(s.failed);
    EXPECT_FALSE(s.hasInstance);
    EXPECT_EQ(s.error, "fake: no such module");
    EXPECT_EQ(s.pan, -30.0);
}

TEST(MixerPlugins, RackChannelsRestoreOnlyAnEmptyMixer) {
    LoaderScope loader;
    zel::Rack rack;
    rack.setChannelLabel(3, "Bass");
    rack.setChannelPlugin(3, "fake:half", "Half", "Fake", {});
    rack.setChannelStrip(3, 30.0f, -150.0f, true, false, false);
    zel::Mixer mixer;
    mixer.applyRackChannels(rack);
    zel::ChannelSnapshot s = snap(mixer, 3);
    EXPECT_EQ(s.label, "Bass");
    EXPECT_EQ(s.name, "Half");
    EXPECT_TRUE(s.hasInstance);
    EXPECT_EQ(s.gainDb, 24.0);
    EXPECT_EQ(s.pan, -100.0);
    EXPECT_TRUE(s.mute);

    zel::Rack other;
    other.setChannelPlugin(0, "fake:refuses", "F", "", {});
    mixer.applyRackChannels(other);  // the mixer already holds a plug-in
    EXPECT_TRUE(snap(mixer, 0).path.empty());
}
// A channel instance and the summing instance on two audio threads race for
// the same muted channel, each with a slow plug-in in its strips: the muted
// channel is never heard. Each thread starts from a copy of its main input,
// as the processor does, so a strip that gave up would be heard as that copy.
TEST(MixerPlugins, MutedChannelStaysSilentWhileTwoAudioThreadsRace) {
    LoaderScope loader;
    zel::Mixer mixer;
    mixer.prepareMixer(48000.0, kFrames);
    std::string error;
    ASSERT_TRUE(mixer.loadChannelPlugin(0, "fake:slow", "", "", nullptr, error)) << error;
    ASSERT_TRUE(mixer.loadChannelPlugin(1, "fake:slow", "", "", nullptr, error)) << error;
    mixer.setChannelFlag(0, zel::ChannelFlag::Mute, true);

    constexpr int kBlocks = 200;
    const std::vector<float> muted = constant(1.0f), other = constant(0.125f);
    int channelHeard = 0, sumWrong = 0, refused = 0;
    std::thread channelInstance([&] {
        std::vector<float> outL(kFrames), outR(kFrames);
        for (int b = 0; b < kBlocks; ++b) {
            outL = muted;
            outR = muted;
            if (!mixer.processChannelStrip(0, muted.data(), muted.data(), outL.data(), outR.data(), kFrames)) ++refused;
            if (outL[7] != 0.0f || outR[kFrames - 1] != 0.0f) ++channelHeard;
        }
    });
    std::thread summingInstance([&] {
        const float* inL[2] = {muted.data(), other.data()};
        std::vector<float> outL(kFrames), outR(kFrames);
        for (int b = 0; b < kBlocks; ++b) {
            outL = muted;
            outR = muted;
            if (!mixer.processMixerSum(inL, inL, 2, outL.data(), outR.data(), kFrames)) ++refused;
            // Channel 1 alone: halved by its plug-in, or as it came when the
            // other thread held the strip (never while one thread runs it).
            if (std::fabs(outL[3] - 0.0625f) > 1e-6f || std::fabs(outR[kFrames - 2] - 0.0625f) > 1e-6f) ++sumWrong;
        }
    });
    channelInstance.join();
    summingInstance.join();
    EXPECT_EQ(channelHeard, 0);
    EXPECT_EQ(sumWrong, 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(snap(mixer, 0).outPeak, 0.0f);
}

// Channels whose plug-ins differ in latency meet in the sum: the channel with
// the 512-sample plug-in and the one without latency, carrying the same
// signal, sum to exactly twice the signal 512 samples late, and the summing
// instance is told 512. Bypassing the latent plug-in keeps its delay.
TEST(MixerPlugins, ChannelsAreDelayedToTheSlowestInTheSum) {
    LoaderScope loader;
    zel::Mixer mixer;
    mixer.prepareMixer(48000.0, kFrames);
    std::string error;
    ASSERT_TRUE(mixer.loadChannelPlugin(0, "fake:late", "", "", nullptr, error)) << error;
    ASSERT_TRUE(mixer.loadChannelPlugin(1, "fake:empty", "", "", nullptr, error)) << error;
    EXPECT_EQ(mixer.sumFigures(), (zel::PathFigures{512, 512}));
    EXPECT_EQ(mixer.stripFigures(0), (zel::PathFigures{512, 512}));
    EXPECT_EQ(mixer.stripFigures(1), (zel::PathFigures{0, 0}));

    auto x = [](long long t) { return t < 0 ? 0.0f : static_cast<float>(std::sin(0.01 * static_cast<double>(t))); };
    long long time = 0;
    auto play = [&](int blocks, const char* what) {
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> in(kFrames), outL(kFrames), outR(kFrames);
            for (int i = 0; i < kFrames; ++i) in[static_cast<std::size_t>(i)] = x(time + i);
            const float* inputs[2] = {in.data(), in.data()};
            ASSERT_TRUE(mixer.processMixerSum(inputs, inputs, 2, outL.data(), outR.data(), kFrames));
            for (int i = 0; i < kFrames; ++i) {
                ASSERT_EQ(outL[static_cast<std::size_t>(i)], 2.0f * x(time + i - 512)) << what << " at " << time + i;
                ASSERT_EQ(outR[static_cast<std::size_t>(i)], 2.0f * x(time + i - 512)) << what << " at " << time + i;
            }
            time += kFrames;
        }
    };
    play(20, "playing");
    mixer.setChannelFlag(0, zel::ChannelFlag::Bypass, true);
    EXPECT_EQ(mixer.sumFigures().latency, 512u);
    play(20, "bypassed");
}

#endif
