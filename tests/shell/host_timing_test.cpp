// What the processor tells its host about timing, with real fixture plug-ins
// in its graph and its mixer channel: the latency and tail it reports, and
// the controller asking the host to restart (once per new figure) when a
// hosted plug-in's latency changes while playing, and not when a strip is bypassed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "base/audio_thread.h"
#include "fixtures/base/ref_object.h"
#include "graph/builtin_param.h"
#include "mixer/instance_context.h"
#include "shell/analyzer_controller.h"
#include "shell/analyzer_processor.h"
#include "shell/host_figures.h"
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

// One block in place over the two buffers, as one stereo bus in and out.
void processInPlace(zel::AnalyzerProcessor& processor, std::vector<float>& left, std::vector<float>& right) {
    float* channels[2] = {left.data(), right.data()};
    vst3::AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    vst3::ProcessData data{};
    data.symbolicSampleSize = vst3::kSample32;
    data.numSamples = kFrames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &bus;
    data.outputs = &bus;
    processor.process(&data);
}

void runBlocks(zel::AnalyzerProcessor& processor, int count) {
    std::vector<float> left(kFrames, 0.25f), right(kFrames, -0.25f);
    for (int i = 0; i < count; ++i) processInPlace(processor, left, right);
}

zel::AnalyzerProcessor* startProcessor() {
    testhost::installFixtures();
    auto* processor = new zel::AnalyzerProcessor();
    processor->initialize(nullptr);
    vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, kFrames, 48000.0};
    processor->setupProcessing(&setup);
    processor->setActive(1);
    processor->setProcessing(1);
    return processor;
}

void stopProcessor(zel::AnalyzerProcessor* processor) {
    processor->setProcessing(0);
    processor->setActive(0);
    processor->terminate();
    processor->release();
}

TEST(HostTiming, LatencyAndTailFollowTheGraphAndTheChannelAndTheHostIsAskedToRestart) {
    zel::AnalyzerProcessor* processor = startProcessor();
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

    // A bypassed strip keeps its delay (it passes its input as late), so the
    // figures hold and the host is not asked again.
    context.mixer->setChannelFlag(1, zel::ChannelFlag::Bypass, true);
    context.mixer->refreshSnapshotNow();
    controller->onIdle();
    EXPECT_EQ(handler->restarts.size(), 1u);
    EXPECT_EQ(processor->getLatencySamples(), 400u);

    controller->setComponentHandler(nullptr);
    handler->release();
    controller->release();
    stopProcessor(processor);
}

TEST(HostTiming, TheMixerShowsAChannelPluginsLatencyAfterItsRestart) {
    zel::AnalyzerProcessor* processor = startProcessor();
    zel::InstanceContext& context = *processor->context();
    context.mixer->resetMixer();
    std::string error;
    const vst3host::ClassId shift = testhost::delayClass(0x22);
    ASSERT_TRUE(context.mixer->loadChannelPlugin(0, testhost::fixturePath("ZELFixtureLatencyShift"), "Shift", "ZEL",
                                                 &shift, error))
        << error;
    zel::ChannelSnapshot channel;
    ASSERT_TRUE(context.mixer->channelSnapshot(0, channel));
    EXPECT_EQ(channel.latency, 100);
    const std::uint64_t blocksBefore = channel.blocks;

    auto* controller = new zel::AnalyzerController();
    auto* handler = new RecordingHandler();
    controller->setComponentHandler(handler);
    runBlocks(*processor, 20);  // channel 0 is fed by input bus 0
    controller->onIdle();
    EXPECT_EQ(handler->restarts, std::vector<vst3::int32>{vst3::kLatencyChanged});
    EXPECT_EQ(processor->getLatencySamples(), 300u);
    ASSERT_TRUE(context.mixer->channelSnapshot(0, channel));
    EXPECT_EQ(channel.latency, 300);
    EXPECT_FALSE(channel.failed);
    EXPECT_EQ(channel.blocks, blocksBefore + 20);

    controller->setComponentHandler(nullptr);
    handler->release();
    controller->release();
    context.mixer->resetMixer();
    stopProcessor(processor);
}

}  // namespace

// While hosted plug-ins reload (the pass-through fixture's initialize takes
// 2 s, once in the graph and once in a mixer strip), everything else keeps
// processing every block: the gain node after the graph's plug-in and the
// strip's gain apply to each one, and no block is skipped.
TEST(HostTiming, ReloadingPluginsLeaveTheRestOfTheGraphAndTheStripProcessing) {
    zel::AnalyzerProcessor* processor = startProcessor();
    zel::InstanceContext& context = *processor->context();
    ASSERT_EQ(context.mixerRole.load(), zel::kRoleSumming);
    const vst3::Uid uid = vst3::makeUid(0x5A454C46, 0x45440001, 0x8A11C0DE, 0x30);  // fixtures/editor
    vst3host::ClassId pass{};
    for (int i = 0; i < 16; ++i) pass[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(uid.bytes[i]);
    const std::string path = testhost::fixturePath("ZELFixtureEditor");
    ASSERT_TRUE(context.graph.insertPlugin(-1, path, "Pass", "ZEL", pass));
    ASSERT_TRUE(context.graph.insertBuiltin(-1, zel::kGainNode));
    context.graph.chainNodes();
    ASSERT_TRUE(context.graph.setParamByText(1, 0, "-6"));
    std::string error;
    ASSERT_TRUE(context.mixer->loadChannelPlugin(0, path, "Pass", "ZEL", &pass, error)) << error;
    context.mixer->setChannelGain(0, -12.0);
    auto setInitializeDelay =
        reinterpret_cast<void (*)(int)>(testhost::fixtureExport("ZELFixtureEditor", "ZELFixture_SetInitializeDelay"));
    ASSERT_NE(setInitializeDelay, nullptr);
    setInitializeDelay(2000);
    context.graph.shareInstance(0)->handler->restartComponent(vst3::kReloadComponent);
    ASSERT_TRUE(context.mixer->withChannelInstance(
        0, [](vst3host::HostedInstance& in) { in.handler->restartComponent(vst3::kReloadComponent); }));

    const double gain = std::pow(10.0, -6.0 / 20.0) * std::pow(10.0, -12.0 / 20.0);
    const std::uint64_t skippedBefore = zel::skippedBlockCount();
    std::atomic<bool> serviced{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread service([&] {
        zel::serviceHostedRestarts(context);  // what the controller's idle timer runs
        serviced = true;
    });
    int blocks = 0, wrong = 0;
    while (!serviced) {
        std::vector<float> left(kFrames, 0.25f), right(kFrames, -0.25f);
        processInPlace(*processor, left, right);
        ++blocks;
        if (std::fabs(left[kFrames / 2] - 0.25 * gain) > 1e-5 || std::fabs(right[kFrames - 1] + 0.25 * gain) > 1e-5) ++wrong;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    service.join();
    setInitializeDelay(0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(4000));  // both plug-ins were really loaded again
    EXPECT_GE(blocks, 100);
    EXPECT_EQ(wrong, 0) << "of " << blocks << " blocks";
    EXPECT_EQ(zel::skippedBlockCount(), skippedBefore);
    zel::NodeSummary node;
    ASSERT_TRUE(context.graph.getNodeSummary(0, node));
    EXPECT_FALSE(node.failed);
    stopProcessor(processor);
}
