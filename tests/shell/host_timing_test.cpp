// What the processor tells its host about timing, with real fixture plug-ins
// in its graph and its mixer channel: the latency and tail it reports, and
// the controller asking the host to restart (once per new figure) when a
// hosted plug-in's latency changes while playing or a strip is bypassed.
#include <gtest/gtest.h>

#include <vector>

#include "fixtures/base/ref_object.h"
#include "mixer/instance_context.h"
#include "shell/analyzer_controller.h"
#include "shell/analyzer_processor.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "vst3/vst3.h"
#include "vst3host/component_handlers.h"

namespace {

constexpr int kFrames = 480;

// The host's handler: records the restart requests.
class RecordingHandler final : public fixture::RefObject<vst3::IComponentHandler> {
public:
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override {
        if (obj == nullptr) return vst3::kInvalidArgument;
        *obj = nullptr;
        if (!vst3::sameId(iid, vst3::IComponentHandler::iid) && !vst3::sameId(iid, vst3::FUnknown::iid))
            return vst3::kNoInterface;
        addRef();
        *obj = static_cast<vst3::IComponentHandler*>(this);
        return vst3::kResultOk;
    }
    vst3::tresult VST3_API beginEdit(vst3::ParamID) override { return vst3::kResultOk; }
    vst3::tresult VST3_API performEdit(vst3::ParamID, vst3::ParamValue) override { return vst3::kResultOk; }
    vst3::tresult VST3_API endEdit(vst3::ParamID) override { return vst3::kResultOk; }
    vst3::tresult VST3_API restartComponent(vst3::int32 flags) override {
        restarts.push_back(flags);
        return vst3::kResultOk;
    }
    std::vector<vst3::int32> restarts;
};

void runBlocks(zel::AnalyzerProcessor& processor, int count) {
    std::vector<float> left(kFrames, 0.25f), right(kFrames, -0.25f);
    float* channels[2] = {left.data(), right.data()};
    vst3::AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    for (int i = 0; i < count; ++i) {
        vst3::ProcessData data{};
        data.symbolicSampleSize = vst3::kSample32;
        data.numSamples = kFrames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &bus;
        data.outputs = &bus;
        processor.process(&data);
    }
}

TEST(HostTiming, LatencyAndTailFollowTheGraphAndTheChannelAndTheHostIsAskedToRestart) {
    testhost::installFixtures();
    auto* processor = new zel::AnalyzerProcessor();
    processor->initialize(nullptr);
    vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, kFrames, 48000.0};
    processor->setupProcessing(&setup);
    processor->setActive(1);
    processor->setProcessing(1);
    zel::InstanceContext& context = *processor->context();
    ASSERT_EQ(context.mixerRole.load(), zel::kRoleSumming);
    EXPECT_EQ(processor->getLatencySamples(), 0u);
    EXPECT_EQ(processor->getTailSamples(), 0u);

    // Graph: latency shift (100 now) then echo (4800 of tail), in series.
    ASSERT_TRUE(context.graph.insertPlugin(-1, testhost::fixturePath("ZELFixtureLatencyShift"), "Shift", "ZEL",
                                           testhost::delayClass(0x22)));
    ASSERT_TRUE(context.graph.insertPlugin(-1, testhost::fixturePath("ZELFixtureEcho"), "Echo", "ZEL",
                                           testhost::delayClass(0x21)));
    context.graph.chainNodes();
    // Mixer channel 1 (summed by this instance): a 100-sample delay.
    std::string error;
    const vst3host::ClassId delay = testhost::delayClass(0x20);
    ASSERT_TRUE(context.mixer->loadChannelPlugin(1, testhost::fixturePath("ZELFixtureDelay"), "Delay", "ZEL", &delay, error))
        << error;
    EXPECT_EQ(processor->getLatencySamples(), 200u);
    EXPECT_EQ(processor->getTailSamples(), 200u + 4800u);

    auto* controller = new zel::AnalyzerController();
    auto* handler = new RecordingHandler();
    controller->setComponentHandler(handler);
    controller->onIdle();
    EXPECT_TRUE(handler->restarts.empty());  // what the host read still holds

    // After 20 blocks the shift asks (from its process call) for 300 samples.
    runBlocks(*processor, 20);
    controller->onIdle();
    ASSERT_EQ(handler->restarts, std::vector<vst3::int32>{vst3::kLatencyChanged});
    controller->onIdle();
    EXPECT_EQ(handler->restarts.size(), 1u);  // asked once until the host reads
    EXPECT_EQ(processor->getLatencySamples(), 400u);
    EXPECT_EQ(processor->getTailSamples(), 400u + 4800u);
    zel::NodeSummary shift;
    context.graph.refreshSnapshotNow();
    ASSERT_TRUE(context.graph.getNodeSummary(0, shift));
    EXPECT_EQ(shift.latency, 300);

    // A channel plug-in's request is served on its own instance thread.
    auto request = [](vst3host::HostedInstance& in) { in.handler->restartComponent(vst3::kLatencyChanged); };
    ASSERT_TRUE(context.mixer->withChannelInstance(1, request));
    controller->onIdle();
    std::int32_t left = -1;
    context.mixer->withChannelInstance(1, [&](vst3host::HostedInstance& in) { left = in.restartRequests.load(); });
    EXPECT_EQ(left, 0);
    EXPECT_EQ(handler->restarts.size(), 1u);  // its latency stayed 100

    // A bypassed strip adds nothing; the host is asked again.
    context.mixer->setChannelFlag(1, zel::ChannelFlag::Bypass, true);
    context.mixer->refreshSnapshotNow();
    controller->onIdle();
    EXPECT_EQ(handler->restarts.size(), 2u);
    EXPECT_EQ(processor->getLatencySamples(), 300u);

    controller->setComponentHandler(nullptr);
    handler->release();
    controller->release();
    processor->setProcessing(0);
    processor->setActive(0);
    processor->terminate();
    processor->release();
}

}  // namespace
