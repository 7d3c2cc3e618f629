/*
 * Drives one plug-in instance through the VST3 host sequence. create makes and initializes the
 * component and its controller, joins them and copies the component state across. prepare
 * negotiates buses, then sets up and starts processing. Boolean flags record which steps
 * succeeded, so shutdown, also run by the destructor, undoes only what happened, whether create or
 * prepare stopped part way or ran through. Every interface pointer held here owns one reference,
 * including those obtained through query, and releaseAndClear drops it.
 */
#include "tools/zelhost/plugin_instance.h"

#include <chrono>
#include <cstdio>

#include "tools/zelhost/factory_info.h"
#include "tools/zelhost/trace.h"

namespace zelhost {
namespace {

// Returns the object's Interface carrying the reference that queryInterface added, for the caller
// to release; null for a null object or for any result other than kResultOk.
template <class Interface>
Interface* query(vst3::FUnknown* object) {
    void* obj = nullptr;
    if (object == nullptr || object->queryInterface(Interface::iid, &obj) != vst3::kResultOk) return nullptr;
    return static_cast<Interface*>(obj);
}

// Taking the pointer by reference lets it be nulled in place, so a later shutdown never releases
// it twice.
template <class T>
void releaseAndClear(T*& p) {
    if (p != nullptr) p->release();
    p = nullptr;
}

}  // namespace

PluginInstance::PluginInstance(vst3::IPluginFactory* factory, HostApplication* host)
    : factory_(factory), host_(host) {}

bool PluginInstance::create(const char* cid, const Wiring& wiring, std::string& error) {
    const bool useProxy = wiring.useProxy;
    void* obj = nullptr;
    vst3::tresult r = vst3::kResultOk;
    if (wiring.controllerFirst) {
        // The way a host that opens the editor side first does it: the
        // controller class is taken from the factory's list.
        vst3::PClassInfo info{};
        // A negative result means no class in the factory has the controller category.
        if (findClass(factory_, vst3::kVstComponentControllerClass, info) < 0) {
            error = "the module has no \"Component Controller Class\" class";
            return false;
        }
        r = factory_->createInstance(info.cid, vst3::IEditController::iid, &obj);
        trace("createInstance(controller %s, first) -> %s", idToStoredHex(info.cid).c_str(), resultText(r).c_str());
        if (r != vst3::kResultOk || obj == nullptr) {
            error = "createInstance of the controller failed (" + resultText(r) + ")";
            return false;
        }
        controller_ = static_cast<vst3::IEditController*>(obj);
        r = controller_->initialize(static_cast<vst3::IHostApplication*>(host_));
        trace("controller initialize -> %s", resultText(r).c_str());
        if (r != vst3::kResultOk) {
            error = "initialize of the controller failed (" + resultText(r) + ")";
            releaseAndClear(controller_);
            return false;
        }
        controllerInitialized_ = true;
        // Cleared so the component's createInstance starts from null and a failure there cannot
        // leave the controller pointer behind in obj.
        obj = nullptr;
    }
    r = factory_->createInstance(cid, vst3::IComponent::iid, &obj);
    trace("createInstance(component %s) -> %s", idToStoredHex(cid).c_str(), resultText(r).c_str());
    if (r != vst3::kResultOk || obj == nullptr) {
        error = "createInstance of the component failed (" + resultText(r) + ")";
        return false;
    }
    component_ = static_cast<vst3::IComponent*>(obj);

    vst3::TUID controllerCid{};
    // Asked before initialize; its result decides below whether a separate controller is created.
    const vst3::tresult cidResult = component_->getControllerClassId(controllerCid);
    r = component_->initialize(static_cast<vst3::IHostApplication*>(host_));
    trace("component initialize -> %s", resultText(r).c_str());
    if (r != vst3::kResultOk) {
        error = "initialize of the component failed (" + resultText(r) + ")";
        releaseAndClear(component_);  // a failed initialize is not followed by terminate
        return false;
    }
    componentInitialized_ = true;

    // A single-object plug-in answers IEditController itself and is not initialized twice.
    if (controller_ == nullptr) controller_ = query<vst3::IEditController>(component_);
    if (controllerInitialized_) {
        // made first, above
    } else if (controller_ != nullptr) {
        singleObject_ = true;
        trace("single-object plug-in");
    } else if (cidResult == vst3::kResultOk) {
        obj = nullptr;
        r = factory_->createInstance(controllerCid, vst3::IEditController::iid, &obj);
        trace("createInstance(controller %s) -> %s", idToStoredHex(controllerCid).c_str(), resultText(r).c_str());
        if (r == vst3::kResultOk && obj != nullptr) {
            controller_ = static_cast<vst3::IEditController*>(obj);
            r = controller_->initialize(static_cast<vst3::IHostApplication*>(host_));
            trace("controller initialize -> %s", resultText(r).c_str());
            if (r == vst3::kResultOk) {
                controllerInitialized_ = true;
            } else {
                releaseAndClear(controller_);
            }
        }
    } else {
        trace("getControllerClassId -> %s; no controller", resultText(cidResult).c_str());
    }

    if (controller_ != nullptr) {
        handler_ = new ComponentHandler();
        r = controller_->setComponentHandler(handler_);
        trace("setComponentHandler -> %s", resultText(r).c_str());
    }

    if (controller_ != nullptr && !singleObject_) {
        componentPoint_ = query<vst3::IConnectionPoint>(component_);
        controllerPoint_ = query<vst3::IConnectionPoint>(controller_);
        // With connect off, the points are still queried, and shutdown releases them without
        // disconnecting.
        if (!wiring.connect) {
            trace("connection points left unconnected");
        } else if (componentPoint_ != nullptr && controllerPoint_ != nullptr) {
            vst3::tresult a, b;
            // Each proxy wraps its own side's point and is connected to the other side, so each
            // direction passes through one proxy, whose count messagesForwarded reads.
            if (useProxy) {
                componentProxy_ = new ConnectionProxy(componentPoint_);
                controllerProxy_ = new ConnectionProxy(controllerPoint_);
                a = componentProxy_->connect(controllerPoint_);
                b = controllerProxy_->connect(componentPoint_);
            } else {
                a = componentPoint_->connect(controllerPoint_);
                b = controllerPoint_->connect(componentPoint_);
            }
            // Set whatever the two connect calls returned, so shutdown always disconnects a pair
            // it tried to connect.
            connected_ = true;
            trace("connect%s -> %s / %s", useProxy ? " through proxies" : "", resultText(a).c_str(),
                  resultText(b).c_str());
        } else {
            trace("no connection points");
        }

        // The controller learns the component's state.
        auto* stream = new MemoryStream();
        r = component_->getState(stream);
        trace("component getState -> %s (%u bytes)", resultText(r).c_str(), static_cast<unsigned>(stream->bytes().size()));
        if (r == vst3::kResultOk) {
            // getState leaves the position after what it wrote; rewinding lets setComponentState
            // read from the first byte. A failing getState skips the copy, and both results are
            // only traced.
            stream->seek(0, vst3::IBStream::kIBSeekSet, nullptr);
            r = controller_->setComponentState(stream);
            trace("controller setComponentState -> %s", resultText(r).c_str());
        }
        stream->release();
    }

    // Without IAudioProcessor, create fails, but the objects already made stay held until shutdown
    // releases them.
    processor_ = query<vst3::IAudioProcessor>(component_);
    if (processor_ == nullptr) {
        error = "the component has no IAudioProcessor";
        return false;
    }
    return true;
}

// Returns one record per audio bus in index order. A bus whose getBusInfo fails keeps the default
// record (0 channels, inactive), so positions still match bus indices, and a negative channel
// count becomes 0.
std::vector<BusLayout> PluginInstance::readBuses(vst3::BusDirection dir) {
    std::vector<BusLayout> buses;
    const vst3::int32 count = component_->getBusCount(vst3::kAudio, dir);
    for (vst3::int32 i = 0; i < count; ++i) {
        vst3::BusInfo info{};
        BusLayout bus;
        if (component_->getBusInfo(vst3::kAudio, dir, i, &info) == vst3::kResultOk) {
            bus.channels = info.channelCount > 0 ? info.channelCount : 0;
            bus.active = (info.flags & vst3::BusInfo::kDefaultActive) != 0;
        }
        buses.push_back(bus);
    }
    return buses;
}

bool PluginInstance::prepare(const std::vector<vst3::SpeakerArrangement>& wantedInputs, int usedInputs,
                             double sampleRate, int maxBlock, std::string& error) {
    inputs_ = readBuses(vst3::kInput);
    outputs_ = readBuses(vst3::kOutput);
    trace("buses: %u audio inputs, %u audio outputs", static_cast<unsigned>(inputs_.size()), static_cast<unsigned>(outputs_.size()));
    if (outputs_.empty()) {
        error = "the plug-in has no audio output bus";
        return false;
    }

    // Ask for the wanted layout; when the plug-in refuses, it keeps its own,
    // and the bus records say what that is.
    std::vector<vst3::SpeakerArrangement> ins(inputs_.size()), outs(outputs_.size());
    // Each arrangement starts from the plug-in's current one and is replaced only where a nonzero
    // one is wanted. Example: wantedInputs {stereo, 0} on a plug-in with two inputs asks for
    // stereo on input 0, leaves input 1 as it is, and asks for stereo on output 0 as well.
    for (size_t i = 0; i < ins.size(); ++i) {
        processor_->getBusArrangement(vst3::kInput, static_cast<vst3::int32>(i), &ins[i]);
        if (i < wantedInputs.size() && wantedInputs[i] != 0) ins[i] = wantedInputs[i];
    }
    for (size_t i = 0; i < outs.size(); ++i)
        processor_->getBusArrangement(vst3::kOutput, static_cast<vst3::int32>(i), &outs[i]);
    if (!wantedInputs.empty() && wantedInputs[0] != 0) outs[0] = wantedInputs[0];
    // The result is only traced; the buses are read again so the records hold what the plug-in
    // actually accepted.
    const vst3::tresult arranged = processor_->setBusArrangements(
        ins.empty() ? nullptr : ins.data(), static_cast<vst3::int32>(ins.size()), outs.data(),
        static_cast<vst3::int32>(outs.size()));
    trace("setBusArrangements -> %s", resultText(arranged).c_str());
    inputs_ = readBuses(vst3::kInput);
    outputs_ = readBuses(vst3::kOutput);

    // An input is activated when it is default-active or among the first usedInputs; with
    // usedInputs 1, an input 1 that is not default-active stays off.
    for (size_t i = 0; i < inputs_.size(); ++i) {
        if (static_cast<int>(i) < usedInputs) inputs_[i].active = true;
        if (inputs_[i].active) component_->activateBus(vst3::kAudio, vst3::kInput, static_cast<vst3::int32>(i), 1);
    }
    outputs_[0].active = true;
    for (size_t i = 0; i < outputs_.size(); ++i)
        if (outputs_[i].active) component_->activateBus(vst3::kAudio, vst3::kOutput, static_cast<vst3::int32>(i), 1);
    // Event buses are activated only when the plug-in marks them default-active.
    for (vst3::BusDirection dir : {vst3::kInput, vst3::kOutput}) {
        const vst3::int32 events = component_->getBusCount(vst3::kEvent, dir);
        for (vst3::int32 i = 0; i < events; ++i) {
            vst3::BusInfo info{};
            if (component_->getBusInfo(vst3::kEvent, dir, i, &info) == vst3::kResultOk &&
                (info.flags & vst3::BusInfo::kDefaultActive) != 0)
                component_->activateBus(vst3::kEvent, dir, i, 1);
        }
    }
    // Checked on the layout read back after setBusArrangements.
    if (outputs_[0].channels < 1) {
        error = "the main output bus has no channels";
        return false;
    }

    vst3::tresult r = processor_->canProcessSampleSize(vst3::kSample32);
    if (r != vst3::kResultOk) {
        error = "the plug-in cannot process 32-bit samples (" + resultText(r) + ")";
        return false;
    }
    vst3::ProcessSetup setup{processMode_, vst3::kSample32, maxBlock, sampleRate};
    r = processor_->setupProcessing(&setup);
    trace("setupProcessing(%g Hz, %d) -> %s", sampleRate, maxBlock, resultText(r).c_str());
    if (r != vst3::kResultOk) {
        error = "setupProcessing failed (" + resultText(r) + ")";
        return false;
    }
    // The requirements are only traced; the extra reference from query is released at once.
    if (auto* requirements = query<vst3::IProcessContextRequirements>(processor_)) {
        trace("process context requirements 0x%x", requirements->getProcessContextRequirements());
        requirements->release();
    }
    const auto activating = std::chrono::steady_clock::now();
    r = component_->setActive(1);
    activationMs_ =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - activating).count();
    trace("setActive(true) -> %s", resultText(r).c_str());
    if (r != vst3::kResultOk) {
        error = "setActive(true) failed (" + resultText(r) + ")";
        return false;
    }
    active_ = true;
    // processing_ is set whatever setProcessing returns, so shutdown and reactivate always send
    // the matching setProcessing(0).
    r = processor_->setProcessing(1);
    trace("setProcessing(true) -> %s", resultText(r).c_str());
    processing_ = true;
    return true;
}

// Both flags are cleared before reactivating, so when setActive(1) fails, shutdown neither stops
// processing nor deactivates a second time.
bool PluginInstance::reactivate(std::string& error) {
    if (processing_) processor_->setProcessing(0);
    if (active_) component_->setActive(0);
    processing_ = false;
    active_ = false;
    const vst3::tresult r = component_->setActive(1);
    trace("restart: setActive(true) -> %s", resultText(r).c_str());
    if (r != vst3::kResultOk) {
        error = "setActive(true) failed after a restart request (" + resultText(r) + ")";
        return false;
    }
    active_ = true;
    processor_->setProcessing(1);
    processing_ = true;
    return true;
}

// Sums the counts of both proxies; a missing proxy adds 0.
int PluginInstance::messagesForwarded() const {
    return (componentProxy_ ? componentProxy_->forwarded() : 0) + (controllerProxy_ ? controllerProxy_->forwarded() : 0);
}

// Processing stops before deactivation, and the points are disconnected and released before
// terminate. Each object is terminated before its last reference goes. A second call finds every
// flag false and every pointer null, and does nothing.
void PluginInstance::shutdown() {
    if (processing_) {
        trace("setProcessing(false)");
        processor_->setProcessing(0);
        processing_ = false;
    }
    if (active_) {
        trace("setActive(false)");
        component_->setActive(0);
        active_ = false;
    }
    if (connected_) {
        trace("disconnect");
        // A non-null component proxy means create made both proxies, so the controller proxy is
        // used without a check.
        if (componentProxy_ != nullptr) {
            componentProxy_->disconnect(controllerPoint_);
            controllerProxy_->disconnect(componentPoint_);
        } else {
            componentPoint_->disconnect(controllerPoint_);
            controllerPoint_->disconnect(componentPoint_);
        }
        connected_ = false;
    }
    releaseAndClear(componentProxy_);
    releaseAndClear(controllerProxy_);
    releaseAndClear(componentPoint_);
    releaseAndClear(controllerPoint_);
    if (componentInitialized_) {
        trace("component terminate");
        component_->terminate();
        componentInitialized_ = false;
    }
    if (controllerInitialized_) {
        trace("controller terminate");
        controller_->terminate();
        controllerInitialized_ = false;
    }
    // processor_ holds its own reference from query, so component_ is released as well; in a
    // single-object plug-in the one object is released through controller_, processor_ and
    // component_, once for each reference taken.
    releaseAndClear(controller_);
    releaseAndClear(processor_);
    releaseAndClear(component_);
    releaseAndClear(handler_);
}

}  // namespace zelhost
