// The processor's calls into the graph, the mixer, the session, the capture,
// the analysis worker, hosted plug-ins and the state blob. Each is the single
// place where the processor reaches that subsystem; while a subsystem is not
// part of the module its call does nothing and the block passes unchanged.
#include "shell/analyzer_processor.h"

#include "graph/render_graph.h"
#include "mixer/instance_context.h"

namespace zel {

// resetCapture(sampleRate_) then startWorker(sampleRate_).
void AnalyzerProcessor::startCaptureAndWorker() {}

// Under the graph's lock: a new sample rate or block size (<= 0 counts as 512)
// is taken and the graph marked for reconfiguration.
void AnalyzerProcessor::configureGraph(vst3::int32 maxSamplesPerBlock) {
    if (context_ != nullptr) context_->graph.setProcessFormat(sampleRate_, maxSamplesPerBlock);
}

// The mixer's set-up for sampleRate_ and the block size.
void AnalyzerProcessor::configureMixer(vst3::int32) {}

// closeEditorNoWait for every node's hosted plug-in, read under the graph lock.
void AnalyzerProcessor::closeGraphEditors() {}

// Rebuilds an empty graph from the context's rack, then restores the mixer.
void AnalyzerProcessor::restorePendingState() {}

// publish(*context_).
void AnalyzerProcessor::publishContext() {}

// Reloads the graph's hosted plug-ins when it is marked for reconfiguration,
// then the mixer's.
void AnalyzerProcessor::reloadHostedPlugins() {
    if (context_ == nullptr) return;
    if (context_->graph.reconfigurePending()) context_->graph.reloadPlugins();
}

// armWakeWindow(*context_) on this thread.
void AnalyzerProcessor::armWakeWindow() {}

// Stops the process-wide analysis worker: stop flag, join.
void AnalyzerProcessor::stopAnalysisWorker() {}

// The mixer's count of channels away from their defaults.
int AnalyzerProcessor::mixerActiveChannels() { return 0; }

// The mixer sums the input buses through their channel strips into the output.
bool AnalyzerProcessor::mixerSum(float* const*, float* const*, int, float*, float*, int) { return false; }

// The mixer applies one channel's strip from the main input to the output.
bool AnalyzerProcessor::mixerChannelStrip(int, const float*, const float*, float*, float*, int) { return false; }

// Renders the instance's graph in place over the output.
void AnalyzerProcessor::renderGraph(float* left, float* right, int frames) {
    zel::renderGraph(context_->graph, left, right, frames);
}

// Appends the output (zeros for a missing channel) to the process-wide capture.
void AnalyzerProcessor::appendCapture(const float*, const float*, int) {}

// The state blob: nothing is saved yet.
vst3::tresult AnalyzerProcessor::writeStateBlob(vst3::IBStream*) { return vst3::kResultOk; }
vst3::tresult AnalyzerProcessor::readStateBlob(vst3::IBStream*) { return vst3::kResultOk; }

}  // namespace zel
