// Where the shell meets the ARA entry objects: the main factory class of the
// module, the entry points answered by the processor, and the processor's
// playback binding.
#pragma once

#include <memory>

#include "vst3/processor.h"
#include "vst3/types.h"

namespace araplugin {
class PlaybackBinding;
}

namespace zel {

class AnalyzerProcessor;

// Makes a main factory object and asks it for `iid` (the factory's
// createInstance for the ARA class). *obj is null unless the result is ok.
vst3::tresult createAraMainFactory(const char* iid, void** obj);
// The processor's answer for the ARA main factory ID.
vst3::tresult queryAraMainFactory(AnalyzerProcessor& processor, const char* iid, void** obj);
// The processor's answer for the ARA entry point IDs.
vst3::tresult queryAraEntryPoint(AnalyzerProcessor& processor, const char* iid, void** obj);

// A processor's binding, made with the processor.
std::shared_ptr<araplugin::PlaybackBinding> makeAraBinding();
// The processor is being destroyed: the implicit unbinding of ARA.
void releaseAraBinding(AnalyzerProcessor& processor);
// setActive(true): reads the regions a playback renderer renders.
void prepareAraPlayback(AnalyzerProcessor& processor);
// Audio thread, after the input was copied to the output: a playback
// renderer replaces it with its regions (offline: waiting for audio not read
// yet).
void renderAraPlayback(AnalyzerProcessor& processor, const vst3::ProcessContext* context, float* left, float* right,
                       int frames, bool offline);

}  // namespace zel
