// The edit controller (class index 1). It has no parameters; it saves and
// restores state for its instance and creates the editor view.
#pragma once

#include "graph/path_figures.h"
#include "shell/peer_id_sink.h"
#include "vst3/controller.h"

#include <atomic>
#include <cstdint>

namespace zel {

class ConnectionPointImpl;
struct InstanceContext;

class AnalyzerController final : public vst3::IEditController, public PeerIdSink {
public:
    AnalyzerController() = default;
    AnalyzerController(const AnalyzerController&) = delete;
    AnalyzerController& operator=(const AnalyzerController&) = delete;

    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::uint32 VST3_API addRef() override;
    vst3::uint32 VST3_API release() override;
    vst3::tresult VST3_API initialize(vst3::FUnknown* context) override;
    vst3::tresult VST3_API terminate() override;
    vst3::tresult VST3_API setComponentState(vst3::IBStream* state) override;
    vst3::tresult VST3_API setState(vst3::IBStream* state) override;
    vst3::tresult VST3_API getState(vst3::IBStream* state) override;
    vst3::int32 VST3_API getParameterCount() override { return 0; }
    vst3::tresult VST3_API getParameterInfo(vst3::int32 paramIndex, vst3::ParameterInfo* info) override;
    vst3::tresult VST3_API getParamStringByValue(vst3::ParamID id, vst3::ParamValue valueNormalized,
                                                 vst3::TChar* string) override;
    vst3::tresult VST3_API getParamValueByString(vst3::ParamID id, vst3::TChar* string,
                                                 vst3::ParamValue* valueNormalized) override;
    vst3::ParamValue VST3_API normalizedParamToPlain(vst3::ParamID, vst3::ParamValue value) override { return value; }
    vst3::ParamValue VST3_API plainParamToNormalized(vst3::ParamID, vst3::ParamValue value) override { return value; }
    vst3::ParamValue VST3_API getParamNormalized(vst3::ParamID) override { return 0.0; }
    vst3::tresult VST3_API setParamNormalized(vst3::ParamID, vst3::ParamValue) override { return vst3::kResultFalse; }
    vst3::tresult VST3_API setComponentHandler(vst3::IComponentHandler* handler) override;
    vst3::IPlugView* VST3_API createView(vst3::FIDString name) override;

    // PeerIdSink: the id of the processor's context, heard through the link.
    void receivePeerId(std::uint64_t id) override;

    // The context this controller works on: the paired one, else the one with
    // the known peer id, else the oldest context no controller holds yet.
    InstanceContext* pairedContext();

    // Host UI thread, from the idle timer that runs while the host has given
    // a component handler: acts on the hosted plug-ins' restart requests, and
    // when the latency or tail differs from what the processor last told the
    // host, asks the host (once per new figure) to restart with the latency
    // flag, after which it reads both again.
    void onIdle();

private:
    ~AnalyzerController();

    // Holds `context` (one reference taken by the caller's rules) as the
    // paired context and announces its id through the point.
    void pairWith(InstanceContext* context, bool addReference);
    // The context with this id, found or made, becomes the paired one.
    void pairWithId(std::uint64_t id);
    void unpair();
    vst3::tresult readState(vst3::IBStream* state);

    std::atomic<vst3::uint32> referenceCount_{1};
    InstanceContext* paired_ = nullptr;
    std::uint64_t knownPeerId_ = 0;
    ConnectionPointImpl* connectionPoint_ = nullptr;
    vst3::IComponentHandler* handler_ = nullptr;  // counted; given by the host
    void* idleTimer_ = nullptr;
    bool inIdle_ = false;        // a host may pump messages inside restartComponent
    bool announced_ = false;     // announcedFigures_ holds the last figures announced
    PathFigures announcedFigures_;
};

}  // namespace zel
