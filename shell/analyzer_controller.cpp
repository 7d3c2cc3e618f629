#include "shell/analyzer_controller.h"

#include "base/log.h"

namespace zel {

vst3::tresult VST3_API AnalyzerController::queryInterface(const char* iid, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    if (vst3::sameId(iid, vst3::IEditController::iid)) {
        addRef();
        *obj = static_cast<vst3::IEditController*>(this);
        return vst3::kResultOk;
    }
    return vst3::kNoInterface;
}

vst3::uint32 VST3_API AnalyzerController::addRef() { return referenceCount_.fetch_add(1) + 1; }

vst3::uint32 VST3_API AnalyzerController::release() {
    const vst3::uint32 count = referenceCount_.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return count;
}

vst3::tresult VST3_API AnalyzerController::initialize(vst3::FUnknown*) { return vst3::kResultOk; }
vst3::tresult VST3_API AnalyzerController::terminate() { return vst3::kResultOk; }

// The controller keeps no state of its own yet; the processor's blob is
// read here once instances save one.
vst3::tresult VST3_API AnalyzerController::setComponentState(vst3::IBStream*) { return vst3::kResultOk; }
vst3::tresult VST3_API AnalyzerController::setState(vst3::IBStream*) { return vst3::kResultOk; }

vst3::tresult VST3_API AnalyzerController::getState(vst3::IBStream* state) {
    if (state == nullptr) logLine("state: ctrl getState(null stream) -> ok");
    return vst3::kResultOk;
}

vst3::tresult VST3_API AnalyzerController::getParameterInfo(vst3::int32, vst3::ParameterInfo*) {
    return vst3::kInvalidArgument;
}

vst3::tresult VST3_API AnalyzerController::getParamStringByValue(vst3::ParamID, vst3::ParamValue,
                                                                 vst3::TChar* string) {
    if (string != nullptr) string[0] = u'\0';
    return vst3::kResultFalse;
}

vst3::tresult VST3_API AnalyzerController::getParamValueByString(vst3::ParamID, vst3::TChar*,
                                                                 vst3::ParamValue* valueNormalized) {
    if (valueNormalized != nullptr) *valueNormalized = 0.0;
    return vst3::kResultFalse;
}

vst3::tresult VST3_API AnalyzerController::setComponentHandler(vst3::IComponentHandler*) {
    return vst3::kResultOk;
}

// The editor view is not part of the module yet.
vst3::IPlugView* VST3_API AnalyzerController::createView(vst3::FIDString) { return nullptr; }

}  // namespace zel
