// The gain fixture driven in-process through zelhost's module loader and
// instance: its parameter conversions and texts, state exchange, and
// sample-accurate parameter changes inside a block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/zelhost/factory_info.h"
#include "tools/zelhost/host_objects.h"
#include "tools/zelhost/plugin_instance.h"
#include "tools/zelhost/plugin_module.h"

namespace {

// Each char is widened on its own, which is correct only for the ASCII texts used here.
std::u16string u16(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

class GainFixture : public ::testing::Test {
protected:
    // An ASSERT failing in SetUp skips the test body. findClass returns a negative index when the
    // factory has no audio-effect class.
    void SetUp() override {
        const char* dir = std::getenv("ZEL_FIXTURE_DIR");
        ASSERT_NE(dir, nullptr);
        std::string error;
        ASSERT_TRUE(module_.open(std::string(dir) + "/ZELFixtureGain.vst3", error)) << error;
        // The host is reference-counted and is freed through release() in TearDown, not by delete.
        host_ = new zelhost::HostApplication();
        instance_ = std::make_unique<zelhost::PluginInstance>(module_.factory(), host_);
        vst3::PClassInfo info{};
        ASSERT_GE(zelhost::findClass(module_.factory(), vst3::kVstAudioEffectClass, info), 0);
        ASSERT_TRUE(instance_->create(info.cid, false, error)) << error;
        ASSERT_NE(instance_->controller(), nullptr);
    }
    // The instance goes first because it uses the factory and the host. The module closes last
    // because the plug-in's code lives in it.
    void TearDown() override {
        instance_.reset();
        if (host_ != nullptr) host_->release();
        module_.close();
    }
    vst3::IEditController& controller() { return *instance_->controller(); }
    // queryInterface adds a reference that the caller must release. On failure obj stays null and
    // nullptr is returned.
    vst3::IComponent* component() {
        void* obj = nullptr;
        instance_->processor()->queryInterface(vst3::IComponent::iid, &obj);
        return static_cast<vst3::IComponent*>(obj);
    }

    zelhost::PluginModule module_;
    zelhost::HostApplication* host_ = nullptr;
    std::unique_ptr<zelhost::PluginInstance> instance_;
};

TEST_F(GainFixture, ParameterConversionsAndTexts) {
    ASSERT_EQ(controller().getParameterCount(), 1);
    vst3::ParameterInfo info{};
    ASSERT_EQ(controller().getParameterInfo(0, &info), vst3::kResultOk);
    EXPECT_EQ(info.id, 0u);
    EXPECT_EQ(std::u16string(info.title), u16("Gain"));
    EXPECT_EQ(info.defaultNormalizedValue, 0.5);
    EXPECT_EQ(controller().getParameterInfo(1, &info), vst3::kInvalidArgument);

    // A normalized 0.25 gives plain 0.5 and plain 2.0 gives 1.0, so plain is twice the normalized
    // value. A plain 9.0 is clamped to 1.0.
    EXPECT_EQ(controller().normalizedParamToPlain(0, 0.25), 0.5);
    EXPECT_EQ(controller().plainParamToNormalized(0, 2.0), 1.0);
    EXPECT_EQ(controller().plainParamToNormalized(0, 9.0), 1.0);

    const struct {
        double normalized;
        const char* text;
    } texts[] = {{0.5, "0.00 dB"}, {0.25, "-6.02 dB"}, {1.0, "6.02 dB"}, {0.0, "-inf dB"}};
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        vst3::String128 text{};
        ASSERT_EQ(controller().getParamStringByValue(0, t.normalized, text), vst3::kResultOk);
        EXPECT_EQ(std::u16string(text), u16(t.text));
        // Starting at -1 makes a call that writes nothing fail the NEAR check. The tolerance
        // covers the two-decimal rounding of the texts.
        double back = -1.0;
        ASSERT_EQ(controller().getParamValueByString(0, text, &back), vst3::kResultOk);
        EXPECT_NEAR(back, t.normalized, 1e-3);
    }
    std::u16string junk = u16("loud");
    double value = -1.0;
    EXPECT_EQ(controller().getParamValueByString(0, junk.data(), &value), vst3::kResultFalse);
    // Id 7 names no parameter.
    EXPECT_EQ(controller().setParamNormalized(7, 0.5), vst3::kInvalidArgument);
}

TEST_F(GainFixture, StateTravelsFromComponentToControllerAndBadStateIsRefused) {
    // This reference is released at the end of the test.
    vst3::IComponent* comp = component();
    ASSERT_NE(comp, nullptr);
    auto* stream = new zelhost::MemoryStream();
    // A state with gain 0.8 is restored into the component, then read back into the controller.
    auto* source = new zelhost::MemoryStream();
    controller().setParamNormalized(0, 0.8);
    ASSERT_EQ(controller().getState(source), vst3::kResultOk);
    source->seek(0, vst3::IBStream::kIBSeekSet, nullptr);
    // The controller's own state must not be accepted as component state.
    EXPECT_EQ(comp->setState(source), vst3::kResultFalse) << "controller state is not component state";
    source->release();

    const unsigned char good[12] = {'Z', 'G', 'N', '1', 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xE9, 0x3F};  // 0.8
    stream->write(const_cast<unsigned char*>(good), sizeof good, nullptr);
    stream->seek(0, vst3::IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(comp->setState(stream), vst3::kResultOk);
    // The stream is emptied and rewound so getState writes only fresh bytes.
    stream->setStreamSize(0);
    stream->seek(0, vst3::IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(comp->getState(stream), vst3::kResultOk);
    // getState must write back exactly the 12 bytes that setState accepted.
    ASSERT_EQ(stream->bytes(), std::vector<char>(good, good + sizeof good));
    // Setting 0.1 first means reading 0.8 afterwards proves that setComponentState did the work.
    controller().setParamNormalized(0, 0.1);
    stream->seek(0, vst3::IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(controller().setComponentState(stream), vst3::kResultOk);
    EXPECT_DOUBLE_EQ(controller().getParamNormalized(0), 0.8);

    // Short, foreign and out-of-range states leave the component as it was.
    const std::vector<std::vector<unsigned char>> bad = {
        {},
        {'Z', 'G', 'N', '1', 0, 0},
        {'X', 'G', 'N', '1', 0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
        {'Z', 'G', 'N', '1', 0, 0, 0, 0, 0, 0, 0x00, 0x40},  // 2.0
    };
    // Each bad state is written into an emptied stream. An empty state writes nothing at all.
    for (const auto& bytes : bad) {
        stream->setStreamSize(0);
        stream->seek(0, vst3::IBStream::kIBSeekSet, nullptr);
        if (!bytes.empty()) stream->write(const_cast<unsigned char*>(bytes.data()), static_cast<vst3::int32>(bytes.size()), nullptr);
        stream->seek(0, vst3::IBStream::kIBSeekSet, nullptr);
        EXPECT_EQ(comp->setState(stream), vst3::kResultFalse);
    }
    stream->setStreamSize(0);
    stream->seek(0, vst3::IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(comp->getState(stream), vst3::kResultOk);
    // After every refusal the component still holds the good state.
    EXPECT_EQ(stream->bytes(), std::vector<char>(good, good + sizeof good));
    stream->release();
    comp->release();
}

TEST_F(GainFixture, ParameterChangesTakeEffectAtTheirSampleOffsets) {
    std::string error;
    // The block size is 16 samples, matching the buffers below.
    ASSERT_TRUE(instance_->prepare({vst3::SpeakerArr::kStereo}, 1, 48000.0, 16, error)) << error;
    // Constant inputs of 1 and -1 make each output sample equal plus or minus the gain factor in
    // force at that sample.
    std::vector<float> inL(16, 1.0f), inR(16, -1.0f), outL(16), outR(16);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    vst3::AudioBusBuffers in{}, out{};
    in.numChannels = 2;
    in.channelBuffers32 = ins;
    out.numChannels = 2;
    out.channelBuffers32 = outs;
    auto* changes = new zelhost::ParameterChanges(4, 8);
    const vst3::ParamID id = 0;
    auto* queue = changes->addParameterData(&id, nullptr);
    queue->addPoint(4, 0.25, nullptr);   // factor 0.5 from sample 4
    queue->addPoint(10, 0.0, nullptr);   // silence from sample 10
    vst3::ProcessData data{};
    data.symbolicSampleSize = vst3::kSample32;
    data.numSamples = 16;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = changes;
    ASSERT_EQ(instance_->processor()->process(&data), vst3::kResultOk);
    for (int i = 0; i < 16; ++i) {
        // Before any point, the default of 0.5 gives factor 1. Samples 4 to 9 get 0.5 and samples
        // 10 to 15 get 0.
        const float factor = i < 4 ? 1.0f : (i < 10 ? 0.5f : 0.0f);
        EXPECT_EQ(outL[static_cast<size_t>(i)], factor) << i;
        EXPECT_EQ(outR[static_cast<size_t>(i)], -factor) << i;
    }
    // The last value stays in force for the next block.
    changes->clear();
    // The same inputs run again with no changes queued. A silent first sample shows the last point
    // still holds.
    ASSERT_EQ(instance_->processor()->process(&data), vst3::kResultOk);
    EXPECT_EQ(outL[0], 0.0f);
    changes->release();
}

}  // namespace
