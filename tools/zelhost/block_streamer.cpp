/*
 * Holds the two out-of-line helpers of the block streamer: the module and instance setup and
 * teardown around a command's run, and a pass that drains a Streamer into a WAV file.
 */
#include "tools/zelhost/block_streamer.h"

#include "tools/zelhost/factory_info.h"
#include "tools/zelhost/host_objects.h"
#include "tools/zelhost/process_run.h"

namespace zelhost {

int runWithFileInstance(const std::string& modulePath, const std::string& inPath, int blockSize, const InstanceRun& run,
                        std::string& error) {
    zel::WavData input;
    if (!readInputWav(inPath, input, error)) return 1;
    // The file needs at least one channel and one frame, because Streamer takes the length from
    // samples[0] and indexes the last channel for any extra input channels.
    if (input.channels < 1 || input.samples.empty() || input.samples[0].empty()) {
        error = inPath + " holds no audio";
        return 1;
    }
    PluginModule module;
    if (!module.open(modulePath, error)) return 1;
    // The host object is freed through release() rather than delete, and only after the instance's
    // scope has closed.
    auto* host = new HostApplication();
    int code = 1;
    {
        PluginInstance instance(module.factory(), host);
        vst3::PClassInfo info{};
        if (findClass(module.factory(), vst3::kVstAudioEffectClass, info) < 0) {
            error = "the module has no \"Audio Module Class\" class";
        } else if (instance.create(info.cid, PluginInstance::Wiring{}, error)) {
            // A mono file gets a mono arrangement and any other channel count a stereo one.
            // Streamer copies the file's last channel into any bus channel beyond the file's
            // count.
            const vst3::SpeakerArrangement wanted = input.channels == 1 ? vst3::SpeakerArr::kMono : vst3::SpeakerArr::kStereo;
            // `code` stays 1 unless prepare succeeds, so every failure before `run` returns 1 with
            // `error` set.
            if (instance.prepare({wanted}, 1, input.sampleRate, blockSize, error)) code = run(module, instance, input);
        }
    }  // the instance is torn down here, before the module goes
    host->release();
    module.close();
    return code;
}

bool writeStreamedFile(PluginInstance& instance, const zel::WavData& input, int blockSize, const std::string& outPath,
                       std::string& error) {
    Streamer stream(instance, input, blockSize);
    zel::WavData output;
    output.sampleRate = input.sampleRate;
    output.channels = stream.outputChannels();
    // Each output channel gets one empty vector. block appends only each block's valid frames, so
    // the file ends with exactly the input's frame count.
    output.samples.assign(static_cast<size_t>(output.channels), {});
    return stream.whole(&output, error) && zel::writeWav(outPath, output, error);
}

}  // namespace zelhost
