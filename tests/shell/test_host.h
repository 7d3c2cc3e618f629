// Small host-side pieces for driving the module in tests.
#pragma once

#include "tests/shell/module_under_test.h"
#include "vst3/vst3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace shelltest {

// A byte stream in memory, as hosts hand to getState/setState.
class MemoryStream final : public vst3::IBStream {
public:
    // The stream's whole content; writes past the end grow it.
    std::string bytes;
    // The next byte to read or write; a seek may move it past the end.
    vst3::int64 position = 0;

    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override {
        if (obj == nullptr) return vst3::kInvalidArgument;
        *obj = nullptr;
        if (vst3::sameId(iid, vst3::IBStream::iid) || vst3::sameId(iid, vst3::FUnknown::iid)) {
            *obj = static_cast<vst3::IBStream*>(this);
            return vst3::kResultOk;
        }
        return vst3::kNoInterface;
    }
    // Counting is a no-op: the stream is owned by the test, never by the module.
    vst3::uint32 VST3_API addRef() override { return 1; }
    vst3::uint32 VST3_API release() override { return 1; }
    vst3::tresult VST3_API read(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesRead) override {
        // Reads are clamped to what is left, e.g. 10 bytes at position 8 asked for 4 give 2; at or
        // past the end they give 0 and still return kResultOk.
        const auto available = static_cast<vst3::int64>(bytes.size()) - position;
        const auto n = static_cast<vst3::int32>(std::max<vst3::int64>(0, std::min<vst3::int64>(numBytes, available)));
        if (n > 0) std::memcpy(buffer, bytes.data() + position, static_cast<std::size_t>(n));
        position += n;
        if (numBytesRead != nullptr) *numBytesRead = n;
        return vst3::kResultOk;
    }
    vst3::tresult VST3_API write(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesWritten) override {
        if (numBytes < 0) return vst3::kInvalidArgument;
        // A write past the end grows the string, and any gap left by a seek past the end is
        // zero-filled.
        const auto end = static_cast<std::size_t>(position) + static_cast<std::size_t>(numBytes);
        if (bytes.size() < end) bytes.resize(end);
        std::memcpy(bytes.data() + position, buffer, static_cast<std::size_t>(numBytes));
        position += numBytes;
        if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
        return vst3::kResultOk;
    }
    vst3::tresult VST3_API seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override {
        // Any mode other than set or current counts from the end of the content.
        const vst3::int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : static_cast<vst3::int64>(bytes.size());
        // A target before the start is refused, and position stays where it was.
        if (base + pos < 0) return vst3::kInvalidArgument;
        position = base + pos;
        if (result != nullptr) *result = position;
        return vst3::kResultOk;
    }
    vst3::tresult VST3_API tell(vst3::int64* pos) override {
        if (pos == nullptr) return vst3::kInvalidArgument;
        *pos = position;
        return vst3::kResultOk;
    }
};

// Audio buffers for one process call: input buses and one output bus.
struct Block {
    int frames = 0;
    std::vector<std::vector<std::vector<float>>> inputChannels;  // [bus][channel][frame]
    // inputPointers and outputPointers are the channel arrays the AudioBusBuffers point into;
    // data, inputs and output all point into this object's own vectors, so a Block is used where
    // it was built.
    std::vector<std::vector<float*>> inputPointers;
    std::vector<vst3::AudioBusBuffers> inputs;
    std::vector<std::vector<float>> outputChannels;
    std::vector<float*> outputPointers;
    vst3::AudioBusBuffers output{};
    vst3::ProcessData data{};

    // channelsPerBus: channels of each input bus; outputChannelCount: of the output bus.
    Block(int frameCount, std::vector<int> channelsPerBus, int outputChannelCount, float outputFill = 9.0f)
        : frames(frameCount) {
        for (std::size_t b = 0; b < channelsPerBus.size(); ++b) {
            inputChannels.emplace_back();
            for (int c = 0; c < channelsPerBus[b]; ++c) {
                std::vector<float> samples(static_cast<std::size_t>(frames));
                for (int i = 0; i < frames; ++i) {
                    // Samples run from -0.99 to 0.99 and differ by bus and channel, e.g. bus 0:
                    // channel 0 frame 0 is -0.99, frame 1 is -0.62, channel 1 frame 0 is 0.02.
                    samples[static_cast<std::size_t>(i)] =
                        static_cast<float>(((i * 37 + c * 101 + static_cast<int>(b) * 13) % 199) - 99) / 100.0f;
                }
                inputChannels.back().push_back(std::move(samples));
            }
        }
        // Pointers are taken only after all samples are in place, so they keep pointing at the
        // final buffers.
        for (auto& bus : inputChannels) {
            inputPointers.emplace_back();
            for (auto& channel : bus) inputPointers.back().push_back(channel.data());
        }
        for (auto& pointers : inputPointers) {
            vst3::AudioBusBuffers bus{};
            bus.numChannels = static_cast<vst3::int32>(pointers.size());
            // A bus with no channels gets a null channel array, which tests use as a missing-input
            // case.
            bus.channelBuffers32 = pointers.empty() ? nullptr : pointers.data();
            inputs.push_back(bus);
        }
        for (int c = 0; c < outputChannelCount; ++c) {
            // Each output channel starts at outputFill, so untouched output differs from both
            // silence and the input.
            outputChannels.emplace_back(static_cast<std::size_t>(frames), outputFill);
        }
        for (auto& channel : outputChannels) outputPointers.push_back(channel.data());
        output.numChannels = outputChannelCount;
        output.channelBuffers32 = outputPointers.empty() ? nullptr : outputPointers.data();

        data.processMode = vst3::kRealtime;
        data.symbolicSampleSize = vst3::kSample32;
        data.numSamples = frames;
        data.numInputs = static_cast<vst3::int32>(inputs.size());
        // There is always one output bus, even with zero output channels, when its channel array
        // is null.
        data.numOutputs = 1;
        // With no input buses, inputs is null and numInputs is 0.
        data.inputs = inputs.empty() ? nullptr : inputs.data();
        data.outputs = &output;
    }

    bool outputIsSilent() const {
        for (const auto& channel : outputChannels) {
            for (float s : channel) {
                // Compared exactly with 0.0f; a Block with no output channels counts as silent.
                if (s != 0.0f) return false;
            }
        }
        return true;
    }
};

// A processor created through the module's factory and set up for processing.
struct ProcessorHandle {
    vst3::IComponent* component = nullptr;
    vst3::IAudioProcessor* processor = nullptr;

    explicit ProcessorHandle(vst3::IPluginFactory* factory, const vst3::Uid& classId) {
        void* obj = nullptr;
        // EXPECT rather than ASSERT, so a failure is recorded and the null checks below decide
        // what is left to do.
        EXPECT_EQ(factory->createInstance(classId, vst3::IComponent::iid, &obj), vst3::kResultOk);
        component = static_cast<vst3::IComponent*>(obj);
        if (component == nullptr) return;
        // Initialised with no host context.
        EXPECT_EQ(component->initialize(nullptr), vst3::kResultOk);
        obj = nullptr;
        // The query adds a reference of its own, which the destructor releases separately.
        EXPECT_EQ(component->queryInterface(vst3::IAudioProcessor::iid, &obj), vst3::kResultOk);
        processor = static_cast<vst3::IAudioProcessor*>(obj);
    }
    ~ProcessorHandle() {
        // The processor view's reference goes first, then terminate, then the creation reference.
        if (processor != nullptr) processor->release();
        if (component != nullptr) {
            component->terminate();
            component->release();
        }
    }
    // Copying would release the same references twice.
    ProcessorHandle(const ProcessorHandle&) = delete;
    ProcessorHandle& operator=(const ProcessorHandle&) = delete;

    // setupProcessing, setActive(true), setProcessing(true).
    void start(double sampleRate = 48000.0, int maxBlock = 4096) {
        // Fields in order: mode, sample size, largest block, sample rate.
        vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, maxBlock, sampleRate};
        EXPECT_EQ(processor->setupProcessing(&setup), vst3::kResultOk);
        // setupProcessing, then setActive, then setProcessing, the order hosts use.
        EXPECT_EQ(component->setActive(1), vst3::kResultOk);
        EXPECT_EQ(processor->setProcessing(1), vst3::kResultOk);
    }
    // Undoes start in reverse order.
    void stop() {
        EXPECT_EQ(processor->setProcessing(0), vst3::kResultOk);
        EXPECT_EQ(component->setActive(0), vst3::kResultOk);
    }
};

// Loads the module before each test and unloads it after.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // ASSERT ends the test on a failed load, but TearDown still runs and calls unload.
        ASSERT_TRUE(module_.load(&error)) << error;
        factory_ = module_.factory();
    }
    // unload returns ExitDll's answer, which must be true.
    void TearDown() override { EXPECT_TRUE(module_.unload()); }

    ModuleUnderTest module_;
    vst3::IPluginFactory* factory_ = nullptr;
};

}  // namespace shelltest
