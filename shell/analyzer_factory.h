// The module's one class factory: lists and creates the processor, the
// controller and the ARA main factory.
#pragma once

#include "vst3/factory.h"

namespace zel {

class AnalyzerFactory final : public vst3::IPluginFactory3 {
public:
    static constexpr int kClassCount = 3;

    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    // The factory is a static that lives as long as the module: not counted.
    vst3::uint32 VST3_API addRef() override { return 1; }
    vst3::uint32 VST3_API release() override { return 1; }

    vst3::tresult VST3_API getFactoryInfo(vst3::PFactoryInfo* info) override;
    vst3::int32 VST3_API countClasses() override { return kClassCount; }
    vst3::tresult VST3_API getClassInfo(vst3::int32 index, vst3::PClassInfo* info) override;
    vst3::tresult VST3_API createInstance(const char* cid, const char* iid, void** obj) override;
    vst3::tresult VST3_API getClassInfo2(vst3::int32 index, vst3::PClassInfo2* info) override;
    vst3::tresult VST3_API getClassInfoUnicode(vst3::int32 index, vst3::PClassInfoW* info) override;
    vst3::tresult VST3_API setHostContext(vst3::FUnknown* context) override;
};

AnalyzerFactory& analyzerFactory();

}  // namespace zel
