// The ARA objects are not part of the module yet: every request is refused,
// so hosts see a plain VST 3 effect.
#include "shell/ara_link.h"

namespace zel {

vst3::tresult createAraMainFactory(const char*, void** obj) {
    *obj = nullptr;
    return vst3::kNoInterface;
}

vst3::tresult queryAraMainFactory(AnalyzerProcessor&, const char*, void** obj) {
    *obj = nullptr;
    return vst3::kNoInterface;
}

vst3::tresult queryAraEntryPoint(AnalyzerProcessor&, const char*, void** obj) {
    *obj = nullptr;
    return vst3::kNoInterface;
}

}  // namespace zel
