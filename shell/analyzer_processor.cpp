/*
 * The host-facing audio component: it answers the component and audio-processor calls, registers
 * itself in a shared instance context, and in process copies the main input to the output before
 * ARA playback, the mixer, the graph, block counting and capture run over it. The context's
 * processorLock guards context->processor, which the constructor sets and the destructor clears,
 * so code reaching the processor through the context sees it or null. setupProcessing sizes
 * capture, graph and mixer; setActive(true) prepares ARA playback and publishes the context;
 * setProcessing gates the mixer-to-capture stage; turning either off releases the capture.
 */
#include "shell/analyzer_processor.h"

#include "assistant/mcp_server.h"
#include "assistant/settings_file.h"
#include "base/audio_thread.h"
#include "base/entry_guard.h"
#include "base/log.h"
#include "base/log_values.h"
#include "graph/isolation_choice.h"
#include "graph/offline_render.h"
#include "mixer/instance_context.h"
#include "shell/ara_link.h"
#include "shell/audio_block_counter.h"
#include "shell/class_ids.h"
#include "shell/connection_point.h"
#include "vst3/ara.h"
#include "vst3/connection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace zel {

namespace {

// The settings' choice of which plug-ins run in processes of their own, read
// once per process (the settings panel applies later changes itself).
void applyPluginProcessSetting() {
    // call_once makes only the first processor constructed in the process read the file; later
    // instances keep whatever default was set then.
    static std::once_flag once;
    std::call_once(once, [] {
        SettingsFile settings;
        // When the file cannot be read the isolation default stays as it was; "crashed" is the
        // value used when the file has no such setting.
        if (settings.readSettingsFile(defaultSettingsPath()))
            setIsolationDefault(parseIsolationDefault(settings.settingValue(kSettingPluginProcess, "crashed")));
    });
}

}  // namespace
namespace {

// Writes an ASCII name into a 128-unit UTF-16 field.
void setBusName(vst3::String128 name, const char* text) {
    // Stops at 127 characters so index 127 is left for the terminator; "I2" writes 'I', '2' and
    // then the terminator at index 2.
    std::size_t i = 0;
    for (; i + 1 < 128 && text[i] != '\0'; ++i) name[i] = static_cast<char16_t>(text[i]);
    name[i] = u'\0';
}

// Arrangements a bus accepts: left and right, left only, or the standard mono
// speaker (which hosts use for one-channel buses).
bool acceptedArrangement(vst3::SpeakerArrangement arrangement) {
    // Exact comparison: any other arrangement, such as a surround layout, makes setBusArrangements
    // refuse the whole request.
    return arrangement == vst3::SpeakerArr::kStereo || arrangement == vst3::speaker::kSpeakerL ||
           arrangement == vst3::SpeakerArr::kMono;
}

// A null destination is a missing channel and is skipped; an equal pointer means the host
// processes in place and the data is already there. memmove tolerates overlapping host buffers; a
// null source writes silence.
void copyOrClear(float* destination, const float* source, int frames) {
    if (destination == nullptr || destination == source) return;
    if (source != nullptr) {
        std::memmove(destination, source, sizeof(float) * static_cast<std::size_t>(frames));
    } else {
        std::memset(destination, 0, sizeof(float) * static_cast<std::size_t>(frames));
    }
}

// The largest processing rate and block size a host may set up.
constexpr double kMaxSampleRate = 768000.0;
// 1 << 18 is 262144 frames per block.
constexpr vst3::int32 kMaxBlockSize = 1 << 18;


}  // namespace

// The binding is made before the body runs; the setting is applied before the first context is
// created. createContext may give null, and every later use of context_ checks for it.
AnalyzerProcessor::AnalyzerProcessor() : araBinding_(makeAraBinding()) {
    applyPluginProcessSetting();
    context_ = createContext();
    if (context_ != nullptr) {
        std::lock_guard<std::mutex> guard(context_->processorLock);
        context_->processor = this;
    }
}

// Teardown runs the worker, the capture and ARA down first, then detaches the connection point
// from this owner before dropping the processor's own reference to it.
AnalyzerProcessor::~AnalyzerProcessor() {
    // A host may release the processor without terminate: give up its hold
    // on the analysis worker either way (a no-op when it holds none).
    stopAnalysisWorker();
    releaseCapture();
    releaseAraBinding(*this);
    // clearOwner keeps peer-id messages that reach the connection point through references others
    // still hold from calling into a deleted processor.
    if (connectionPoint_ != nullptr) {
        connectionPoint_->clearOwner();
        connectionPoint_->release();
        connectionPoint_ = nullptr;
    }
    if (context_ != nullptr) {
        {
            std::lock_guard<std::mutex> guard(context_->processorLock);
            // Cleared only if it is still this processor, so an instance registered in the same
            // context since is left in place.
            if (context_->processor == this) context_->processor = nullptr;
        }
        releaseContext(context_);
        context_ = nullptr;
    }
}

vst3::tresult VST3_API AnalyzerProcessor::queryInterface(const char* iid, void** obj) {
    return guardEntry("proc: queryInterface", vst3::kResultFalse, [&]() -> vst3::tresult {
        if (obj == nullptr) return vst3::kInvalidArgument;
        *obj = nullptr;
        // *obj was already set to null, so each failing path below leaves the caller a null
        // pointer.
        if (iid == nullptr) return vst3::kNoInterface;
        // FUnknown and IPluginBase answer through IComponent: every object of the
        // component model answers FUnknown, and hosts ask for IPluginBase.
        if (vst3::sameId(iid, vst3::IComponent::iid) || vst3::sameId(iid, vst3::FUnknown::iid) ||
            vst3::sameId(iid, vst3::IPluginBase::iid)) {
            // Each successful answer adds one reference, which the caller gives back with release.
            addRef();
            *obj = static_cast<vst3::IComponent*>(this);
            return vst3::kResultOk;
        }
        if (vst3::sameId(iid, vst3::IAudioProcessor::iid)) {
            addRef();
            *obj = static_cast<vst3::IAudioProcessor*>(this);
            return vst3::kResultOk;
        }
        if (vst3::sameId(iid, ARA::IMainFactory::iid)) {
            logLine("ara: processor QI main factory");
            // Answered by a separate main factory object; no reference is taken on this processor.
            return queryAraMainFactory(*this, iid, obj);
        }
        if (vst3::sameId(iid, ARA::IPlugInEntryPoint::iid) || vst3::sameId(iid, ARA::IPlugInEntryPoint2::iid)) {
            const vst3::tresult result = queryAraEntryPoint(*this, iid, obj);
            logLinef("ara: processor QI entry point iid=%02X%02X%02X%02X result=%d", idByte(iid, 0), idByte(iid, 1),
                     idByte(iid, 2), idByte(iid, 3), static_cast<int>(result));
            return result;
        }
        if (vst3::sameId(iid, vst3::IConnectionPoint::iid)) {
            // Made on the first ask and kept for the processor's lifetime, seeded with the
            // context's peer id or 0 without a context; each answer adds a reference for the
            // caller.
            if (connectionPoint_ == nullptr) {
                connectionPoint_ = new ConnectionPointImpl(this, context_ != nullptr ? context_->peerId.load() : 0);
            }
            connectionPoint_->addRef();
            *obj = static_cast<vst3::IConnectionPoint*>(connectionPoint_);
            return vst3::kResultOk;
        }
        return vst3::kNoInterface;
    });
}

vst3::uint32 VST3_API AnalyzerProcessor::addRef() { return referenceCount_.fetch_add(1) + 1; }

// The count starts at 1; the object deletes itself when it reaches 0, and the private destructor
// leaves release as the only way to destroy it.
vst3::uint32 VST3_API AnalyzerProcessor::release() {
    const vst3::uint32 count = referenceCount_.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return count;
}

// The host context passed in is not used.
vst3::tresult VST3_API AnalyzerProcessor::initialize(vst3::FUnknown*) {
    return guardEntry("proc: initialize", vst3::kResultFalse, [&]() -> vst3::tresult {
        // The endpoint for other apps, when the user switched it on (once per process).
        startMcpFromSettings();
        return vst3::kResultOk;
    });
}

vst3::tresult VST3_API AnalyzerProcessor::terminate() {
    return guardEntry("proc: terminate", vst3::kResultFalse, [&]() -> vst3::tresult {
        // The destructor stops the worker too, so a processor released without terminate still
        // gives it up.
        stopAnalysisWorker();
        return vst3::kResultOk;
    });
}

vst3::tresult VST3_API AnalyzerProcessor::getControllerClassId(char* classId) {
    if (classId == nullptr) return vst3::kInvalidArgument;
    vst3::copyId(classId, kControllerClassId);
    return vst3::kResultOk;
}

vst3::tresult VST3_API AnalyzerProcessor::setIoMode(vst3::IoMode) { return vst3::kNotImplemented; }

vst3::int32 VST3_API AnalyzerProcessor::getBusCount(vst3::MediaType type, vst3::BusDirection dir) {
    // Eight audio inputs and one audio output; one event bus in each direction; any other media
    // type has none.
    if (type == vst3::kAudio) return dir == vst3::kInput ? kInputBusCount : 1;
    if (type == vst3::kEvent) return 1;
    return 0;
}

// Audio buses report two channels and event buses 16; only index 0 is active by default. Input 0
// and every output or event bus are named "A", input 1 "S", inputs 2 to 7 "I1" to "I6": index 3
// gives "I2".
vst3::tresult VST3_API AnalyzerProcessor::getBusInfo(vst3::MediaType type, vst3::BusDirection dir,
                                                     vst3::int32 index, vst3::BusInfo* bus) {
    return guardEntry("proc: getBusInfo", vst3::kResultFalse, [&]() -> vst3::tresult {
        if (bus == nullptr) return vst3::kInvalidArgument;
        if (type != vst3::kAudio && type != vst3::kEvent) return vst3::kInvalidArgument;
        if (dir != vst3::kInput && dir != vst3::kOutput) return vst3::kInvalidArgument;
        const bool audioInput = type == vst3::kAudio && dir == vst3::kInput;
        const vst3::int32 count = audioInput ? kInputBusCount : 1;
        if (index < 0 || index >= count) return vst3::kInvalidArgument;

        std::memset(bus, 0, sizeof(*bus));
        bus->mediaType = type;
        bus->direction = dir;
        bus->channelCount = type == vst3::kAudio ? 2 : 16;
        bus->busType = vst3::kMain;
        bus->flags = index == 0 ? static_cast<vst3::uint32>(vst3::BusInfo::kDefaultActive) : 0u;
        if (audioInput && index == 1) {
            setBusName(bus->name, "S");
        } else if (audioInput && index >= 2) {
            char name[8];
            std::snprintf(name, sizeof(name), "I%d", static_cast<int>(index - 1));
            setBusName(bus->name, name);
        } else {
            setBusName(bus->name, "A");
        }
        return vst3::kResultOk;
    });
}

vst3::tresult VST3_API AnalyzerProcessor::getRoutingInfo(vst3::RoutingInfo*, vst3::RoutingInfo*) {
    return vst3::kNotImplemented;
}

// Every request is accepted; processBlock checks each bus's buffers for itself instead of keeping
// activation state.
vst3::tresult VST3_API AnalyzerProcessor::activateBus(vst3::MediaType, vst3::BusDirection, vst3::int32,
                                                      vst3::TBool) {
    return vst3::kResultOk;
}

vst3::tresult VST3_API AnalyzerProcessor::setActive(vst3::TBool state) {
    return guardEntry("proc: setActive", vst3::kResultFalse, [&]() -> vst3::tresult {
        // Audio-thread failures counted since the last such call are reported here, off the audio
        // thread.
        reportAudioThreadFailures("proc: process");
        active_ = state != 0 ? 1 : 0;
        if (state == 0) releaseCapture();
        // ARA playback is prepared even when there is no context; the steps after it run only on
        // activation with a context, in this order.
        if (state != 0) prepareAraPlayback(*this);
        if (state == 0 || context_ == nullptr) return vst3::kResultOk;
        closeGraphEditors();
        restorePendingState();
        publishContext();
        reloadHostedPlugins();
        armWakeWindow();
        return vst3::kResultOk;
    });
}

vst3::tresult VST3_API AnalyzerProcessor::setState(vst3::IBStream* state) {
    return guardEntry("proc: setState", vst3::kResultFalse, [&]() -> vst3::tresult {
        // A null stream is accepted without changing any state.
        if (state == nullptr) {
            logLine("state: setState(null stream) -> ok");
            return vst3::kResultOk;
        }
        return readStateBlob(state);
    });
}

vst3::tresult VST3_API AnalyzerProcessor::getState(vst3::IBStream* state) {
    return guardEntry("proc: getState", vst3::kResultFalse, [&]() -> vst3::tresult {
        // Nothing is written for a null stream; ok is returned as for a size query.
        if (state == nullptr) {
            logLine("state: getState(null stream) -> ok (size query)");
            return vst3::kResultOk;
        }
        return writeStateBlob(state);
    });
}

vst3::tresult VST3_API AnalyzerProcessor::setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 numIns,
                                                             vst3::SpeakerArrangement* outputs,
                                                             vst3::int32 numOuts) {
    return guardEntry("proc: setBusArrangements", vst3::kResultFalse, [&]() -> vst3::tresult {
        // One to eight inputs and exactly one output; nine inputs, or two outputs, are refused.
        // Null arrays skip the per-bus checks but not the counts.
        if (numIns < 1 || numIns > kInputBusCount || numOuts != 1) return vst3::kResultFalse;
        if (inputs != nullptr) {
            for (vst3::int32 i = 0; i < numIns; ++i) {
                if (!acceptedArrangement(inputs[i])) return vst3::kResultFalse;
            }
        }
        if (outputs != nullptr && !acceptedArrangement(outputs[0])) return vst3::kResultFalse;
        return vst3::kResultOk;
    });
}

vst3::tresult VST3_API AnalyzerProcessor::getBusArrangement(vst3::BusDirection, vst3::int32,
                                                            vst3::SpeakerArrangement* arr) {
    if (arr == nullptr) return vst3::kInvalidArgument;
    *arr = vst3::SpeakerArr::kStereo;
    return vst3::kResultOk;
}

vst3::tresult VST3_API AnalyzerProcessor::canProcessSampleSize(vst3::int32 symbolicSampleSize) {
    // Only 32-bit float processing; processBlock ignores any other block.
    return symbolicSampleSize == vst3::kSample32 ? vst3::kResultOk : vst3::kResultFalse;
}

vst3::tresult VST3_API AnalyzerProcessor::setupProcessing(vst3::ProcessSetup* setup) {
    return guardEntry("proc: setupProcessing", vst3::kResultFalse, [&]() -> vst3::tresult {
        if (setup == nullptr) return vst3::kInvalidArgument;
        // A rate that is no audio rate, or a block no host uses, would size
        // every buffer of the graph, the mixer and the analysis from it.
        if (std::isnan(setup->sampleRate) || setup->sampleRate > kMaxSampleRate ||
            setup->maxSamplesPerBlock > kMaxBlockSize) {
            logLinef("proc: setupProcessing refused: rate %g, block %d", setup->sampleRate,
                     static_cast<int>(setup->maxSamplesPerBlock));
            return vst3::kInvalidArgument;
        }
        // Zero or negative rates pass the check above and fall back to 48000, so a rate of 0 runs
        // as 48000.
        sampleRate_ = setup->sampleRate > 0.0 ? setup->sampleRate : kDefaultSampleRate;
        // The capture and worker start before the graph and mixer are sized from the block limit.
        startCaptureAndWorker();
        configureGraph(setup->maxSamplesPerBlock);
        configureMixer(setup->maxSamplesPerBlock);
        return vst3::kResultOk;
    });
}

vst3::tresult VST3_API AnalyzerProcessor::setProcessing(vst3::TBool state) {
    return guardEntry("proc: setProcessing", vst3::kResultFalse, [&]() -> vst3::tresult {
        reportAudioThreadFailures("proc: process");
        // Relaxed store: the audio thread only needs to see the flag eventually; nothing else is
        // published with it.
        processing_.store(state != 0 ? 1 : 0, std::memory_order_relaxed);
        if (state == 0) releaseCapture();
        return vst3::kResultOk;
    });
}

// Audio thread. An exception is counted, never logged here; the next
// setProcessing or setActive reports it.
vst3::tresult VST3_API AnalyzerProcessor::process(vst3::ProcessData* data) {
    // Nothing thrown leaves through the host's audio call; the block is reported as failed
    // instead.
    try {
        return processBlock(data);
    } catch (...) {
        noteAudioThreadFailure();
        return vst3::kResultFalse;
    }
}

vst3::tresult AnalyzerProcessor::processBlock(vst3::ProcessData* data) {
    // Empty, missing or non-32-bit blocks leave the outputs untouched and still report ok.
    if (data == nullptr || data->numSamples <= 0 || data->symbolicSampleSize != vst3::kSample32) {
        return vst3::kResultOk;
    }
    // Marks the audio callback for as long as this block runs.
    AudioCallbackScope insideCallback;
    const int frames = data->numSamples;

    // Input buses that deliver audio; a one-channel bus feeds both sides.
    float* inLeft[kInputBusCount] = {};
    float* inRight[kInputBusCount] = {};
    // Inputs beyond the eighth are ignored; a null input array counts as no buses.
    const int busCount = data->inputs != nullptr ? std::min<int>(data->numInputs, kInputBusCount) : 0;
    std::uint32_t fed = 0;
    for (int i = 0; i < busCount; ++i) {
        const vst3::AudioBusBuffers& bus = data->inputs[i];
        if (bus.channelBuffers32 == nullptr || bus.numChannels <= 0) continue;
        inLeft[i] = bus.channelBuffers32[0];
        inRight[i] = bus.numChannels > 1 ? bus.channelBuffers32[1] : bus.channelBuffers32[0];
        // Bit i marks input i as delivering audio; buses 0 and 2 with buffers give fed = 0x05.
        fed |= 1u << i;
    }
    // Logs only when the pattern changes; fedMask_ starts at 0, so the first block with any fed
    // bus logs.
    if (fed != fedMask_) {
        fedMask_ = fed;
        logValues("bus: inputs=%d fed=0x%02x activeChannels=%d", static_cast<int>(data->numInputs),
                  static_cast<unsigned>(fed), std::min<int>(data->numInputs, kInputBusCount));
    }

    float* outLeft = nullptr;
    float* outRight = nullptr;
    if (data->outputs != nullptr && data->numOutputs > 0) {
        const vst3::AudioBusBuffers& bus = data->outputs[0];
        if (bus.channelBuffers32 != nullptr && bus.numChannels > 0) {
            outLeft = bus.channelBuffers32[0];
            // A one-channel output leaves outRight null, and every later write to it is skipped.
            if (bus.numChannels > 1) outRight = bus.channelBuffers32[1];
        }
    }

    // While an offline render holds the graph, the output is silenced and counting and capture are
    // skipped.
    if (renderHold_.load(std::memory_order_acquire) != 0) {
        copyOrClear(outLeft, nullptr, frames);
        copyOrClear(outRight, nullptr, frames);
        return vst3::kResultOk;
    }

    copyOrClear(outLeft, inLeft[0], frames);
    const float* rightSource = inRight[0] != nullptr ? inRight[0] : inLeft[0] != nullptr ? inLeft[0] : outLeft;
    copyOrClear(outRight, rightSource, frames);
    // ARA playback runs before the processing check, so it still reaches the output when
    // processing is off.
    renderAraPlayback(*this, data->processContext, outLeft, outRight, frames,
                      data->processMode == vst3::kOffline);

    // When processing is off, the mixer, the graph, block counting and capture are all skipped.
    if (processing_.load(std::memory_order_relaxed) == 0) return vst3::kResultOk;

    if (context_ != nullptr) {
        if (context_->mixerRole == 0) {
            // fed & (fed - 1) clears the lowest set bit, leaving non-zero only when two or more
            // buses feed: 0x05 gives 0x04, 0x01 gives 0.
            const bool severalFed = (fed & (fed - 1)) != 0;
            if (mixerActiveChannels() > 0 || severalFed) {
                mixerSum(inLeft, inRight, kInputBusCount, outLeft, outRight, frames);
            }
        } else if (context_->mixerRole == 1) {
            // A channel strip works on the main input only; roles other than 0 or 1 skip the mixer
            // and go straight to the graph.
            mixerChannelStrip(context_->channel, inLeft[0], inRight[0], outLeft, outRight, frames);
        }
        renderGraph(outLeft, outRight, frames);
    }
    // Counted only for blocks that reached this point, after the graph.
    countAudioBlock();
    appendCapture(outLeft, outRight, frames);
    return vst3::kResultOk;
}

bool processorRenderTarget(InstanceContext& context, RenderTarget& target) {
    {
        std::lock_guard<std::mutex> guard(context.processorLock);
        if (context.processor == nullptr) return false;
        // The rate is copied under the lock; without a processor, target is left unfilled and
        // false is returned.
        target.sampleRate = context.processor->sampleRate();
    }
    target.key = &context;
    target.graph = &context.graph;
    InstanceContext* held = &context;
    // The lambda holds the context, not the processor; the previous hold value exchangeRenderHold
    // returns is dropped.
    target.exchangeHold = [held](bool on) {
        std::lock_guard<std::mutex> guard(held->processorLock);
        if (held->processor != nullptr) held->processor->exchangeRenderHold(on);
    };
    return true;
}

}  // namespace zel
