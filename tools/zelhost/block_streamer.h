// Streams a WAV file through a plug-in instance's main buses block by block,
// as a DAW does while it plays (the assistant and MCP commands keep the file
// looping while they run).
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tools/wav/wav_file.h"
#include "tools/zelhost/plugin_instance.h"
#include "tools/zelhost/plugin_module.h"

namespace zelhost {

class Streamer {
public:
    Streamer(PluginInstance& instance, const zel::WavData& input, int blockSize)
        : instance_(instance), input_(input), blockSize_(blockSize) {
        in_.assign(static_cast<size_t>(instance.inputs()[0].channels), std::vector<float>(static_cast<size_t>(blockSize)));
        out_.assign(static_cast<size_t>(instance.outputs()[0].channels), std::vector<float>(static_cast<size_t>(blockSize)));
        context_.state = vst3::ProcessContext::kPlaying | vst3::ProcessContext::kContTimeValid;
        context_.sampleRate = input.sampleRate;
    }

    // Processes the block at `pos` of the file; its output is appended to
    // `output` when given.
    bool block(size_t pos, zel::WavData* output, std::string& error) {
        const size_t frames = input_.samples[0].size();
        const int n = static_cast<int>(std::min(frames - pos, static_cast<size_t>(blockSize_)));
        std::vector<float*> inPtr, outPtr;
        for (size_t c = 0; c < in_.size(); ++c) {
            const auto& src = input_.samples[std::min(c, input_.samples.size() - 1)];
            std::copy(src.begin() + static_cast<std::ptrdiff_t>(pos), src.begin() + static_cast<std::ptrdiff_t>(pos + n), in_[c].begin());
            inPtr.push_back(in_[c].data());
        }
        for (auto& c : out_) {
            std::fill(c.begin(), c.end(), 0.0f);
            outPtr.push_back(c.data());
        }
        vst3::AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = static_cast<vst3::int32>(inPtr.size());
        inBus.channelBuffers32 = inPtr.data();
        outBus.numChannels = static_cast<vst3::int32>(outPtr.size());
        outBus.channelBuffers32 = outPtr.data();
        context_.projectTimeSamples = static_cast<vst3::TSamples>(time_);
        context_.continousTimeSamples = static_cast<vst3::TSamples>(time_);
        time_ += static_cast<size_t>(n);
        vst3::ProcessData data{};
        data.processMode = vst3::kRealtime;
        data.symbolicSampleSize = vst3::kSample32;
        data.numSamples = n;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.processContext = &context_;
        if (instance_.processor()->process(&data) != vst3::kResultOk) {
            error = "process failed at frame " + std::to_string(pos);
            return false;
        }
        if (output != nullptr)
            for (size_t c = 0; c < out_.size(); ++c)
                output->samples[c].insert(output->samples[c].end(), out_[c].begin(), out_[c].begin() + n);
        return true;
    }

    bool whole(zel::WavData* output, std::string& error) {
        for (size_t pos = 0; pos < input_.samples[0].size(); pos += static_cast<size_t>(blockSize_))
            if (!block(pos, output, error)) return false;
        return true;
    }

    // Real-time playback, the file looping: processes every block that is due
    // `elapsedMs` after playback began (the first call begins it at 0).
    bool keepPace(double elapsedMs, std::string& error) {
        const double blockMs = 1000.0 * blockSize_ / input_.sampleRate;
        while (dueMs_ <= elapsedMs) {
            if (!block(playPos_, nullptr, error)) return false;
            playPos_ += static_cast<size_t>(blockSize_);
            if (playPos_ >= input_.samples[0].size()) playPos_ = 0;
            dueMs_ += blockMs;
        }
        return true;
    }

    int outputChannels() const { return static_cast<int>(out_.size()); }

private:
    PluginInstance& instance_;
    const zel::WavData& input_;
    int blockSize_;
    std::vector<std::vector<float>> in_, out_;
    vst3::ProcessContext context_{};
    size_t time_ = 0;
    size_t playPos_ = 0;
    double dueMs_ = 0.0;
};

using InstanceRun = std::function<int(const PluginModule&, PluginInstance&, const zel::WavData&)>;

// Reads the input file, loads the module's effect class as a DAW does,
// prepares it for the file's channels and rate and calls `run`; its exit
// code, or 1 with `error`. The instance is torn down before the module.
int runWithFileInstance(const std::string& modulePath, const std::string& inPath, int blockSize, const InstanceRun& run,
                        std::string& error);

// Streams the whole input once more through the instance into `outPath`.
bool writeStreamedFile(PluginInstance& instance, const zel::WavData& input, int blockSize, const std::string& outPath,
                       std::string& error);

}  // namespace zelhost
