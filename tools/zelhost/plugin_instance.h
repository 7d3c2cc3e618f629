// One plug-in instance driven through the standard host calling sequence:
// component and controller creation and initialization, connection (direct or
// through proxies), state synchronisation, bus set-up, activation, and the
// reverse teardown.
#pragma once

#include <string>
#include <vector>

#include "tools/zelhost/host_objects.h"
#include "vst3/vst3.h"

namespace zelhost {

struct BusLayout {
    int channels = 0;    // after the arrangement negotiation
    bool active = false;
};

class PluginInstance {
public:
    PluginInstance(vst3::IPluginFactory* factory, HostApplication* host);
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;
    ~PluginInstance() { shutdown(); }

    // How the two halves of a plug-in are made and joined.
    struct Wiring {
        bool useProxy = false;         // a forwarding proxy in each direction
        bool connect = true;           // connect the connection points at all
        bool controllerFirst = false;  // the controller (found by its class category) before the component
    };

    // Creates the component of class `cid`, its controller, and connects and
    // synchronises them. `useProxy` puts a forwarding proxy in each direction.
    bool create(const char* cid, bool useProxy, std::string& error) { return create(cid, Wiring{useProxy}, error); }
    bool create(const char* cid, const Wiring& wiring, std::string& error);

    // Negotiates bus arrangements (`wantedInputs[i]` for input bus i, 0 keeps
    // the plug-in's own; the main output is asked to match the main input),
    // activates the default-active buses and the first `usedInputs` inputs,
    // sets up processing and starts it.
    bool prepare(const std::vector<vst3::SpeakerArrangement>& wantedInputs, int usedInputs, double sampleRate,
                 int maxBlock, std::string& error);

    vst3::IComponent* component() const { return component_; }
    vst3::IAudioProcessor* processor() const { return processor_; }
    vst3::IEditController* controller() const { return controller_; }
    // The handler given to the controller (null without a controller).
    ComponentHandler* handler() const { return handler_; }
    // What a host does on a latency restart request: stop processing,
    // deactivate, activate and process again (the plug-in applies its new
    // latency on activation). False when activation failed.
    bool reactivate(std::string& error);
    // The process mode prepare sets up (real-time unless set before).
    void setProcessMode(vst3::int32 mode) { processMode_ = mode; }
    // How long the last setActive(true) of prepare took.
    double activationMs() const { return activationMs_; }
    const std::vector<BusLayout>& inputs() const { return inputs_; }
    const std::vector<BusLayout>& outputs() const { return outputs_; }
    // Messages passed through the proxies (0 without them).
    int messagesForwarded() const;

    // setProcessing(false), setActive(false), disconnect, terminate, release;
    // each step only when its counterpart happened.
    void shutdown();

private:
    std::vector<BusLayout> readBuses(vst3::BusDirection dir);

    vst3::IPluginFactory* factory_;
    HostApplication* host_;
    ComponentHandler* handler_ = nullptr;
    vst3::IComponent* component_ = nullptr;
    vst3::IAudioProcessor* processor_ = nullptr;
    vst3::IEditController* controller_ = nullptr;
    vst3::IConnectionPoint* componentPoint_ = nullptr;
    vst3::IConnectionPoint* controllerPoint_ = nullptr;
    ConnectionProxy* componentProxy_ = nullptr;   // carries the component's messages
    ConnectionProxy* controllerProxy_ = nullptr;  // carries the controller's messages
    bool singleObject_ = false;
    bool componentInitialized_ = false;
    bool controllerInitialized_ = false;
    bool connected_ = false;
    bool active_ = false;
    double activationMs_ = 0.0;
    vst3::int32 processMode_ = vst3::kRealtime;
    bool processing_ = false;
    std::vector<BusLayout> inputs_;
    std::vector<BusLayout> outputs_;
};

}  // namespace zelhost
