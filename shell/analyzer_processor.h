// The audio component the host runs on a track: eight stereo inputs, one
// stereo output; copies the main input to the output, then runs the mixer and
// the instance's graph over it, counts the block and captures the result.
#pragma once

#include "shell/peer_id_sink.h"
#include "vst3/component.h"
#include "vst3/processor.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace araplugin {
class PlaybackBinding;
}

namespace zel {

class ConnectionPointImpl;
struct InstanceContext;
struct RenderTarget;

class AnalyzerProcessor final : public vst3::IComponent, public vst3::IAudioProcessor, public PeerIdSink {
public:
    static constexpr vst3::int32 kInputBusCount = 8;
    static constexpr double kDefaultSampleRate = 48000.0;

    AnalyzerProcessor();
    AnalyzerProcessor(const AnalyzerProcessor&) = delete;
    AnalyzerProcessor& operator=(const AnalyzerProcessor&) = delete;

    // FUnknown
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::uint32 VST3_API addRef() override;
    vst3::uint32 VST3_API release() override;
    // IPluginBase
    vst3::tresult VST3_API initialize(vst3::FUnknown* context) override;
    vst3::tresult VST3_API terminate() override;
    // IComponent
    vst3::tresult VST3_API getControllerClassId(char* classId) override;
    vst3::tresult VST3_API setIoMode(vst3::IoMode mode) override;
    vst3::int32 VST3_API getBusCount(vst3::MediaType type, vst3::BusDirection dir) override;
    vst3::tresult VST3_API getBusInfo(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                                      vst3::BusInfo* bus) override;
    vst3::tresult VST3_API getRoutingInfo(vst3::RoutingInfo* inInfo, vst3::RoutingInfo* outInfo) override;
    vst3::tresult VST3_API activateBus(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                                       vst3::TBool state) override;
    vst3::tresult VST3_API setActive(vst3::TBool state) override;
    vst3::tresult VST3_API setState(vst3::IBStream* state) override;
    vst3::tresult VST3_API getState(vst3::IBStream* state) override;
    // PeerIdSink: the processor always knows its own context; ids it hears are ignored.
    void receivePeerId(std::uint64_t) override {}
    // IAudioProcessor
    vst3::tresult VST3_API setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 numIns,
                                              vst3::SpeakerArrangement* outputs, vst3::int32 numOuts) override;
    vst3::tresult VST3_API getBusArrangement(vst3::BusDirection dir, vst3::int32 index,
                                             vst3::SpeakerArrangement* arr) override;
    vst3::tresult VST3_API canProcessSampleSize(vst3::int32 symbolicSampleSize) override;
    // Host UI thread: the figures of shell/host_figures.h, remembered as told.
    vst3::uint32 VST3_API getLatencySamples() override;
    vst3::tresult VST3_API setupProcessing(vst3::ProcessSetup* setup) override;
    vst3::tresult VST3_API setProcessing(vst3::TBool state) override;
    vst3::tresult VST3_API process(vst3::ProcessData* data) override;
    vst3::uint32 VST3_API getTailSamples() override;

    // The latency and tail the host last read (0 before it asked).
    std::uint32_t toldLatency() const { return toldLatency_.load(std::memory_order_acquire); }
    std::uint32_t toldTail() const { return toldTail_.load(std::memory_order_acquire); }

    // Set while an offline render uses the graph: blocks are then silenced and
    // not captured. Returns the previous value.
    bool exchangeRenderHold(bool hold) { return renderHold_.exchange(hold ? 1 : 0) != 0; }

    InstanceContext* context() const { return context_; }
    double sampleRate() const { return sampleRate_; }
    bool active() const { return active_ != 0; }
    bool processing() const { return processing_.load(std::memory_order_relaxed) != 0; }
    // This component's ARA binding (shell/ara_link.cpp); never null.
    const std::shared_ptr<araplugin::PlaybackBinding>& araBinding() const { return araBinding_; }

private:
    // The body of process (audio thread).
    vst3::tresult processBlock(vst3::ProcessData* data);
    ~AnalyzerProcessor();

    // The work of other subsystems, reached from the calls above.
    void startCaptureAndWorker();
    void configureGraph(vst3::int32 maxSamplesPerBlock);
    void configureMixer(vst3::int32 maxSamplesPerBlock);
    void closeGraphEditors();
    void restorePendingState();
    void publishContext();
    void reloadHostedPlugins();
    void armWakeWindow();
    void stopAnalysisWorker();
    int mixerActiveChannels();
    bool mixerSum(float* const* inLeft, float* const* inRight, int busCount, float* outLeft, float* outRight,
                  int frames);
    bool mixerChannelStrip(int channel, const float* inLeft, const float* inRight, float* outLeft,
                           float* outRight, int frames);
    void renderGraph(float* left, float* right, int frames);
    void appendCapture(const float* left, const float* right, int frames);
    std::uint64_t captureKey() const;
    void releaseCapture();
    vst3::tresult writeStateBlob(vst3::IBStream* stream);
    vst3::tresult readStateBlob(vst3::IBStream* stream);

    std::atomic<vst3::uint32> referenceCount_{1};
    std::atomic<std::uint8_t> renderHold_{0};
    std::atomic<std::uint32_t> toldLatency_{0};
    std::atomic<std::uint32_t> toldTail_{0};
    std::uint8_t active_ = 0;
    std::atomic<std::uint8_t> processing_{0};
    std::uint32_t fedMask_ = 0;
    double sampleRate_ = kDefaultSampleRate;
    InstanceContext* context_ = nullptr;
    ConnectionPointImpl* connectionPoint_ = nullptr;
    std::shared_ptr<araplugin::PlaybackBinding> araBinding_;
};

// The render target of an instance: its graph, its processor's rate and
// render hold. The processor is read under the context's processor lock each
// time it is reached: the context outlives the render, the processor may not.
// False when the instance has no processor.
bool processorRenderTarget(InstanceContext& context, RenderTarget& target);

}  // namespace zel
