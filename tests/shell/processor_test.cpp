// The processor's interfaces, buses and audio path, through the loaded module.
#include <cmath>

#include "mixer/instance_context.h"
#include "shell/analyzer_processor.h"
#include "shell/class_ids.h"
#include "tests/shell/test_host.h"

#ifndef _WIN32
#include "graph/offline_render.h"
#include "shell/audio_block_counter.h"
#endif

namespace shelltest {
namespace {

using namespace vst3;

// Adds a processor made through the loaded module's factory; component_ and processor_ are two
// views of that one object, borrowed from handle_.
class ProcessorTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // A failed module load leaves factory_ null, so no processor is made.
        if (HasFatalFailure()) return;
        handle_ = std::make_unique<ProcessorHandle>(factory_, zel::kProcessorClassId);
        ASSERT_NE(handle_->processor, nullptr);
        component_ = handle_->component;
        processor_ = handle_->processor;
    }
    void TearDown() override {
        // The processor is released and terminated before the module is unloaded, while its code
        // is still there.
        handle_.reset();
        ModuleTest::TearDown();
    }

    std::unique_ptr<ProcessorHandle> handle_;
    IComponent* component_ = nullptr;
    IAudioProcessor* processor_ = nullptr;
};

TEST_F(ProcessorTest, QueryInterfaceAnswersComponentAndAudioProcessorOnly) {
    void* obj = nullptr;
    // Each successful query adds a reference, which is why every returned view is released right
    // after.
    ASSERT_EQ(processor_->queryInterface(IComponent::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<void*>(component_));
    static_cast<FUnknown*>(obj)->release();
    ASSERT_EQ(component_->queryInterface(IAudioProcessor::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<void*>(processor_));
    static_cast<FUnknown*>(obj)->release();
    // The base interfaces answer with the component view, not the audio-processor view.
    for (const Uid* iid : {&FUnknown::iid, &IPluginBase::iid}) {
        ASSERT_EQ(processor_->queryInterface(*iid, &obj), kResultOk);
        EXPECT_EQ(obj, static_cast<void*>(component_));
        static_cast<FUnknown*>(obj)->release();
    }
    for (const Uid* iid : {&IEditController::iid, &IPluginFactory::iid}) {
        // obj is preset to a live pointer to show that a refused query clears it.
        obj = component_;
        EXPECT_EQ(component_->queryInterface(*iid, &obj), kNoInterface);
        EXPECT_EQ(obj, nullptr);
    }
    // A null out-pointer is refused instead of written through.
    EXPECT_EQ(component_->queryInterface(IComponent::iid, nullptr), kInvalidArgument);
}

TEST_F(ProcessorTest, ReferenceCountCountsBothViews) {
    EXPECT_EQ(component_->addRef(), 3u);  // creation reference + the audio-processor view
    // Releasing through the other view drops the same count from 3 to 2, so both views share one
    // reference count.
    EXPECT_EQ(processor_->release(), 2u);
}

TEST_F(ProcessorTest, ReportsTheControllerClass) {
    char cid[16] = {};
    ASSERT_EQ(component_->getControllerClassId(cid), kResultOk);
    EXPECT_TRUE(sameId(cid, zel::kControllerClassId));
    void* controller = nullptr;
    ASSERT_EQ(factory_->createInstance(cid, IEditController::iid, &controller), kResultOk);
    static_cast<FUnknown*>(controller)->release();
    // Neither IO modes nor routing info are supported by the processor.
    EXPECT_EQ(component_->setIoMode(kSimple), kNotImplemented);
    RoutingInfo in{}, out{};
    EXPECT_EQ(component_->getRoutingInfo(&in, &out), kNotImplemented);
}

TEST_F(ProcessorTest, BusCountsAndInfos) {
    // Eight audio inputs: the main bus A, the bus S, then I1 to I6, as the cases below name them.
    EXPECT_EQ(component_->getBusCount(kAudio, kInput), 8);
    EXPECT_EQ(component_->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(component_->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(component_->getBusCount(kEvent, kOutput), 1);
    // An unknown media type has no buses rather than an error.
    EXPECT_EQ(component_->getBusCount(7, kInput), 0);

    struct Case {
        MediaType type;
        BusDirection dir;
        int32 index;
        const char* name;
        int32 channels;
        uint32 flags;
    };
    const Case cases[] = {
        {kAudio, kInput, 0, "A", 2, BusInfo::kDefaultActive},
        {kAudio, kInput, 1, "S", 2, 0},
        {kAudio, kInput, 2, "I1", 2, 0},
        {kAudio, kInput, 5, "I4", 2, 0},
        {kAudio, kInput, 7, "I6", 2, 0},
        {kAudio, kOutput, 0, "A", 2, BusInfo::kDefaultActive},
        {kEvent, kInput, 0, "A", 16, BusInfo::kDefaultActive},
        {kEvent, kOutput, 0, "A", 16, BusInfo::kDefaultActive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.dir) + "/" + std::to_string(c.index));
        BusInfo info;
        // The 0xAB fill shows up in any field or name character that getBusInfo leaves unwritten.
        std::memset(&info, 0xAB, sizeof(info));
        ASSERT_EQ(component_->getBusInfo(c.type, c.dir, c.index, &info), kResultOk);
        EXPECT_EQ(info.mediaType, c.type);
        EXPECT_EQ(info.direction, c.dir);
        EXPECT_EQ(info.channelCount, c.channels);
        EXPECT_EQ(std::u16string(info.name), wide(c.name));
        // The last of the 128 name units must be the terminator, even though the fill put 0xABAB
        // there.
        EXPECT_EQ(info.name[127], 0);
        EXPECT_EQ(info.busType, kMain);
        EXPECT_EQ(info.flags, c.flags);
    }
    BusInfo info{};
    // Index 8 is one past the last input bus; negative, out-of-range and null-pointer requests are
    // all refused.
    EXPECT_EQ(component_->getBusInfo(kAudio, kInput, 8, &info), kInvalidArgument);
    EXPECT_EQ(component_->getBusInfo(kAudio, kInput, -1, &info), kInvalidArgument);
    EXPECT_EQ(component_->getBusInfo(kAudio, kOutput, 1, &info), kInvalidArgument);
    EXPECT_EQ(component_->getBusInfo(kEvent, kInput, 1, &info), kInvalidArgument);
    EXPECT_EQ(component_->getBusInfo(kEvent, kOutput, 1, &info), kInvalidArgument);
    EXPECT_EQ(component_->getBusInfo(5, kInput, 0, &info), kInvalidArgument);
    EXPECT_EQ(component_->getBusInfo(kAudio, kInput, 0, nullptr), kInvalidArgument);
    // Turning an extra input bus on or off is accepted.
    EXPECT_EQ(component_->activateBus(kAudio, kInput, 3, 1), kResultOk);
}

TEST_F(ProcessorTest, BusArrangementsAccepted) {
    const SpeakerArrangement st = SpeakerArr::kStereo;
    const SpeakerArrangement left = speaker::kSpeakerL;
    const SpeakerArrangement mono = SpeakerArr::kMono;
    const SpeakerArrangement surround = SpeakerArr::k51;
    struct Case {
        std::vector<SpeakerArrangement> ins;
        std::vector<SpeakerArrangement> outs;
        tresult expected;
    };
    // Accepted: one to eight input buses of stereo, mono or a lone left speaker, with exactly one
    // output bus; refused: nine inputs, no inputs, zero or two outputs, 5.1, an empty arrangement
    // or a lone right speaker.
    const Case cases[] = {
        {{st}, {st}, kResultOk},
        {{st, st, st, st, st, st, st, st}, {st}, kResultOk},
        {{st, st, st, st, st, st, st, st, st}, {st}, kResultFalse},
        {{}, {st}, kResultFalse},
        {{st}, {st, st}, kResultFalse},
        {{st}, {}, kResultFalse},
        {{left}, {left}, kResultOk},
        {{mono}, {st}, kResultOk},  // the standard mono speaker is a one-channel bus
        {{st, mono}, {mono}, kResultOk},
        {{surround}, {st}, kResultFalse},
        {{st}, {surround}, kResultFalse},
        {{st, SpeakerArr::kEmpty}, {st}, kResultFalse},
        {{speaker::kSpeakerR}, {st}, kResultFalse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ins.size()) + " in, " + std::to_string(c.outs.size()) + " out");
        std::vector<SpeakerArrangement> ins = c.ins;
        std::vector<SpeakerArrangement> outs = c.outs;
        // An empty case list is passed as a null array with a count of 0.
        EXPECT_EQ(processor_->setBusArrangements(ins.empty() ? nullptr : ins.data(), static_cast<int32>(ins.size()),
                                                 outs.empty() ? nullptr : outs.data(), static_cast<int32>(outs.size())),
                  c.expected);
    }
    SpeakerArrangement arrangement = 0;
    // After all the cases, including accepted ones with mono buses, input 5 and the output still
    // read back as stereo.
    EXPECT_EQ(processor_->getBusArrangement(kInput, 5, &arrangement), kResultOk);
    EXPECT_EQ(arrangement, SpeakerArr::kStereo);
    EXPECT_EQ(processor_->getBusArrangement(kOutput, 0, &arrangement), kResultOk);
    EXPECT_EQ(arrangement, SpeakerArr::kStereo);
    EXPECT_EQ(processor_->getBusArrangement(kOutput, 0, nullptr), kInvalidArgument);
}

TEST_F(ProcessorTest, SampleSizesLatencyAndTail) {
    EXPECT_EQ(processor_->canProcessSampleSize(kSample32), kResultOk);
    EXPECT_EQ(processor_->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(processor_->getLatencySamples(), 0u);
    EXPECT_EQ(processor_->getTailSamples(), 0u);
}

// Output equals the main input for stereo and one-channel input buses, into
// separate output buffers and in place.
TEST_F(ProcessorTest, OutputEqualsInputForEveryBlockSize) {
    // 4096 as the maximum block size lets the largest frame count below fit.
    handle_->start(48000.0, 4096);
    for (int frames : {1, 64, 512, 4096}) {
        for (int inputChannels : {1, 2}) {
            SCOPED_TRACE(std::to_string(frames) + " frames, " + std::to_string(inputChannels) + " channels");
            // One input bus of 1 or 2 channels and a 2-channel output prefilled with 9.0, so an
            // unwritten output cannot pass for a copy.
            Block block(frames, {inputChannels}, 2);
            ASSERT_EQ(processor_->process(&block.data), kResultOk);
            const auto& in = block.inputChannels[0];
            EXPECT_EQ(block.outputChannels[0], in[0]);
            // A one-channel input is copied to both output channels.
            EXPECT_EQ(block.outputChannels[1], inputChannels == 2 ? in[1] : in[0]);

            // In place: the host hands the same buffers in and out.
            Block inPlace(frames, {inputChannels}, 0);
            // A copy taken before processing, since in place the output overwrites these very
            // samples.
            const auto expected = inPlace.inputChannels[0];
            // The output takes the input bus's own channel pointers, so the processor reads and
            // writes the same memory.
            inPlace.output = inPlace.inputs[0];
            ASSERT_EQ(processor_->process(&inPlace.data), kResultOk);
            // Pass-through in place must leave every sample exactly as it was.
            EXPECT_EQ(inPlace.inputChannels[0], expected);
        }
    }
}

TEST_F(ProcessorTest, OneChannelOutputBusGetsTheLeftInput) {
    handle_->start();
    // Two input channels into a one-channel output bus.
    Block block(256, {2}, 1);
    ASSERT_EQ(processor_->process(&block.data), kResultOk);
    EXPECT_EQ(block.outputChannels[0], block.inputChannels[0][0]);
}

// A lone instance is the session's summing instance: with more than one input
// bus fed, the mixer sums them through their (default, unity) strips; with
// only the main bus fed, the main input passes alone.
TEST_F(ProcessorTest, SeveralFedBusesAreSummedThroughTheMixer) {
    handle_->start();
    // Three fed input buses, each with its own sample pattern, so the sum differs from any single
    // bus.
    Block block(128, {2, 2, 2}, 2);
    ASSERT_EQ(processor_->process(&block.data), kResultOk);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 128; ++i) {
            // EXPECT_NEAR rather than equality, because the mixer may add the three floats in
            // another order.
            const float sum = block.inputChannels[0][ch][i] + block.inputChannels[1][ch][i] + block.inputChannels[2][ch][i];
            EXPECT_NEAR(block.outputChannels[ch][i], sum, 1e-6) << ch << " " << i;
        }
    Block mainOnly(128, {2}, 2);
    ASSERT_EQ(processor_->process(&mainOnly.data), kResultOk);
    // With one fed bus the result is an exact copy, not a sum.
    EXPECT_EQ(mainOnly.outputChannels[0], mainOnly.inputChannels[0][0]);
    EXPECT_EQ(mainOnly.outputChannels[1], mainOnly.inputChannels[0][1]);
}

TEST_F(ProcessorTest, MissingInputGivesSilence) {
    handle_->start();
    {
        Block block(64, {}, 2);  // no input bus at all
        ASSERT_EQ(processor_->process(&block.data), kResultOk);
        EXPECT_TRUE(block.outputIsSilent());
    }
    {
        Block block(64, {2}, 2);  // a bus without channel pointers
        // numChannels says 2 while the channel array is null.
        block.inputs[0].channelBuffers32 = nullptr;
        ASSERT_EQ(processor_->process(&block.data), kResultOk);
        EXPECT_TRUE(block.outputIsSilent());
    }
    {
        Block block(64, {2}, 2);  // a bus with no channels
        // The channel array is present but numChannels is 0.
        block.inputs[0].numChannels = 0;
        ASSERT_EQ(processor_->process(&block.data), kResultOk);
        EXPECT_TRUE(block.outputIsSilent());
    }
    {
        Block block(64, {2}, 2);  // inactive bus: channel pointers null
        // The bus reports channels but each channel pointer is null.
        block.inputPointers[0][0] = nullptr;
        block.inputPointers[0][1] = nullptr;
        ASSERT_EQ(processor_->process(&block.data), kResultOk);
        EXPECT_TRUE(block.outputIsSilent());
    }
}

TEST_F(ProcessorTest, RenderHoldSilencesTheOutput) {
    handle_->start();
    // The render hold is set by the offline render inside the module; the
    // test reaches the same flag on the module's object.
    auto* analyzer = static_cast<zel::AnalyzerProcessor*>(component_);
    // exchangeRenderHold returns the previous value, so false means the hold was off until now.
    EXPECT_FALSE(analyzer->exchangeRenderHold(true));
    Block held(256, {2}, 2);
    ASSERT_EQ(processor_->process(&held.data), kResultOk);
    EXPECT_TRUE(held.outputIsSilent());
    // true shows the hold was still on while the held block ran.
    EXPECT_TRUE(analyzer->exchangeRenderHold(false));
    Block released(256, {2}, 2);
    ASSERT_EQ(processor_->process(&released.data), kResultOk);
    // Once the hold is released, pass-through resumes on the next block.
    EXPECT_EQ(released.outputChannels[0], released.inputChannels[0][0]);
}

TEST_F(ProcessorTest, BlocksWithoutSamplesOrWith64BitSamplesAreLeftAlone) {
    handle_->start();
    // The output is prefilled with 7.0 so any write by the processor is visible.
    Block empty(64, {2}, 2, 7.0f);
    // The buffers stay valid; only the sample count says there is nothing to do.
    empty.data.numSamples = 0;
    ASSERT_EQ(processor_->process(&empty.data), kResultOk);
    EXPECT_EQ(empty.outputChannels[0], std::vector<float>(64, 7.0f));

    Block wide64(64, {2}, 2, 7.0f);
    // A 64-bit sample size with 32-bit buffers is not processed, and the output keeps its fill.
    wide64.data.symbolicSampleSize = kSample64;
    ASSERT_EQ(processor_->process(&wide64.data), kResultOk);
    EXPECT_EQ(wide64.outputChannels[0], std::vector<float>(64, 7.0f));

    // A parameter flush: no samples and no buffers at all.
    ProcessData flush{};
    flush.symbolicSampleSize = kSample32;
    EXPECT_EQ(processor_->process(&flush), kResultOk);
    // Even a null ProcessData is answered with kResultOk.
    EXPECT_EQ(processor_->process(nullptr), kResultOk);
}

TEST_F(ProcessorTest, FedMaskChangesAreLoggedOnce) {
    handle_->start();
    // Searches below start at this offset, so lines from earlier tests do not match.
    const std::size_t start = wireLog().size();
    Block two(32, {2, 1}, 2);
    ASSERT_EQ(processor_->process(&two.data), kResultOk);
    // The fed mask has one bit per fed bus: buses 0 and 1 give 0x03.
    ASSERT_TRUE(waitForLogText("bus: inputs=2 fed=0x03 activeChannels=2", start));
    // Three blocks in a row with no input make the same mask, which should be logged only for the
    // first.
    for (int i = 0; i < 3; ++i) {
        Block none(32, {}, 2);
        ASSERT_EQ(processor_->process(&none.data), kResultOk);
    }
    ASSERT_TRUE(waitForLogText("bus: inputs=0 fed=0x00 activeChannels=0", start));
    // A later change shows that the repeated blocks above logged nothing.
    Block nine(32, {2, 2, 2, 2, 2, 2, 2, 2, 2}, 2);
    ASSERT_EQ(processor_->process(&nine.data), kResultOk);
    // Nine buses are handed in, but the mask 0xff has only eight bits, one per declared input bus.
    ASSERT_TRUE(waitForLogText("bus: inputs=9 fed=0xff activeChannels=8", start));
    const std::string log = wireLog();
    const std::string zeroLine = "bus: inputs=0 fed=0x00";
    const auto first = log.find(zeroLine, start);
    ASSERT_NE(first, std::string::npos);
    // Searching again from one past the first match finds no second zero-mask line.
    EXPECT_EQ(log.find(zeroLine, first + 1), std::string::npos);
}

#ifndef _WIN32
// Native only, because the block counter is read straight from code linked into the test.
TEST_F(ProcessorTest, BlocksAreCountedOnlyWhileProcessing) {
    Block block(32, {2}, 2);
    const auto before = zel::audioBlockCount();
    ASSERT_EQ(processor_->process(&block.data), kResultOk);  // not processing yet
    EXPECT_EQ(zel::audioBlockCount(), before);
    handle_->start();
    ASSERT_EQ(processor_->process(&block.data), kResultOk);
    ASSERT_EQ(processor_->process(&block.data), kResultOk);
    EXPECT_EQ(zel::audioBlockCount(), before + 2);
    // A block without samples is not counted, even while processing.
    block.data.numSamples = 0;
    ASSERT_EQ(processor_->process(&block.data), kResultOk);
    EXPECT_EQ(zel::audioBlockCount(), before + 2);
}
#endif

// The diagnostic exports drive the graph inside the module: built-in nodes
// appended as a chain act on the next block, and dropping the cables leaves
// the output silent.
TEST_F(ProcessorTest, DiagnosticExportsBuildAndUnwireTheGraph) {
    using AddBuiltin = int (*)(int, int);
    using DropCables = int (*)(const char*);
    // Natively symbol hands back the linked addresses; on Windows they come from the loaded file.
    auto add = reinterpret_cast<AddBuiltin>(module_.symbol("ZEL_DebugStateAddBuiltin"));
    auto drop = reinterpret_cast<DropCables>(module_.symbol("ZEL_DebugDropCables"));
    auto build = reinterpret_cast<const char* (*)()>(module_.symbol("ZEL_DebugBuild"));
    // All three exports must resolve before any are called.
    ASSERT_TRUE(add && drop && build);
    // The tag is the same text on every call, also after other exports ran.
    const std::string tag = build();
    // The tag is compared against this literal.
    EXPECT_EQ(tag, "b1026-2119");

    // This test's processor holds the only live context.
    EXPECT_EQ(add(1, 1), -1);
    EXPECT_EQ(add(-1, 1), -1);
    // Index 0 is the one live context; the answers 1 and 2 follow the two appended nodes.
    EXPECT_EQ(add(0, 1), 1);
    EXPECT_EQ(add(0, 2), 2);
    handle_->start();
    Block panned(128, {2}, 2);
    ASSERT_EQ(processor_->process(&panned.data), kResultOk);
    // cos(pi/4), about 0.7071, the expected gain on the left channel of the panned block.
    const float centre = static_cast<float>(std::cos(3.14159265358979323846 / 4.0));
    for (int i = 0; i < 128; ++i)
        EXPECT_NEAR(panned.outputChannels[0][i], panned.inputChannels[0][0][i] * centre, 1e-6) << i;

    const auto* analyzer = static_cast<zel::AnalyzerProcessor*>(component_);
    // The drop export takes the context's peerId as decimal text.
    const std::string id = std::to_string(analyzer->context()->peerId);
    // Null, empty, non-digit, zero and leading or trailing junk are each refused with -1.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "x12", "0", "12x", " 1"})
        EXPECT_EQ(drop(bad), -1) << (bad ? bad : "null");
    // The tail suffix is accepted where other trailing text such as 12x is not; the plain id
    // afterwards finds no cable left and returns 0.
    EXPECT_EQ(drop((id + "tail").c_str()), 3);  // in -> gain -> pan -> out
    EXPECT_EQ(drop(id.c_str()), 0);
    Block unwired(128, {2}, 2);
    ASSERT_EQ(processor_->process(&unwired.data), kResultOk);
    EXPECT_TRUE(unwired.outputIsSilent());
    // After building and unwiring the graph, the tag is unchanged.
    EXPECT_STREQ(build(), tag.c_str());
}

#ifndef _WIN32
// A render target reaches its processor only while the processor lives: the
// context a render holds outlives a processor the host releases meanwhile.
TEST(ProcessorRenderTarget, HoldReachesTheProcessorOnlyWhileItLives) {
    // Constructed directly, not through the factory; the loop below relies on the constructor
    // having registered a context that points back at it.
    auto* processor = new zel::AnalyzerProcessor();
    zel::InstanceContext* context = nullptr;
    for (zel::InstanceContext* c : zel::snapshotContexts()) {
        // c->processor is read only under processorLock, because it is written under that lock.
        std::lock_guard<std::mutex> guard(c->processorLock);
        if (c->processor == processor) context = c;
    }
    ASSERT_NE(context, nullptr);
    // Retained so the context stays alive after the processor is released below.
    zel::retainContext(context);  // the render's hold on the context

    zel::RenderTarget target;
    ASSERT_TRUE(zel::processorRenderTarget(*context, target));
    EXPECT_EQ(target.graph, &context->graph);
    target.exchangeHold(true);
    // The hold set through the target is the processor's own render hold: exchanging it back
    // returns true.
    EXPECT_TRUE(processor->exchangeRenderHold(false));

    // The test relies on this dropping the only reference, so the processor is gone afterwards.
    processor->release();
    // With the processor gone, the hold must reach nothing rather than a freed object.
    target.exchangeHold(false);  // the processor is gone: nothing to reach
    zel::RenderTarget after;
    // A context whose processor has gone yields no render target.
    EXPECT_FALSE(zel::processorRenderTarget(*context, after));
    // Balances the retain above.
    zel::releaseContext(context);
}
#endif

}  // namespace
}  // namespace shelltest
