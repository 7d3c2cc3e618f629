// The processor's calls into the graph, the mixer, the session, the capture,
// the analysis worker, hosted plug-ins and the state blob. Each is the single
// place where the processor reaches that subsystem; while a subsystem is not
// part of the module its call does nothing and the block passes unchanged.
#include "shell/analyzer_processor.h"

#include <chrono>
#include <exception>

#include "analysis/analysis_worker.h"
#include "base/entry_guard.h"
#include "base/log.h"
#include "graph/capture_buffer.h"
#include "graph/render_graph.h"
#include "mixer/capture_source.h"
#include "mixer/current_instance.h"
#include "mixer/instance_context.h"
#include "mixer/session.h"
#include "shell/connection_point.h"
#include "shell/host_figures.h"
#include "shell/instance_state.h"
#include "shell/state_blob.h"
#include "shell/stream_text.h"
#include "vst3/stream.h"
#include "vst3host/hosted_editor.h"

namespace zel {

// The hosted plug-ins' latency along the slowest path, and how long the
// output may ring on; each remembered as what the host was told.
vst3::uint32 VST3_API AnalyzerProcessor::getLatencySamples() {
    return guardEntry("proc: getLatencySamples", vst3::uint32{0}, [&]() -> vst3::uint32 {
        const std::uint32_t latency = context_ != nullptr ? instanceFigures(*context_).latency : 0;
        toldLatency_.store(latency, std::memory_order_release);
        return latency;
    });
}

vst3::uint32 VST3_API AnalyzerProcessor::getTailSamples() {
    return guardEntry("proc: getTailSamples", vst3::uint32{0}, [&]() -> vst3::uint32 {
        const std::uint32_t tail = context_ != nullptr ? instanceFigures(*context_).tail : 0;
        toldTail_.store(tail, std::memory_order_release);
        return tail;
    });
}

// resetCapture(sampleRate_) then startWorker(sampleRate_).
void AnalyzerProcessor::startCaptureAndWorker() {
    resetCapture(sampleRate_);
    try {
        startWorker(sampleRate_, this);
    } catch (const std::exception& e) {
        // No analysis thread: audio still passes and is captured.
        logLinef("proc: analysis worker could not start: %s", e.what());
    }
}

// Under the graph's lock: a new sample rate or block size (<= 0 counts as 512)
// is taken and the graph marked for reconfiguration.
void AnalyzerProcessor::configureGraph(vst3::int32 maxSamplesPerBlock) {
    if (context_ != nullptr) context_->graph.setProcessFormat(sampleRate_, maxSamplesPerBlock);
}

// The mixer's set-up for sampleRate_ and the block size.
void AnalyzerProcessor::configureMixer(vst3::int32 maxSamplesPerBlock) {
    if (context_ != nullptr && context_->mixer != nullptr) context_->mixer->prepareMixer(sampleRate_, maxSamplesPerBlock);
}

// closeEditorNoWait for every node's hosted plug-in, read under the graph lock.
void AnalyzerProcessor::closeGraphEditors() {
    if (context_ == nullptr) return;
    NodeGraph& graph = context_->graph;
    for (std::int32_t i = 0; i < graph.nodeCount(); ++i) {
        vst3host::HostedInstance* instance = graph.getInstance(i);  // takes the graph lock
        if (instance != nullptr) vst3host::closeEditorNoWait(instance);
    }
}

// Rebuilds an empty graph from the context's rack, reloads plug-ins awaiting
// a new processing format with their states, then restores the mixer.
void AnalyzerProcessor::restorePendingState() {
    if (context_ != nullptr) zel::restorePendingState(*context_);
}

// publish(*context_).
void AnalyzerProcessor::publishContext() {
    if (context_ != nullptr) publish(*context_);
}

// Reloads the graph's hosted plug-ins when it is marked for reconfiguration,
// then the mixer's.
void AnalyzerProcessor::reloadHostedPlugins() {
    if (context_ == nullptr) return;
    if (context_->graph.reconfigurePending()) context_->graph.reloadPlugins();
    if (context_->mixer != nullptr) context_->mixer->reloadMixerPlugins();
}

// armWakeWindow(*context_) on this thread.
void AnalyzerProcessor::armWakeWindow() {
    if (context_ != nullptr) zel::armWakeWindow(*context_);
}

// Gives up this processor's hold on the process-wide analysis worker; the
// worker stops when its last holder lets go (or at module exit).
void AnalyzerProcessor::stopAnalysisWorker() { releaseWorker(this); }

// The mixer's count of channels away from their defaults.
int AnalyzerProcessor::mixerActiveChannels() {
    return context_ != nullptr && context_->mixer != nullptr ? context_->mixer->nonDefaultChannels() : 0;
}

// The mixer sums the input buses through their channel strips into the output.
bool AnalyzerProcessor::mixerSum(float* const* inLeft, float* const* inRight, int busCount, float* outLeft,
                                 float* outRight, int frames) {
    if (context_ == nullptr || context_->mixer == nullptr) return false;
    return context_->mixer->processMixerSum(inLeft, inRight, busCount, outLeft, outRight, frames);
}

// The mixer applies one channel's strip from the main input to the output.
bool AnalyzerProcessor::mixerChannelStrip(int channel, const float* inLeft, const float* inRight, float* outLeft,
                                          float* outRight, int frames) {
    if (context_ == nullptr || context_->mixer == nullptr) return false;
    return context_->mixer->processChannelStrip(channel, inLeft, inRight, outLeft, outRight, frames);
}

// Renders the instance's graph in place over the output.
void AnalyzerProcessor::renderGraph(float* left, float* right, int frames) {
    zel::renderGraph(context_->graph, left, right, frames);
}

// Appends the output (zeros for a missing channel) to the process-wide capture
// when this instance is the one feeding it; an instance that has just taken the
// capture over resets it first, so that it holds one track only.
void AnalyzerProcessor::appendCapture(const float* left, const float* right, int frames) {
    if (context_ != nullptr) {
        const std::uint64_t peer = context_->peerId.load(std::memory_order_relaxed);
        const bool current = peer != 0 && peer == currentInstance();
        const std::int32_t role = context_->mixerRole.load(std::memory_order_relaxed);
        const std::int32_t channel = context_->channel.load(std::memory_order_relaxed);
        const auto nowMs = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now().time_since_epoch())
                                                          .count());
        CaptureBuffer& capture = captureBuffer();
        switch (captureSource().claim(captureKey(), captureRank(current, role, channel), nowMs)) {
            case CaptureSource::Claim::Skip:
                return;
            case CaptureSource::Claim::TookOver:
                capture.reset(sampleRate_);
                capture.setSource(role, channel);
                break;
            case CaptureSource::Claim::Feed:
                // The same track under a new mixer role or channel.
                if (capture.sourceRole() != role || capture.sourceChannel() != channel) capture.setSource(role, channel);
                break;
        }
    }
    zel::appendCapture(left, right, frames);
}

// This instance's key as a capture source: its context's address, stable for
// the context's life.
std::uint64_t AnalyzerProcessor::captureKey() const {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(context_));
}

// Lets another instance feed the capture (processing stopped).
void AnalyzerProcessor::releaseCapture() {
    if (context_ != nullptr) captureSource().release(captureKey());
}

// getState with a stream: the context's blob written through it.
vst3::tresult AnalyzerProcessor::writeStateBlob(vst3::IBStream* stream) {
    if (context_ == nullptr) {
        logLine("state: getState FAILED - no graph state");
        return vst3::kInvalidArgument;
    }
    const auto start = std::chrono::steady_clock::now();
    vst3::int64 position = -1;
    if (stream->tell(&position) != vst3::kResultOk) position = -1;
    const std::string text = serializeState(*context_);
    const bool ok = writeStreamText(*stream, text);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    logLinef("state: getState bytes=%llu ok=%d pos=%lld %lu ms", static_cast<unsigned long long>(text.size()), ok ? 1 : 0,
             static_cast<long long>(position), static_cast<unsigned long>(ms.count()));
    return ok ? vst3::kResultOk : vst3::kNotInitialized;
}

// setState with a stream: the blob's id is adopted when no other instance
// has it, then the blob is applied unless it is the one applied last. A blob
// that cannot be applied changes nothing; the host is not told.
vst3::tresult AnalyzerProcessor::readStateBlob(vst3::IBStream* stream) {
    if (context_ == nullptr) return vst3::kInvalidArgument;
    const std::string text = readStreamText(*stream);
    if (text.empty()) {
        logLine("state: setState read failed");
        return vst3::kResultFalse;
    }
    logLinef("state: setState bytes=%llu", static_cast<unsigned long long>(text.size()));
    if (const auto id = readBlobId(text); id.has_value() && *id != 0 && *id != context_->peerId.load()) {
        InstanceContext* holder = findContextById(*id);
        if (holder == nullptr || holder == context_) {
            context_->peerId = *id;
            if (connectionPoint_ != nullptr) connectionPoint_->setId(*id);
        }
    }
    bool same = false;
    {
        std::lock_guard<std::recursive_mutex> document(context_->documentLock);
        same = context_->lastAppliedText == text;
    }
    if (!same && !applyState(*context_, text)) {
        logLinef("state: setState parse failed, ignored: %.80s", text.c_str());
    }
    return vst3::kResultOk;
}

}  // namespace zel
