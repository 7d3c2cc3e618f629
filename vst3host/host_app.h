// The host application object every hosted plug-in receives (through
// setHostContext and initialize): its name, the factory for messages and
// attribute lists, and a component handler that ignores edits. One per
// process, created on first use and kept until the process ends.
#pragma once

#include <string>

#include "vst3host/ref_base.h"

namespace vst3host {

class HostApp final : public RefObject<vst3::IHostApplication, vst3::IPlugInterfaceSupport, vst3::IComponentHandler> {
public:
    // FUnknown
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    // IHostApplication
    vst3::tresult VST3_API getName(vst3::TChar* name) override;
    vst3::tresult VST3_API createInstance(char* cid, char* iid, void** obj) override;
    // IPlugInterfaceSupport
    vst3::tresult VST3_API isPlugInterfaceSupported(const char* iid) override;
    // IComponentHandler
    vst3::tresult VST3_API beginEdit(vst3::ParamID) override { return vst3::kResultOk; }
    vst3::tresult VST3_API performEdit(vst3::ParamID, vst3::ParamValue) override { return vst3::kResultOk; }
    vst3::tresult VST3_API endEdit(vst3::ParamID) override { return vst3::kResultOk; }
    vst3::tresult VST3_API restartComponent(vst3::int32) override { return vst3::kResultOk; }
};

// The process-wide host application object (never released).
HostApp* hostApp();

// The name given to plug-ins: ZEL_HOST_NAME when set and not empty, else "ZELAnalyzer".
std::string hostName();

// An ID as 32 lower-case hexadecimal digits in stored byte order ("null" for none).
std::string idHex(const char* id);

}  // namespace vst3host
