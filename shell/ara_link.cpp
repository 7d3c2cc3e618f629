/*
 * Forwards the shell's ARA needs to the araplugin entry objects: creates main factories and entry
 * points, and drives the processor's playback binding through its life. Each processor owns one
 * binding, made with it; setActive prepares it at the current rate, process renders into the
 * output, and destruction unbinds it.
 */
#include "shell/ara_link.h"

#include "araplugin/entry_objects.h"
#include "araplugin/playback_binding.h"
#include "shell/analyzer_processor.h"

namespace zel {

vst3::tresult createAraMainFactory(const char* iid, void** obj) { return araplugin::createMainFactory(iid, obj); }

// The processor is not consulted; each query creates a new main factory, as the class factory's
// call does.
vst3::tresult queryAraMainFactory(AnalyzerProcessor&, const char* iid, void** obj) {
    return araplugin::createMainFactory(iid, obj);
}

vst3::tresult queryAraEntryPoint(AnalyzerProcessor& processor, const char* iid, void** obj) {
    return araplugin::createEntryPoint(processor.araBinding(), iid, obj);
}

std::shared_ptr<araplugin::PlaybackBinding> makeAraBinding() { return std::make_shared<araplugin::PlaybackBinding>(); }

void releaseAraBinding(AnalyzerProcessor& processor) { processor.araBinding()->unbind(); }

void prepareAraPlayback(AnalyzerProcessor& processor) { processor.araBinding()->prepare(processor.sampleRate()); }

void renderAraPlayback(AnalyzerProcessor& processor, const vst3::ProcessContext* context, float* left, float* right,
                       int frames, bool offline) {
    // Without a process context the binding is told there is no position and given 0.
    processor.araBinding()->render(context != nullptr, context != nullptr ? context->projectTimeSamples : 0, left,
                                   right, frames, offline);
}

}  // namespace zel
