// A real plug-in in a mixer channel: the gain fixture, loaded through the
// hosting layer, processes its own channel and no other.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mixer/mixer.h"
#include "vst3host/hosted_instance.h"

namespace {

constexpr int kBlock = 256;

std::string gainBundle() {
    const char* folder = std::getenv("ZEL_FIXTURE_DIR");
    return std::string(folder != nullptr ? folder : ".") + "/ZELFixtureGain.vst3";
}

vst3host::HostedInstance* lastLoaded = nullptr;

// Loads on the calling thread through the hosting layer's staged load.
vst3host::HostedInstance* loadHere(const std::string& path, const vst3host::ClassId& id, double rate,
                                   std::int32_t block, std::string& error) {
    auto* instance = new vst3host::HostedInstance();
    if (!vst3host::loadInstance(*instance, path, id, rate, block, error)) {
        delete instance;
        return nullptr;
    }
    lastLoaded = instance;
    return instance;
}

float sumOfBuses(zel::Mixer& mixer, float busValue) {
    std::vector<std::vector<float>> buses(8, std::vector<float>(kBlock, busValue));
    const float* in[8];
    for (int k = 0; k < 8; ++k) in[k] = buses[static_cast<size_t>(k)].data();
    std::vector<float> outL(kBlock), outR(kBlock);
    EXPECT_TRUE(mixer.processMixerSum(in, nullptr, 8, outL.data(), outR.data(), kBlock));
    return outL[kBlock - 1];
}

}  // namespace

TEST(FixtureChannel, GainPluginProcessesItsChannelOnly) {
    zel::setChannelLoader(&loadHere);
    {
        zel::Mixer mixer;
        mixer.prepareMixer(48000.0, kBlock);
        std::string error;
        ASSERT_TRUE(mixer.loadChannelPlugin(5, gainBundle(), "", "", nullptr, error)) << error;
        zel::ChannelSnapshot s;
        ASSERT_TRUE(mixer.channelSnapshot(5, s));
        EXPECT_TRUE(s.hasInstance);
        EXPECT_EQ(s.name, "ZELFixtureGain");  // the class's name: no name was given
        EXPECT_GE(s.paramCount, 1);
        ASSERT_NE(lastLoaded, nullptr);

        EXPECT_NEAR(sumOfBuses(mixer, 0.125f), 8 * 0.125f, 1e-6);  // unity by default
        // Gain parameter 0 at 0.25 is a factor of 0.5 on channel 5 alone.
        ASSERT_TRUE(vst3host::setParameter(*lastLoaded, 0, 0.25));
        EXPECT_NEAR(sumOfBuses(mixer, 0.125f), 7 * 0.125f + 0.0625f, 1e-6);
        mixer.setChannelFlag(5, zel::ChannelFlag::Bypass, true);
        EXPECT_NEAR(sumOfBuses(mixer, 0.125f), 8 * 0.125f, 1e-6);
        mixer.setChannelFlag(5, zel::ChannelFlag::Bypass, false);
        ASSERT_TRUE(mixer.channelSnapshot(5, s));
        EXPECT_EQ(s.failures, 0);

        // The same channel strip applied by a channel instance.
        std::vector<float> in(kBlock, 0.5f), out(kBlock);
        ASSERT_TRUE(mixer.processChannelStrip(5, in.data(), nullptr, out.data(), nullptr, kBlock));
        EXPECT_NEAR(out[0], 0.25f, 1e-6);
        ASSERT_TRUE(mixer.processChannelStrip(4, in.data(), nullptr, out.data(), nullptr, kBlock));
        EXPECT_NEAR(out[0], 0.5f, 1e-6);
        lastLoaded = nullptr;
    }
    zel::setChannelLoader(nullptr);
}

// The default loader, seen through a loader that hands the load on to it and
// keeps what it returned.
vst3host::HostedInstance* loadedByDefault = nullptr;
vst3host::HostedInstance* loadThroughDefault(const std::string& path, const vst3host::ClassId& id, double rate,
                                             std::int32_t block, std::string& error) {
    zel::setChannelLoader(nullptr);
    loadedByDefault = zel::loadChannelInstance(path, id, rate, block, error);
    zel::setChannelLoader(&loadThroughDefault);
    return loadedByDefault;
}

// The default loader puts the plug-in on an instance thread of its own: the
// staged load ran there, not on the thread that asked for it.
TEST(FixtureChannel, DefaultLoaderUsesAnInstanceThread) {
    zel::setChannelLoader(&loadThroughDefault);
    {
        zel::Mixer mixer;
        std::string error;
        ASSERT_TRUE(mixer.loadChannelPlugin(0, gainBundle(), "Gain", "ZEL", nullptr, error)) << error;
        ASSERT_NE(loadedByDefault, nullptr);
        EXPECT_NE(loadedByDefault->thread, nullptr);
        EXPECT_EQ(vst3host::threadInstance(loadedByDefault->thread), loadedByDefault);
        EXPECT_NE(loadedByDefault->ownerThreadId, 0u);
        EXPECT_NE(loadedByDefault->ownerThreadId, static_cast<std::uint32_t>(GetCurrentThreadId()));
        EXPECT_FALSE(vst3host::isInstanceThread());
        EXPECT_NEAR(sumOfBuses(mixer, 0.25f), 8 * 0.25f, 1e-6);
        loadedByDefault = nullptr;
    }
    zel::setChannelLoader(nullptr);
}
