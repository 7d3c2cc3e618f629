// Component handlers given to hosted controllers. InstanceHandler belongs to
// one hosted instance and queues the controller's edits for the instance's
// next processing block; CompHandler is the process-wide one that setParameter
// announces changes to, and ignores them.
#pragma once

#include <atomic>

#include "vst3host/ref_base.h"

namespace vst3host {

struct HostedInstance;

class InstanceHandler final : public RefObject<vst3::IComponentHandler> {
public:
    explicit InstanceHandler(HostedInstance* instance) : instance_(instance) {}
    // The instance is going away; later edits from the plug-in are ignored.
    void detach() { instance_.store(nullptr, std::memory_order_release); }

    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::tresult VST3_API beginEdit(vst3::ParamID) override { return vst3::kResultOk; }
    vst3::tresult VST3_API performEdit(vst3::ParamID id, vst3::ParamValue valueNormalized) override;
    vst3::tresult VST3_API endEdit(vst3::ParamID) override { return vst3::kResultOk; }
    // Any thread, never blocks: the request is noted on the instance and acted
    // on later by its owner (serviceRestart), never from inside this call.
    vst3::tresult VST3_API restartComponent(vst3::int32 flags) override;

private:
    std::atomic<HostedInstance*> instance_;  // not counted
};

class CompHandler final : public RefObject<vst3::IComponentHandler> {
public:
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::tresult VST3_API beginEdit(vst3::ParamID) override { return vst3::kResultOk; }
    vst3::tresult VST3_API performEdit(vst3::ParamID, vst3::ParamValue) override { return vst3::kResultOk; }
    vst3::tresult VST3_API endEdit(vst3::ParamID) override { return vst3::kResultOk; }
    vst3::tresult VST3_API restartComponent(vst3::int32) override { return vst3::kResultOk; }
};

// The process-wide CompHandler (never released).
CompHandler* compHandler();

}  // namespace vst3host
