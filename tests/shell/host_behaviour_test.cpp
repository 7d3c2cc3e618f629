// What hosts and validators do to a module: odd set-ups, repeated activation,
// many instances released in any order, state calls with and without streams,
// and the controller's defaults.
#include "base/json.h"
#include "shell/class_ids.h"
#include "tests/shell/test_host.h"

#include <limits>
#include <memory>
#include <random>
#include <set>

#ifndef _WIN32
#include "mixer/instance_context.h"
#endif

namespace shelltest {
namespace {

using namespace vst3;

using HostBehaviourTest = ModuleTest;

// The peer ids of the module's live contexts in registration order, read
// through its diagnostic export (in the Windows build the registry lives
// inside the module).
std::vector<std::string> liveContextIds(const ModuleUnderTest& module) {
    // Looks up the export by name and calls it as a function returning JSON text. A missing export
    // or a missing "contexts" array is recorded as a test failure and yields an empty list instead
    // of aborting the test.
    auto graphs = reinterpret_cast<const char* (*)()>(module.symbol("ZEL_DebugGraphs"));
    std::vector<std::string> ids;
    if (graphs == nullptr) {
        ADD_FAILURE() << "no ZEL_DebugGraphs export";
        return ids;
    }
    const zel::JsonValue root = zel::parseJson(graphs());
    const zel::JsonValue* contexts = zel::arrayMember(root, "contexts");
    if (contexts == nullptr) {
        ADD_FAILURE() << "no contexts in " << graphs();
        return ids;
    }
    // A context without an "id" member contributes an empty string, so the list length always
    // equals the number of contexts.
    for (const zel::JsonValue& context : contexts->items) ids.push_back(zel::stringMember(context, "id", ""));
    return ids;
}

// A state saved by the processor or the controller.
std::string savedState(FUnknown* object) {
    MemoryStream stream;
    void* obj = nullptr;
    // Tries the processor's interface first and the controller's second. The reference
    // queryInterface adds is released right after getState.
    if (object->queryInterface(IComponent::iid, &obj) == kResultOk) {
        auto* component = static_cast<IComponent*>(obj);
        EXPECT_EQ(component->getState(&stream), kResultOk);
        component->release();
    } else if (object->queryInterface(IEditController::iid, &obj) == kResultOk) {
        auto* controller = static_cast<IEditController*>(obj);
        EXPECT_EQ(controller->getState(&stream), kResultOk);
        controller->release();
    } else {
        ADD_FAILURE() << "neither a component nor a controller";
    }
    return stream.bytes;
}

// A member of a saved state as JSON text ("" when missing), and its id.
std::string blobMember(const std::string& blob, const char* key) {
    const zel::JsonValue parsed = zel::parseJson(blob);
    const zel::JsonValue* member = parsed.find(key);
    // The member is serialised again with writeJson. Two states then compare equal when that
    // member renders to the same text, regardless of the rest of the blob.
    return member != nullptr ? zel::writeJson(*member) : std::string();
}
// Reads only the top-level "id" and yields an empty string when the state has none.
std::string blobId(const std::string& blob) { return zel::stringMember(zel::parseJson(blob), "id", ""); }

TEST_F(HostBehaviourTest, UnusualRatesAndBlockSizes) {
    ProcessorHandle p(factory_, zel::kProcessorClassId);
    ASSERT_NE(p.processor, nullptr);
    struct Setup {
        double rate;
        int maxBlock;
    };
    // These set-ups include a zero rate, a zero block size and negative values for both. All of
    // them are expected to be accepted and to keep passing audio through.
    const Setup setups[] = {{22050, 32}, {44100, 1}, {96000, 8192}, {192000, 4096}, {48000, 0},
                            {0, 512},    {-1, -5},   {44100, 3}};
    for (const Setup& s : setups) {
        SCOPED_TRACE(std::to_string(s.rate) + " Hz, " + std::to_string(s.maxBlock));
        ProcessSetup setup{kRealtime, kSample32, s.maxBlock, s.rate};
        ASSERT_EQ(p.processor->setupProcessing(&setup), kResultOk);
        ASSERT_EQ(p.component->setActive(1), kResultOk);
        ASSERT_EQ(p.processor->setProcessing(1), kResultOk);
        // max(1, maxBlock) turns a block size of 0 or -5 into a 1-frame block. For example,
        // {96000, 8192} runs blocks of 1, 3 and 8192 frames.
        for (int frames : {1, 3, std::max(1, s.maxBlock)}) {
            Block block(frames, {2}, 2);
            ASSERT_EQ(p.processor->process(&block.data), kResultOk);
            EXPECT_EQ(block.outputChannels[1], block.inputChannels[0][1]);
        }
        // Stopping after each set-up means the next setupProcessing call always meets an inactive
        // processor.
        p.stop();
    }
    // Rates that are no audio rate and blocks no host uses are refused.
    const Setup refused[] = {{std::numeric_limits<double>::quiet_NaN(), 512},
                             {std::numeric_limits<double>::infinity(), 512},
                             {1.0e9, 512},
                             {48000, 1 << 30}};
    // NaN, infinity, 1e9 Hz and a block of 2^30 frames must each be refused with kInvalidArgument.
    for (const Setup& s : refused) {
        SCOPED_TRACE(std::to_string(s.rate) + " Hz, " + std::to_string(s.maxBlock));
        ProcessSetup setup{kRealtime, kSample32, s.maxBlock, s.rate};
        EXPECT_EQ(p.processor->setupProcessing(&setup), kInvalidArgument);
    }
    // Offline mode at an ordinary rate and block size is accepted, and a null set-up is refused.
    ProcessSetup offline{kOffline, kSample32, 1024, 44100};
    EXPECT_EQ(p.processor->setupProcessing(&offline), kResultOk);
    EXPECT_EQ(p.processor->setupProcessing(nullptr), kInvalidArgument);
}

TEST_F(HostBehaviourTest, RepeatedActivationCycles) {
    ProcessorHandle p(factory_, zel::kProcessorClassId);
    ASSERT_NE(p.processor, nullptr);
    // Runs 50 cycles and applies a new set-up on every fifth one, with values drifting by the
    // cycle number. Cycle 10, for instance, uses 266 frames at 44110 Hz.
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
        // Deactivating twice must also succeed, just like the doubled activation above.
        ASSERT_EQ(p.component->setActive(0), kResultOk);
    }
    // Processing without activation, as a careless host might.
    Block block(64, {2}, 2);
    // The last cycle left the processor inactive, yet process must still succeed and pass audio
    // through.
    EXPECT_EQ(p.processor->process(&block.data), kResultOk);
    EXPECT_EQ(block.outputChannels[0], block.inputChannels[0][0]);
}

TEST_F(HostBehaviourTest, ManyInstancesReleasedInAnyOrder) {
    const auto contextsBefore = liveContextIds(module_).size();
    // The fixed seed gives the same release order on every run, so a failing order can be
    // reproduced.
    std::mt19937 random(1234);
    for (int round = 0; round < 4; ++round) {
        std::vector<FUnknown*> objects;
        // Each round creates 18 references: six components, an IAudioProcessor view of each, and
        // six controllers.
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
        // Only the six processors add contexts to the registry; the controllers add none.
        EXPECT_EQ(liveContextIds(module_).size(), contextsBefore + 6);
#ifndef _WIN32
        // Every context of a live processor refers back to it.
        for (zel::InstanceContext* context : zel::snapshotContexts()) EXPECT_NE(context->processor, nullptr);
#endif
        std::shuffle(objects.begin(), objects.end(), random);
        // After all 18 releases, in shuffled order, the context count must be back at its starting
        // value. Components, their extra views and controllers can be released in any
        // interleaving.
        for (FUnknown* object : objects) object->release();
        EXPECT_EQ(liveContextIds(module_).size(), contextsBefore);
    }
}

TEST_F(HostBehaviourTest, PeerIdsOfInstancesDiffer) {
    ProcessorHandle a(factory_, zel::kProcessorClassId);
    ProcessorHandle b(factory_, zel::kProcessorClassId);
    ASSERT_NE(a.component, nullptr);
    ASSERT_NE(b.component, nullptr);
    const std::vector<std::string> ids = liveContextIds(module_);
    ASSERT_GE(ids.size(), 2u);
    // A set as large as the list means no two live contexts share an id. Each id must also be
    // neither empty nor "0".
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    for (const std::string& id : ids) EXPECT_TRUE(!id.empty() && id != "0") << id;
    // Each processor saves its own context's id.
    const std::string idA = blobId(savedState(a.component));
    const std::string idB = blobId(savedState(b.component));
    EXPECT_NE(idA, idB);
    // The id in each saved state must be one of the live contexts' ids.
    for (const std::string& id : {idA, idB}) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
}

TEST_F(HostBehaviourTest, StateCallsWithAndWithoutStreams) {
    // The second processor is registered first, so that a controller pairing
    // by creation order rather than by the state's id would pick it.
    ProcessorHandle other(factory_, zel::kProcessorClassId);
    ProcessorHandle p(factory_, zel::kProcessorClassId);
    ASSERT_NE(p.component, nullptr);
    ASSERT_NE(other.component, nullptr);
    void* obj = nullptr;
    ASSERT_EQ(factory_->createInstance(zel::kControllerClassId, IEditController::iid, &obj), kResultOk);
    auto* controller = static_cast<IEditController*>(obj);
    // The log size is noted here so that waitForLogText searches only text written after this
    // point.
    const std::size_t start = wireLog().size();

    // A null stream is a host's size query: answered without touching anything.
    EXPECT_EQ(p.component->getState(nullptr), kResultOk);
    EXPECT_EQ(p.component->setState(nullptr), kResultOk);
    EXPECT_EQ(controller->getState(nullptr), kResultOk);
    EXPECT_EQ(controller->setState(nullptr), kResultOk);
    // The null-stream setComponentState call is accepted too, though only three log lines are
    // checked below.
    EXPECT_EQ(controller->setComponentState(nullptr), kResultOk);
    EXPECT_TRUE(waitForLogText("state: getState(null stream) -> ok (size query)", start));
    EXPECT_TRUE(waitForLogText("state: setState(null stream) -> ok", start));
    EXPECT_TRUE(waitForLogText("state: ctrl getState(null stream) -> ok", start));

    // The processor's graph: gain then pan.
    const std::string id = blobId(savedState(p.component));
    const std::vector<std::string> ids = liveContextIds(module_);
    const auto at = std::find(ids.begin(), ids.end(), id);
    ASSERT_NE(at, ids.end()) << id;
    auto add = reinterpret_cast<int (*)(int, int)>(module_.symbol("ZEL_DebugStateAddBuiltin"));
    ASSERT_NE(add, nullptr);
    const int index = static_cast<int>(at - ids.begin());
    // The calls are expected to return 1 and then 2, and the saved rack below must then contain
    // two slots.
    ASSERT_EQ(add(index, 1), 1);
    ASSERT_EQ(add(index, 2), 2);

    // The usual round trip: processor state to the controller, then back.
    MemoryStream stream;
    EXPECT_EQ(p.component->getState(&stream), kResultOk);
    const std::string saved = stream.bytes;
    const zel::JsonValue rack = zel::parseJson(blobMember(saved, "rack"));
    const zel::JsonValue* slots = zel::arrayMember(rack, "slots");
    ASSERT_NE(slots, nullptr) << saved;
    EXPECT_EQ(slots->items.size(), 2u) << saved;
    // The position goes back to 0 before each reader, because a read leaves the stream at its end.
    stream.position = 0;
    EXPECT_EQ(controller->setComponentState(&stream), kResultOk);
    stream.position = 0;
    EXPECT_EQ(p.component->setState(&stream), kResultOk);
    MemoryStream controllerState;
    EXPECT_EQ(controller->getState(&controllerState), kResultOk);
    EXPECT_EQ(controllerState.bytes, saved);  // paired with the state's instance
    controllerState.position = 0;
    EXPECT_EQ(controller->setState(&controllerState), kResultOk);
    // After the controller's setState, saving the processor again still yields exactly the
    // original bytes.
    EXPECT_EQ(savedState(p.component), saved);

    // Another instance given the state rebuilds the same rack under its own id.
    stream.position = 0;
    EXPECT_EQ(other.component->setState(&stream), kResultOk);
    const std::string restored = savedState(other.component);
    // The restored state keeps the receiving instance's own id while its rack serialises
    // identically to the source's.
    EXPECT_NE(blobId(restored), blobId(saved));
    EXPECT_EQ(blobMember(restored, "rack"), blobMember(saved, "rack"));
    // The controller here was never initialised, and its single release balances createInstance.
    controller->release();
}

TEST_F(HostBehaviourTest, ControllerDefaults) {
    void* obj = nullptr;
    ASSERT_EQ(factory_->createInstance(zel::kControllerClassId, IEditController::iid, &obj), kResultOk);
    auto* controller = static_cast<IEditController*>(obj);
    EXPECT_EQ(controller->initialize(nullptr), kResultOk);
    EXPECT_EQ(controller->setComponentHandler(nullptr), kResultOk);
    // With no parameters, every index is refused, including index 0 and a null info pointer.
    EXPECT_EQ(controller->getParameterCount(), 0);
    ParameterInfo info{};
    EXPECT_EQ(controller->getParameterInfo(0, &info), kInvalidArgument);
    EXPECT_EQ(controller->getParameterInfo(0, nullptr), kInvalidArgument);
    String128 text;
    text[0] = u'x';
    EXPECT_EQ(controller->getParamStringByValue(0, 0.5, text), kResultFalse);
    // A failed conversion still clears the text buffer, whose first character was set to 'x'.
    EXPECT_EQ(text[0], u'\0');
    EXPECT_EQ(controller->getParamStringByValue(0, 0.5, nullptr), kResultFalse);
    ParamValue value = 0.7;
    EXPECT_EQ(controller->getParamValueByString(0, text, &value), kResultFalse);
    // A failed parse writes 0.0 over the caller's 0.7 instead of leaving it.
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(controller->getParamValueByString(0, nullptr, nullptr), kResultFalse);
    // For the unknown parameter id 3, the conversions hand the value back unchanged and the
    // normalised value reads 0.0.
    EXPECT_EQ(controller->normalizedParamToPlain(3, 0.25), 0.25);
    EXPECT_EQ(controller->plainParamToNormalized(3, 0.75), 0.75);
    EXPECT_EQ(controller->getParamNormalized(3), 0.0);
    EXPECT_EQ(controller->setParamNormalized(3, 0.5), kResultFalse);

    for (const Uid* iid : {&FUnknown::iid, &IPluginBase::iid}) {
        void* self = nullptr;
        ASSERT_EQ(controller->queryInterface(*iid, &self), kResultOk);
        EXPECT_EQ(self, static_cast<void*>(controller));
        // Balances the reference queryInterface added, so the count below starts again from 1.
        static_cast<FUnknown*>(self)->release();
    }
    for (const Uid* iid : {&IComponent::iid, &IAudioProcessor::iid}) {
        void* other = controller;
        EXPECT_EQ(controller->queryInterface(*iid, &other), kNoInterface);
        EXPECT_EQ(other, nullptr);
    }
    EXPECT_EQ(controller->queryInterface(IEditController::iid, nullptr), kInvalidArgument);
    // The count is 1 after createInstance, so addRef answers 2. The final release after terminate
    // brings it to 0.
    EXPECT_EQ(controller->addRef(), 2u);
    EXPECT_EQ(controller->release(), 1u);
    EXPECT_EQ(controller->terminate(), kResultOk);
    EXPECT_EQ(controller->release(), 0u);
}

TEST_F(HostBehaviourTest, OddProcessCallsDoNotCrash) {
    ProcessorHandle p(factory_, zel::kProcessorClassId);
    ASSERT_NE(p.processor, nullptr);
    // Starts processing with a 512-frame maximum, which the 2048-frame block below exceeds.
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
        // With the input pointers missing, the output must be silence rather than whatever the
        // buffers held.
        EXPECT_TRUE(block.outputIsSilent());
    }
    {
        Block block(512, {2}, 2);  // a negative input count
        block.data.numInputs = -3;
        EXPECT_EQ(p.processor->process(&block.data), kResultOk);
        // A negative input count is likewise treated as no input, so the output is silent.
        EXPECT_TRUE(block.outputIsSilent());
    }
    {
        Block block(2048, {2}, 2);  // longer than the announced maximum
        EXPECT_EQ(p.processor->process(&block.data), kResultOk);
        // A block four times the announced maximum is still processed whole and passed through.
        EXPECT_EQ(block.outputChannels[0], block.inputChannels[0][0]);
    }
    {
        Block block(64, {2}, 2);
        block.data.numSamples = -64;
        // With a negative sample count, only the result code is checked, not the buffers.
        EXPECT_EQ(p.processor->process(&block.data), kResultOk);
    }
}

}  // namespace
}  // namespace shelltest
