// What hosts and validators do to a module: odd set-ups, repeated activation,
// many instances released in any order, state calls with and without streams,
// and the controller's defaults.
#include "shell/class_ids.h"
#include "tests/shell/test_host.h"

#include <memory>
#include <random>

#ifndef _WIN32
#include "mixer/instance_context.h"
#endif

namespace shelltest {
namespace {

using namespace vst3;

using HostBehaviourTest = ModuleTest;

TEST_F(HostBehaviourTest, UnusualRatesAndBlockSizes) {
    ProcessorHandle p(factory_, zel::kProcessorClassId);
    ASSERT_NE(p.processor, nullptr);
    struct Setup {
        double rate;
        int maxBlock;
    };
    const Setup setups[] = {{22050, 32}, {44100, 1}, {96000, 8192}, {192000, 4096}, {48000, 0},
                            {0, 512},    {-1, -5},   {44100, 3}};
    for (const Setup& s : setups) {
        SCOPED_TRACE(std::to_string(s.rate) + " Hz, " + std::to_string(s.maxBlock));
        ProcessSetup setup{kRealtime, kSample32, s.maxBlock, s.rate};
        ASSERT_EQ(p.processor->setupProcessing(&setup), kResultOk);
        ASSERT_EQ(p.component->setActive(1), kResultOk);
        ASSERT_EQ(p.processor->setProcessing(1), kResultOk);
        for (int frames : {1, 3, std::max(1, s.maxBlock)}) {
            Block block(frames, {2}, 2);
            ASSERT_EQ(p.processor->process(&block.data), kResultOk);
            EXPECT_EQ(block.outputChannels[1], block.inputChannels[0][1]);
        }
        p.stop();
    }
    ProcessSetup offline{kOffline, kSample32, 1024, 44100};
    EXPECT_EQ(p.processor->setupProcessing(&offline), kResultOk);
    EXPECT_EQ(p.processor->setupProcessing(nullptr), kInvalidArgument);
}

TEST_F(HostBehaviourTest, RepeatedActivationCycles) {
    ProcessorHandle p(factory_, zel::kProcessorClassId);
    ASSERT_NE(p.processor, nullptr);
    for (int cycle = 0; cycle < 50; ++cycle) {
        if (cycle % 5 == 0) {
            ProcessSetup setup{kRealtime, kSample32, 256 + cycle, 44100.0 + cycle};
            ASSERT_EQ(p.processor->setupProcessing(&setup), kResultOk);
        }
        ASSERT_EQ(p.component->setActive(1), kResultOk);
        ASSERT_EQ(p.component->setActive(1), kResultOk);  // twice, as some hosts do
        ASSERT_EQ(p.processor->setProcessing(1), kResultOk);
        Block block(256, {2}, 2);
        ASSERT_EQ(p.processor->process(&block.data), kResultOk);
        EXPECT_EQ(block.outputChannels[0], block.inputChannels[0][0]);
        ASSERT_EQ(p.processor->setProcessing(0), kResultOk);
        ASSERT_EQ(p.component->setActive(0), kResultOk);
        ASSERT_EQ(p.component->setActive(0), kResultOk);
    }
    // Processing without activation, as a careless host might.
    Block block(64, {2}, 2);
    EXPECT_EQ(p.processor->process(&block.data), kResultOk);
    EXPECT_EQ(block.outputChannels[0], block.inputChannels[0][0]);
}

TEST_F(HostBehaviourTest, ManyInstancesReleasedInAnyOrder) {
#ifndef _WIN32
    const auto contextsBefore = zel::snapshotContexts().size();
#endif
    std::mt19937 random(1234);
    for (int round = 0; round < 4; ++round) {
        std::vector<FUnknown*> objects;
        for (int i = 0; i < 6; ++i) {
            void* obj = nullptr;
            ASSERT_EQ(factory_->createInstance(zel::kProcessorClassId, IComponent::iid, &obj), kResultOk);
            auto* component = static_cast<IComponent*>(obj);
            EXPECT_EQ(component->initialize(nullptr), kResultOk);
            objects.push_back(component);
            // An extra view, released separately.
            ASSERT_EQ(component->queryInterface(IAudioProcessor::iid, &obj), kResultOk);
            objects.push_back(static_cast<FUnknown*>(obj));
            ASSERT_EQ(factory_->createInstance(zel::kControllerClassId, IEditController::iid, &obj), kResultOk);
            auto* controller = static_cast<IEditController*>(obj);
            EXPECT_EQ(controller->initialize(nullptr), kResultOk);
            objects.push_back(controller);
        }
#ifndef _WIN32
        EXPECT_EQ(zel::snapshotContexts().size(), contextsBefore + 6);
        // Every context of a live processor refers back to it.
        for (zel::InstanceContext* context : zel::snapshotContexts()) EXPECT_NE(context->processor, nullptr);
#endif
        std::shuffle(objects.begin(), objects.end(), random);
        for (FUnknown* object : objects) object->release();
#ifndef _WIN32
        EXPECT_EQ(zel::snapshotContexts().size(), contextsBefore);
#endif
    }
}

TEST_F(HostBehaviourTest, PeerIdsOfInstancesDiffer) {
#ifndef _WIN32
    ProcessorHandle a(factory_, zel::kProcessorClassId);
    ProcessorHandle b(factory_, zel::kProcessorClassId);
    const auto contexts = zel::snapshotContexts();
    ASSERT_GE(contexts.size(), 2u);
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        EXPECT_NE(contexts[i]->peerId, 0u);
        EXPECT_EQ(zel::findContextById(contexts[i]->peerId), contexts[i]);
        for (std::size_t j = i + 1; j < contexts.size(); ++j) EXPECT_NE(contexts[i]->peerId, contexts[j]->peerId);
    }
#else
    GTEST_SKIP() << "the registry lives inside the module";
#endif
}

TEST_F(HostBehaviourTest, StateCallsWithAndWithoutStreams) {
    ProcessorHandle p(factory_, zel::kProcessorClassId);
    ASSERT_NE(p.component, nullptr);
    void* obj = nullptr;
    ASSERT_EQ(factory_->createInstance(zel::kControllerClassId, IEditController::iid, &obj), kResultOk);
    auto* controller = static_cast<IEditController*>(obj);
    const std::size_t start = wireLog().size();

    // A null stream is a host's size query: answered without touching anything.
    EXPECT_EQ(p.component->getState(nullptr), kResultOk);
    EXPECT_EQ(p.component->setState(nullptr), kResultOk);
    EXPECT_EQ(controller->getState(nullptr), kResultOk);
    EXPECT_EQ(controller->setState(nullptr), kResultOk);
    EXPECT_EQ(controller->setComponentState(nullptr), kResultOk);
    EXPECT_TRUE(waitForLogText("state: getState(null stream) -> ok (size query)", start));
    EXPECT_TRUE(waitForLogText("state: setState(null stream) -> ok", start));
    EXPECT_TRUE(waitForLogText("state: ctrl getState(null stream) -> ok", start));

    // The usual round trip: processor state to the controller, then back.
    MemoryStream stream;
    EXPECT_EQ(p.component->getState(&stream), kResultOk);
    stream.position = 0;
    EXPECT_EQ(controller->setComponentState(&stream), kResultOk);
    stream.position = 0;
    EXPECT_EQ(p.component->setState(&stream), kResultOk);
    MemoryStream controllerState;
    EXPECT_EQ(controller->getState(&controllerState), kResultOk);
    EXPECT_EQ(controller->setState(&controllerState), kResultOk);
    controller->release();
}

TEST_F(HostBehaviourTest, ControllerDefaults) {
    void* obj = nullptr;
    ASSERT_EQ(factory_->createInstance(zel::kControllerClassId, IEditController::iid, &obj), kResultOk);
    auto* controller = static_cast<IEditController*>(obj);
    EXPECT_EQ(controller->initialize(nullptr), kResultOk);
    EXPECT_EQ(controller->setComponentHandler(nullptr), kResultOk);
    EXPECT_EQ(controller->getParameterCount(), 0);
    ParameterInfo info{};
    EXPECT_EQ(controller->getParameterInfo(0, &info), kInvalidArgument);
    EXPECT_EQ(controller->getParameterInfo(0, nullptr), kInvalidArgument);
    String128 text;
    text[0] = u'x';
    EXPECT_EQ(controller->getParamStringByValue(0, 0.5, text), kResultFalse);
    EXPECT_EQ(text[0], u'\0');
    EXPECT_EQ(controller->getParamStringByValue(0, 0.5, nullptr), kResultFalse);
    ParamValue value = 0.7;
    EXPECT_EQ(controller->getParamValueByString(0, text, &value), kResultFalse);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(controller->getParamValueByString(0, nullptr, nullptr), kResultFalse);
    EXPECT_EQ(controller->normalizedParamToPlain(3, 0.25), 0.25);
    EXPECT_EQ(controller->plainParamToNormalized(3, 0.75), 0.75);
    EXPECT_EQ(controller->getParamNormalized(3), 0.0);
    EXPECT_EQ(controller->setParamNormalized(3, 0.5), kResultFalse);

    for (const Uid* iid : {&FUnknown::iid, &IPluginBase::iid}) {
        void* self = nullptr;
        ASSERT_EQ(controller->queryInterface(*iid, &self), kResultOk);
        EXPECT_EQ(self, static_cast<void*>(controller));
        static_cast<FUnknown*>(self)->release();
    }
    for (const Uid* iid : {&IComponent::iid, &IAudioProcessor::iid}) {
        void* other = controller;
        EXPECT_EQ(controller->queryInterface(*iid, &other), kNoInterface);
        EXPECT_EQ(other, nullptr);
    }
    EXPECT_EQ(controller->queryInterface(IEditController::iid, nullptr), kInvalidArgument);
    EXPECT_EQ(controller->addRef(), 2u);
    EXPECT_EQ(controller->release(), 1u);
    EXPECT_EQ(controller->terminate(), kResultOk);
    EXPECT_EQ(controller->release(), 0u);
}

TEST_F(HostBehaviourTest, OddProcessCallsDoNotCrash) {
    ProcessorHandle p(factory_, zel::kProcessorClassId);
    ASSERT_NE(p.processor, nullptr);
    p.start(44100, 512);
    {
        Block block(512, {2}, 2);  // no output bus
        block.data.numOutputs = 0;
        block.data.outputs = nullptr;
        EXPECT_EQ(p.processor->process(&block.data), kResultOk);
    }
    {
        Block block(512, {2}, 2);  // output bus without channel pointers
        block.output.channelBuffers32 = nullptr;
        EXPECT_EQ(p.processor->process(&block.data), kResultOk);
    }
    {
        Block block(512, {2}, 2);  // inputs claimed but not given
        block.data.inputs = nullptr;
        EXPECT_EQ(p.processor->process(&block.data), kResultOk);
        EXPECT_TRUE(block.outputIsSilent());
    }
    {
        Block block(512, {2}, 2);  // a negative input count
        block.data.numInputs = -3;
        EXPECT_EQ(p.processor->process(&block.data), kResultOk);
        EXPECT_TRUE(block.outputIsSilent());
    }
    {
        Block block(2048, {2}, 2);  // longer than the announced maximum
        EXPECT_EQ(p.processor->process(&block.data), kResultOk);
        EXPECT_EQ(block.outputChannels[0], block.inputChannels[0][0]);
    }
    {
        Block block(64, {2}, 2);
        block.data.numSamples = -64;
        EXPECT_EQ(p.processor->process(&block.data), kResultOk);
    }
}

}  // namespace
}  // namespace shelltest
