// The processor's calls into the graph, the mixer, the session, the capture,
// the analysis worker, hosted plug-ins and the state blob. Each is the single
// place where the processor reaches that subsystem; while a subsystem is not
// part of the module its call does nothing and the block passes unchanged.
#include "shell/analyzer_processor.h"

#include <exception>

#include "analysis/analysis_worker.h"
#include "base/log.h"
#include "graph/capture_buffer.h"
#include "graph/render_graph.h"
#include "mixer/instance_context.h"
#include "mixer/session.h"
#include "vst3host/hosted_editor.h"

namespace zel {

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

// Rebuilds an empty graph from the context's rack, then restores the mixer.
void AnalyzerProcessor::restorePendingState() {
    if (context_ == nullptr) return;
    bool rackHasSlots = false;
    {
        std::lock_guard<std::recursive_mutex> document(context_->documentLock);
        rackHasSlots = !context_->rack.slots.empty();
    }
    if (context_->graph.nodeCount() == 0 && rackHasSlots) rebuildGraphFromRack(*context_);
    if (context_->mixer == nullptr) return;
    Rack rack;
    {
        std::lock_guard<std::recursive_mutex> document(context_->documentLock);
        rack = context_->rack;
    }
    context_->mixer->applyRackChannels(rack);
    std::lock_guard<std::recursive_mutex> document(context_->documentLock);
    context_->rack.channels = rack.channels;  // class ids resolved from the modules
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

// Appends the output (zeros for a missing channel) to the process-wide capture.
void AnalyzerProcessor::appendCapture(const float* left, const float* right, int frames) {
    zel::appendCapture(left, right, frames);
}

// The state blob: nothing is saved yet.
vst3::tresult AnalyzerProcessor::writeStateBlob(vst3::IBStream*) { return vst3::kResultOk; }
vst3::tresult AnalyzerProcessor::readStateBlob(vst3::IBStream*) { return vst3::kResultOk; }

}  // namespace zel
