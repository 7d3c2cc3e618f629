// The processor's mixer step: an instance alone sums its eight input buses
// through the channel strips; instances sharing a session each apply their
// own channel's strip to their main input.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "mixer/instance_context.h"
#include "mixer/session.h"
#include "shell/analyzer_processor.h"

namespace {

// The same count is the maximum block size given to setupProcessing and the numSamples of every
// run, so no run exceeds what the processor was prepared for.
constexpr int kFrames = 128;

// Owns eight stereo input buses and one stereo output. The bus and output structs point into this
// object's own arrays and vectors, so a copy of a Block would still point at the original's
// samples.
struct Block {
    std::array<std::vector<float>, 16> in;  // bus k: in[2k], in[2k + 1]
    // Each bus's channelBuffers32 points at a consecutive pair in this array: bus k uses entries
    // 2k and 2k + 1.
    std::array<float*, 16> pointers{};
    std::array<vst3::AudioBusBuffers, 8> buses{};
    std::vector<float> outL = std::vector<float>(kFrames), outR = std::vector<float>(kFrames);
    std::array<float*, 2> outPointers{};
    vst3::AudioBusBuffers outBus{};

    // All eight buses are always filled with constants, whatever busCount is: bus k carries
    // 0.1·(k+1) on the left and -0.05·(k+1) on the right, so bus 0 is 0.1/-0.05 and bus 7 is
    // 0.8/-0.4. busCount only limits how many buses run() reports.
    explicit Block(int busCount) {
        for (int k = 0; k < 8; ++k) {
            in[2 * k].assign(kFrames, 0.1f * static_cast<float>(k + 1));
            in[2 * k + 1].assign(kFrames, -0.05f * static_cast<float>(k + 1));
            pointers[2 * k] = in[2 * k].data();
            pointers[2 * k + 1] = in[2 * k + 1].data();
            buses[k].numChannels = 2;
            buses[k].channelBuffers32 = &pointers[2 * k];
        }
        outPointers = {outL.data(), outR.data()};
        outBus.numChannels = 2;
        outBus.channelBuffers32 = outPointers.data();
        count = busCount;
    }
    // Processes exactly one block of kFrames samples. It offers the first count buses as inputs
    // and writes into outL/outR.
    void run(zel::AnalyzerProcessor& processor) {
        vst3::ProcessData data{};
        data.symbolicSampleSize = vst3::kSample32;
        data.numSamples = kFrames;
        // With count 1 the processor sees only bus 0, which is how the tests feed a single main
        // input.
        data.numInputs = count;
        data.numOutputs = 1;
        data.inputs = buses.data();
        data.outputs = &outBus;
        processor.process(&data);
    }
    int count;
};

// Brings a processor through initialize, setupProcessing (realtime, 32-bit, kFrames, 48 kHz),
// setActive and setProcessing in that order. stop() undoes these steps in reverse.
zel::AnalyzerProcessor* startProcessor() {
    auto* processor = new zel::AnalyzerProcessor();
    processor->initialize(nullptr);
    vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, kFrames, 48000.0};
    processor->setupProcessing(&setup);
    processor->setActive(1);
    processor->setProcessing(1);
    return processor;
}

// Ends with release(), so the pointer must not be used after this call.
void stop(zel::AnalyzerProcessor* processor) {
    processor->setProcessing(0);
    processor->setActive(0);
    processor->terminate();
    processor->release();
}

}  // namespace

TEST(ProcessorMixer, SummingInstanceMixesEightBuses) {
    zel::AnalyzerProcessor* processor = startProcessor();
    zel::InstanceContext* context = processor->context();
    ASSERT_NE(context, nullptr);
    // Being the only member of its session is what gives this instance the summing role.
    ASSERT_EQ(context->mixerRole.load(), zel::kRoleSumming);
    zel::Mixer& mixer = *context->mixer;
    mixer.setChannelGain(0, 0.0);
    mixer.setChannelPan(1, -100.0);
    mixer.setChannelFlag(2, zel::ChannelFlag::Mute, true);
    mixer.setChannelGain(7, -6.0);

    Block block(8);
    block.run(*processor);
    // g = 10^(-6/20) ≈ 0.501, the linear factor for -6 dB on channel 7.
    const double g = std::pow(10.0, -6.0 / 20.0);
    double left = 0, right = 0;
    // Expected sums: muted channel 2 is skipped, channel 7 is scaled by g, and the hard-left pan
    // of channel 1 removes only its right side. Left = 0.1·(1+2+4+5+6+7) + 0.8·g ≈ 2.901; right =
    // -0.05·(1+4+5+6+7) - 0.4·g ≈ -1.351.
    for (int k = 0; k < 8; ++k) {
        if (k == 2) continue;
        const double gain = k == 7 ? g : 1.0;
        left += 0.1 * (k + 1) * gain;
        right += -0.05 * (k + 1) * gain * (k == 1 ? 0.0 : 1.0);
    }
    // The inputs are constant, so any frame gives the same value; frame 5 is just a point inside
    // the block.
    EXPECT_NEAR(block.outL[5], left, 1e-5);
    EXPECT_NEAR(block.outR[5], right, 1e-5);

    // With every channel at its defaults and one bus fed, the input passes as it is.
    mixer.resetMixer();
    Block single(1);
    single.run(*processor);
    EXPECT_FLOAT_EQ(single.outL[0], 0.1f);
    EXPECT_FLOAT_EQ(single.outR[0], -0.05f);
    stop(processor);
}

TEST(ProcessorMixer, ChannelInstancesApplyTheirOwnStrip) {
    zel::AnalyzerProcessor* first = startProcessor();
    zel::AnalyzerProcessor* second = startProcessor();
    // The arrival of the second instance turns the first one into a channel instance, and the
    // second one takes channel 1.
    ASSERT_EQ(first->context()->mixerRole.load(), zel::kRoleChannel);
    ASSERT_EQ(second->context()->channel.load(), 1);
    // Both instances share one mixer, so the gain set here for channel 1 applies in the second
    // instance.
    zel::Mixer& mixer = *first->context()->mixer;
    mixer.setChannelGain(1, 6.0);
    mixer.setChannelPan(0, 50.0);

    Block a(1), b(1);
    a.run(*first);
    b.run(*second);
    // Channel 0's strip keeps the right side at -0.05 while the left side drops from 0.1 to 0.05.
    EXPECT_NEAR(a.outL[0], 0.05, 1e-6);  // pan +50 halves the left
    EXPECT_NEAR(a.outR[0], -0.05, 1e-6);
    // g = 10^(6/20) ≈ 1.995, so channel 1's left output is expected to be about 0.1995.
    const double g = std::pow(10.0, 6.0 / 20.0);
    EXPECT_NEAR(b.outL[0], 0.1 * g, 1e-5);
    EXPECT_NEAR(b.outR[0], -0.05 * g, 1e-5);
    stop(second);
    stop(first);
}
