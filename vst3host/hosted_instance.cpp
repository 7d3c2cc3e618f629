// The staged load, processing, parameters, state and unload of hosted plug-ins.
#include "vst3host/hosted_instance.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/base64.h"
#include "base/env.h"
#include "base/log.h"
#include "vst3/vst3.h"
#include "vst3host/class_record.h"
#include "vst3host/component_handlers.h"
#include "vst3host/crash_memory.h"
#include "vst3host/editor_window.h"
#include "vst3host/host_app.h"
#include "vst3host/hosted_editor.h"
#include "vst3host/instance_thread.h"
#include "vst3host/isolated_instance.h"
#include "vst3host/mem_stream.h"
#include "vst3host/message_proxy.h"
#include "vst3host/param_changes.h"
#include "vst3host/plugin_module.h"
#include "vst3host/plugin_text.h"

namespace vst3host {

namespace {

// Per thread: COM is initialized once on each thread that loads a plug-in. The result of
// CoInitializeEx is not checked, and the flag is set either way, so a thread tries only once.
thread_local bool comReady = false;

template <class T>
void releaseAndClear(T*& object) {
    // Releases at most once and then nulls the pointer, so a second unload finds nothing to
    // release.
    if (object != nullptr) object->release();
    object = nullptr;
}

template <class Interface, class From>
Interface* queryFor(From* from, vst3::tresult* result = nullptr) {
    void* obj = nullptr;
    // A null source counts as kNoInterface. On success the returned pointer carries the reference
    // the query added, which the caller must release.
    const vst3::tresult r = from != nullptr ? from->queryInterface(Interface::iid, &obj) : vst3::kNoInterface;
    if (result != nullptr) *result = r;
    return r == vst3::kResultOk ? static_cast<Interface*>(obj) : nullptr;
}

void traceItem(std::string& trace, const char* key, long long value) {
    // Appends the key, the number and "; ". For example, traceItem(t, "pc=", 12) adds "pc=12; " to
    // the load trace.
    trace += key;
    trace += std::to_string(value);
    trace += "; ";
}

bool envStartsWithOne(const char* name) {
    const auto value = zel::envVar(name);
    // Only the first character is checked, so "1", "10" and "1x" all count. An unset, empty or "0"
    // variable does not.
    return value && !value->empty() && (*value)[0] == '1';
}

std::string busName(const vst3::BusInfo& info) { return utf16ToUtf8(info.name, 128); }

void logBuses(vst3::IComponent* component, vst3::BusDirection direction, std::int32_t count, const char* format) {
    for (std::int32_t i = 0; i < count; ++i) {
        vst3::BusInfo info{};
        // Only audio buses are logged, and a bus whose info cannot be read is skipped silently.
        if (component->getBusInfo(vst3::kAudio, direction, i, &info) != vst3::kResultOk) continue;
        zel::hostDebug(format, static_cast<int>(i), static_cast<int>(info.channelCount), static_cast<int>(info.busType),
                       static_cast<unsigned>(info.flags), busName(info).c_str());
    }
}

// Finds a controller for the component: the component itself, the class it
// names, or the first controller class of the module that can be made.
vst3::IEditController* acquireController(HostedInstance& in, HostedModule& module) {
    zel::hostDebugText("stage: controller acquisition");
    zel::hostDebugText("stage: qi component as controller");
    vst3::tresult qi = vst3::kNoInterface;
    // First try: the component object may be its own controller.
    vst3::IEditController* candidate = queryFor<vst3::IEditController>(in.component, &qi);
    zel::hostDebug("stage: qi returned %d ptr=%p", static_cast<int>(qi), static_cast<void*>(candidate));
    traceItem(in.loadTrace, "qiController=", qi);
    zel::hostDebugText("stage: trace appended");
    // A controller the instance already holds is adopted and the field cleared, so only the
    // returned pointer refers to it.
    if (candidate == nullptr && in.controller != nullptr) {
        candidate = in.controller;
        in.controller = nullptr;
    }
    if (candidate == nullptr) {
        zel::hostDebugText("stage: getControllerClassId");
        vst3::TUID cid{};
        const vst3::tresult got = in.component->getControllerClassId(cid);
        bool zero = true;
        // A class ID of all zero bytes means the component names no controller class. The factory
        // is then not asked.
        for (char byte : cid) zero = zero && byte == 0;
        in.loadTrace += "getControllerClassId=" + std::to_string(got) + (zero ? "(zero)" : "(cid)") + "; ";
        if (!zero && got == vst3::kResultOk) {
            zel::hostDebugText("stage: create controller instance");
            void* obj = nullptr;
            const vst3::tresult made = module.factory->createInstance(cid, vst3::IEditController::iid, &obj);
            traceItem(in.loadTrace, "factoryController=", made);
            if (made == vst3::kResultOk && obj != nullptr) candidate = static_cast<vst3::IEditController*>(obj);
        }
    }
    if (candidate == nullptr) {
        const vst3::int32 count = module.factory->countClasses();
        // Last resort: the first class in the module's factory whose category is the controller
        // category and which can be created. Records that cannot be read are skipped.
        for (vst3::int32 i = 0; i < count && candidate == nullptr; ++i) {
            ClassRecord record;
            if (!readClassRecord(module.factory, module.factory2, module.factory3, i, record)) continue;
            if (record.category != vst3::kVstComponentControllerClass) continue;
            void* obj = nullptr;
            const char* cid = reinterpret_cast<const char*>(record.classId.data());
            if (module.factory->createInstance(cid, vst3::IEditController::iid, &obj) == vst3::kResultOk &&
                obj != nullptr)
                candidate = static_cast<vst3::IEditController*>(obj);
        }
        if (candidate != nullptr) in.loadTrace += "classScanController=1; ";
    }
    if (candidate != nullptr) {
        vst3::tresult ctrlQi = vst3::kNoInterface;
        // The candidate is queried for IEditController once more. When the object hands back a
        // different pointer for that interface, the original reference is released and the queried
        // pointer is kept. If the query fails, the candidate is kept as it was.
        vst3::IEditController* queried = queryFor<vst3::IEditController>(candidate, &ctrlQi);
        traceItem(in.loadTrace, "ctrlQI=", ctrlQi);
        if (queried != nullptr) {
            if (queried != candidate) in.loadTrace += "ctrlAdjusted=1; ";
            candidate->release();
            candidate = queried;
        }
    }
    traceItem(in.loadTrace, "controller=", candidate != nullptr ? 1 : 0);
    return candidate;
}

void connectController(HostedInstance& in) {
    zel::hostDebugText("stage: controller initialize");
    // A failed initialize is only traced. Loading goes on with the controller as it is.
    const vst3::tresult init = in.controller->initialize(static_cast<vst3::IHostApplication*>(hostApp()));
    zel::hostDebug("load: controller initialize -> %d", static_cast<int>(init));
    if (init != vst3::kResultOk) traceItem(in.loadTrace, "controllerInit=", init);

    zel::hostDebugText("stage: connect points");
    in.componentPoint = queryFor<vst3::IConnectionPoint>(in.component);
    in.controllerPoint = queryFor<vst3::IConnectionPoint>(in.controller);
    // The handler is created once per instance and reused if a later stage connects again. It is
    // detached and released in unloadInstance.
    if (in.handler == nullptr) in.handler = new InstanceHandler(&in);
    in.controller->setComponentHandler(in.handler);
    zel::hostDebug("load: componentCp=%p controllerCp=%p", static_cast<void*>(in.componentPoint),
                   static_cast<void*>(in.controllerPoint));
    in.loadTrace += std::string("cp=") + (in.componentPoint ? "1" : "0") + (in.controllerPoint ? "1" : "0") + "; ";

    // Connections are made only when both sides have a connection point. Each side is connected to
    // a MessageProxy that forwards to the other side's point. If only one side has a point, that
    // point is still held and later released by unloadInstance.
    if (in.componentPoint != nullptr && in.controllerPoint != nullptr) {
        in.proxyToController = new MessageProxy(in.controllerPoint, "ctrl<-comp");
        in.proxyToComponent = new MessageProxy(in.componentPoint, "comp<-ctrl");
        const vst3::tresult a = in.componentPoint->connect(in.proxyToController);
        zel::hostDebug("load: compCP->connect(ctrlProxy) -> %d", static_cast<int>(a));
        const vst3::tresult b = in.controllerPoint->connect(in.proxyToComponent);
        zel::hostDebug("load: ctrlCP->connect(compProxy) -> %d", static_cast<int>(b));
        in.loadTrace += "connect=" + std::to_string(a) + "/" + std::to_string(b) + "; ";
        // The parameter count is traced after connecting because some controllers fill in their
        // parameters only then.
        traceItem(in.loadTrace, "pcAfterConnect=", in.controller->getParameterCount());
    }
}

// Hands the component's state to the controller so both start in agreement.
void syncControllerState(HostedInstance& in) {
    zel::hostDebugText("stage: getState/setComponentState");
    auto* state = new MemStream();
    // If the component reports no state, or an empty one, the controller is not told anything.
    if (in.component->getState(state) != vst3::kResultOk || state->data().empty()) {
        in.loadTrace += "setComponentState=noState; ";
    } else {
        // The controller reads from a fresh stream that holds the same bytes, not from the stream
        // the component just wrote into.
        auto* copy = new MemStream(state->data());
        traceItem(in.loadTrace, "setComponentState=", in.controller->setComponentState(copy));
        copy->release();
    }
    state->release();
}

// On the Windows C++ ABI the first word of a polymorphic object points to its table of virtual
// functions. This returns that table's first entry. The result is only compared, never called.
const void* firstVirtual(const void* object) { return **static_cast<const void* const* const*>(object); }

// Some plug-ins answer the controller query only once they are connected; a
// controller without parameters is swapped for such a late answer.
void checkControllerParameters(HostedInstance& in) {
    const void* controllerObject = in.controller;
    const void* componentObject = in.component;
    traceItem(in.loadTrace, "samePtr=", controllerObject == componentObject ? 1 : 0);
    traceItem(in.loadTrace, "sameVtable=", firstVirtual(controllerObject) == firstVirtual(componentObject) ? 1 : 0);
    const vst3::int32 count = in.controller->getParameterCount();
    traceItem(in.loadTrace, "pc=", count);
    // A controller that already has at least one parameter is kept as it is.
    if (count >= 1) return;
    vst3::IEditController* other = queryFor<vst3::IEditController>(in.component);
    if (other == nullptr) return;
    const vst3::int32 otherCount = other->getParameterCount();
    const void* otherObject = other;
    // The component's own answer replaces the controller only when it is a third object with at
    // least one parameter. The old controller is terminated and released first. Any other answer
    // is released and the old controller stays.
    if (otherObject != controllerObject && otherObject != componentObject && otherCount >= 1) {
        in.controller->terminate();
        in.controller->release();
        in.controller = other;
    } else {
        other->release();
    }
    traceItem(in.loadTrace, "altPc=", otherCount);
}

void activateBuses(HostedInstance& in, vst3::BusDirection direction, std::int32_t count, std::int32_t alwaysOn) {
    for (std::int32_t i = 0; i < count; ++i) {
        // The first alwaysOn buses are switched on regardless of their flags. Later buses are
        // switched on only if they are marked default-active. loadInstance passes 2 for inputs
        // (main and first side chain) and 1 for outputs (main only).
        bool on = i < alwaysOn;
        if (!on) {
            vst3::BusInfo info{};
            on = in.component->getBusInfo(vst3::kAudio, direction, i, &info) == vst3::kResultOk &&
                 (info.flags & vst3::BusInfo::kDefaultActive) != 0;
        }
        in.component->activateBus(vst3::kAudio, direction, i, on ? 1 : 0);
    }
}

// The module's file or bundle name without folders and extension.
bool fail(HostedInstance& in, std::string& error, const char* message) {
    // Records the message, unloads everything loaded so far and returns false, so each failing
    // stage of loadInstance can end with return fail(...).
    error = message;
    unloadInstance(in);
    return false;
}

}  // namespace

// Destroying an instance goes through the same unload path as an explicit unload.
HostedInstance::~HostedInstance() { unloadInstance(*this); }

bool loadInstance(HostedInstance& in, const std::string& path, const ClassId& classId, double sampleRate,
                  std::int32_t blockSize, std::string& error) {
    if (!comReady) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        comReady = true;
    }
    // Any plug-in already in this instance is unloaded first, so the same object can be reloaded
    // in place, as reload does.
    unloadInstance(in);
    in.loadTrace.clear();
    // The thread that loads the plug-in is recorded as its owner.
    in.ownerThreadId = GetCurrentThreadId();
    // Marked as loading until the load is through, so that a crash in it is remembered.
    in.crashMark = claimCrashMark(classId, moduleName(path));

    zel::hostDebugText("stage: loadModule");
    HostedModule* module = loadModule(path, error);
    // loadModule has already filled in error. The unload here releases the crash mark claimed
    // above.
    if (module == nullptr) {
        unloadInstance(in);
        return false;
    }
    in.loadTrace += "module ok; ";

    vst3::IHostApplication* host = hostApp();
    // Only a factory exposing the third factory interface is given the host context.
    if (module->factory3 != nullptr) module->factory3->setHostContext(host);
    void* obj = nullptr;
    const char* cid = reinterpret_cast<const char*>(classId.data());
    if (module->factory->createInstance(cid, vst3::IComponent::iid, &obj) != vst3::kResultOk || obj == nullptr)
        return fail(in, error, "createInstance(IComponent) failed");
    in.component = static_cast<vst3::IComponent*>(obj);
    zel::hostDebugText("stage: component created");
    zel::hostDebugText("stage: component initialize");
    // With ZEL_INIT_NULL starting with '1', the component is initialized without a host context.
    vst3::FUnknown* context = envStartsWithOne("ZEL_INIT_NULL") ? nullptr : host;
    if (in.component->initialize(context) != vst3::kResultOk) return fail(in, error, "IComponent::initialize failed");

    zel::hostDebugText("stage: bus queries");
    const vst3::int32 inCount = in.component->getBusCount(vst3::kAudio, vst3::kInput);
    const vst3::int32 outCount = in.component->getBusCount(vst3::kAudio, vst3::kOutput);
    in.mainInputMono = false;
    if (inCount >= 1) {
        vst3::BusInfo info{};
        // The main input counts as mono only when bus 0's info can be read and it reports exactly
        // one channel.
        in.mainInputMono = in.component->getBusInfo(vst3::kAudio, vst3::kInput, 0, &info) == vst3::kResultOk &&
                           info.channelCount == 1;
    }
    if (outCount >= 1) {
        vst3::BusInfo info{};
        in.component->getBusInfo(vst3::kAudio, vst3::kOutput, 0, &info);
    }
    // A plug-in with no audio buses in a direction is still handed one. For example, an instrument
    // with 0 inputs gets inputBuses 1.
    in.inputBuses = std::max<vst3::int32>(inCount, 1);
    in.outputBuses = std::max<vst3::int32>(outCount, 1);

    in.controller = acquireController(in, *module);
    // Each later controller stage is guarded because acquireController may find no controller.
    // Loading goes on without one.
    if (in.controller != nullptr) connectController(in);
    if (in.controller != nullptr) syncControllerState(in);
    if (in.controller != nullptr) checkControllerParameters(in);

    zel::hostDebugText("stage: query audio processor");
    in.processor = queryFor<vst3::IAudioProcessor>(in.component);
    if (in.processor == nullptr) return fail(in, error, "component does not implement IAudioProcessor");
    // Only 32-bit float processing is used, so a processor that refuses it fails the load.
    if (in.processor->canProcessSampleSize(vst3::kSample32) != vst3::kResultOk)
        return fail(in, error, "processor does not support 32-bit float");
    // A non-positive rate falls back to 48000 Hz, and a block below 1 falls back to 512 frames.
    in.sampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    in.maxBlock = blockSize >= 1 ? blockSize : 512;

    zel::hostDebugText("stage: setBusArrangements");
    std::vector<vst3::SpeakerArrangement> inputs(static_cast<size_t>(in.inputBuses), vst3::SpeakerArr::kStereo);
    std::vector<vst3::SpeakerArrangement> outputs(static_cast<size_t>(in.outputBuses), vst3::SpeakerArr::kStereo);
    // Every bus is offered as stereo, except a mono main input, which is offered as a single left
    // speaker.
    if (in.mainInputMono) inputs[0] = vst3::speaker::kSpeakerL;
    const vst3::tresult arranged =
        in.processor->setBusArrangements(inputs.data(), in.inputBuses, outputs.data(), in.outputBuses);
    zel::hostDebug("load: setBusArrangements(%d in, %d out) -> %d", static_cast<int>(in.inputBuses),
                   static_cast<int>(in.outputBuses), static_cast<int>(arranged));
    logBuses(in.component, vst3::kInput, in.inputBuses, "load: in bus %d ch=%d type=%d flags=%u name=%s");
    logBuses(in.component, vst3::kOutput, in.outputBuses, "load: out bus %d ch=%d type=%d flags=%u name=%s");

    zel::hostDebugText("stage: setupProcessing");
    vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, in.maxBlock, in.sampleRate};
    if (in.processor->setupProcessing(&setup) != vst3::kResultOk) return fail(in, error, "setupProcessing failed");

    zel::hostDebugText("stage: setActive");
    zel::hostDebugText("stage: activate buses");
    activateBuses(in, vst3::kInput, in.inputBuses, 2);
    activateBuses(in, vst3::kOutput, in.outputBuses, 1);
    // active becomes true only after setActive succeeds, so unloadInstance deactivates only a
    // component that was activated.
    if (in.component->setActive(1) != vst3::kResultOk) return fail(in, error, "setActive(true) failed");
    in.active = true;
    // Latency and tail are read after activation, when the plug-in has applied its setup.
    in.latency = static_cast<std::int32_t>(in.processor->getLatencySamples());
    in.tail = in.processor->getTailSamples();

    zel::hostDebugText("stage: setProcessing");
    // The result of setProcessing is only traced, and processing is marked on regardless.
    traceItem(in.loadTrace, "setProcessing=", in.processor->setProcessing(1));
    in.processing = true;
    // Path and class ID are stored only once the plug-in is running, because reload reads them
    // back to load the same class again.
    in.path = path;
    in.classId = classId;

    zel::hostDebugText("stage: probe process");
    std::vector<float> left(static_cast<size_t>(in.maxBlock), 0.0f);
    std::vector<float> right(static_cast<size_t>(in.maxBlock), 0.0f);
    // One block of silence is run through processInstance as a probe. A plug-in that fails its
    // first process call is unloaded at once.
    if (!processInstance(in, left.data(), right.data(), in.maxBlock)) return fail(in, error, "probe process() failed");
    // From here a crash is no longer counted as a crash during load.
    setCrashMark(in.crashMark, kMarkIdle);
    return true;
}

void unloadInstance(HostedInstance& in) {
    // An open editor goes first: its window reads the instance (and its view
    // belongs to the plug-in) until it is closed. Removing, restarting or
    // moving a node into another process all end here.
    if (in.thread == nullptr && isEditorOpen(&in)) closeEditor(&in);
    // An isolated instance is torn down by its own path, and none of the local steps below run.
    if (in.isolated != nullptr) return unloadIsolated(in);
    releaseCrashMark(in.crashMark);
    in.crashMark = -1;
    // The plug-in is stopped in the reverse order of loading: processing off, then deactivation,
    // before any connection or object is released.
    if (in.processing && in.processor != nullptr) in.processor->setProcessing(0);
    in.processing = false;
    if (in.active && in.component != nullptr) in.component->setActive(0);
    in.active = false;
    releaseAndClear(in.componentPoint);
    releaseAndClear(in.controllerPoint);
    releaseAndClear(in.proxyToController);
    releaseAndClear(in.proxyToComponent);
    // The handler may outlive the instance inside the plug-in, so it is cut off from the instance
    // before this host drops its reference.
    if (in.handler != nullptr) in.handler->detach();  // the plug-in may still hold it
    releaseAndClear(in.handler);
    if (in.changes != nullptr) in.changes->clear();
    releaseAndClear(in.changes);
    if (in.outChanges != nullptr) in.outChanges->clear();
    releaseAndClear(in.outChanges);
    {
        std::lock_guard<std::mutex> guard(in.lock);
        // Pending parameter changes are dropped under the lock the audio thread uses when it takes
        // them.
        in.pendingCount = 0;
    }
    // The controller is terminated and released before the component. The processor, a view of the
    // component, is released before the component is terminated.
    if (in.controller != nullptr) in.controller->terminate();
    releaseAndClear(in.controller);
    releaseAndClear(in.processor);
    if (in.component != nullptr) in.component->terminate();
    releaseAndClear(in.component);
    // Latency, tail and path are cleared, so an unloaded instance reports no latency and reload
    // finds no path.
    in.latency = 0;
    in.tail = 0;
    in.path.clear();
}

// ---- restart requests ----------------------------------------------------

namespace {

// The standard's way to let a plug-in apply a new latency: stop processing,
// deactivate, reactivate, read the figures, process again.
void reactivate(HostedInstance& in) {
    // processing and active are checked so that only what is running is stopped.
    if (in.processing) in.processor->setProcessing(0);
    if (in.active) in.component->setActive(0);
    // If reactivation fails, active is false, and processing stays false even though
    // setProcessing(1) was still called.
    in.active = in.component->setActive(1) == vst3::kResultOk;
    in.latency = static_cast<std::int32_t>(in.processor->getLatencySamples());
    in.tail = in.processor->getTailSamples();
    in.processor->setProcessing(1);
    in.processing = in.active;
}

// Loads the same class again with the state it had; the editor goes first,
// as its view belongs to the controller being replaced.
bool reload(HostedInstance& in) {
    std::string state;
    // The state is saved before anything is torn down, because loadInstance unloads the current
    // plug-in first.
    const bool saved = saveInstanceState(in, state);
    if (in.thread != nullptr)
        closeThreadEditor(*in.thread);
    else
        closeEditor(&in);
    // Path and class ID are copied because unloadInstance, called inside loadInstance, clears
    // in.path.
    const std::string path = in.path;
    const ClassId classId = in.classId;
    std::string error;
    // If the load fails, the instance is left unloaded and the failure is only logged.
    if (!loadInstance(in, path, classId, in.sampleRate, in.maxBlock, error)) {
        zel::logLinef("restart: reload of %s failed: %s", path.c_str(), error.c_str());
        return false;
    }
    // A state the new instance refuses is logged, but the reload still counts as done.
    if (saved && !restoreInstanceState(in, state)) zel::logLinef("restart: %s did not take its state back", path.c_str());
    return true;
}

}  // namespace

std::int32_t serviceRestart(HostedInstance& in) {
    if (in.isolated != nullptr) return serviceIsolatedRestart(in);
    // All pending requests are taken at once. Bits the plug-in sets after this exchange are left
    // for the next call.
    const std::int32_t flags = in.restartRequests.exchange(0, std::memory_order_acq_rel);
    if (flags == 0 || in.component == nullptr || in.processor == nullptr) return 0;
    const std::int32_t before = in.latency;
    // Parameter value and title changes are not handled here. They are passed back in the result
    // for the caller to act on.
    std::int32_t acted = flags & (vst3::kParamValuesChanged | vst3::kParamTitlesChanged);
    // A reload covers a latency change, so only one of the two runs. The result of reload is not
    // reported, and the reload flag counts as acted on either way.
    if ((flags & vst3::kReloadComponent) != 0) {
        reload(in);
        acted |= vst3::kReloadComponent;
    } else if ((flags & vst3::kLatencyChanged) != 0) {
        reactivate(in);
        acted |= vst3::kLatencyChanged;
    }
    // What the plug-in asked for again while being reactivated or reloaded is
    // answered by the figures just read; asking on every activation must not
    // keep it restarting.
    in.restartRequests.fetch_and(~(vst3::kReloadComponent | vst3::kLatencyChanged), std::memory_order_acq_rel);
    zel::logLinef("restart: %s flags=0x%x latency %d -> %d tail=%u", in.path.c_str(), static_cast<unsigned>(flags),
                  static_cast<int>(before), static_cast<int>(in.latency), static_cast<unsigned>(in.tail));
    // For example, flags of kLatencyChanged|kParamValuesChanged reactivate the plug-in and return
    // both bits.
    return acted;
}

namespace {

// Audio thread: the last value of each output change of the block just
// processed, queued for the controller.
void queueOutputChanges(HostedInstance& in) {
    const vst3::int32 count = in.outChanges->getParameterCount();
    for (vst3::int32 i = 0; i < count; ++i) {
        vst3::IParamValueQueue* queue = in.outChanges->getParameterData(i);
        // A null queue counts as having no points.
        const vst3::int32 points = queue != nullptr ? queue->getPointCount() : 0;
        vst3::int32 offset = 0;
        vst3::ParamValue value = 0.0;
        // Only the last point of each queue is passed on. Points at offsets 0, 64 and 128 with
        // values 0.1, 0.2 and 0.3 queue just 0.3.
        if (points > 0 && queue->getPoint(points - 1, &offset, &value) == vst3::kResultOk)
            in.outputChanges.push(queue->getParameterId(), value);
    }
}

}  // namespace

std::int32_t forwardOutputChanges(HostedInstance& in) {
    // The mutex lets only one thread at a time drain the queue.
    std::lock_guard<std::mutex> guard(in.outputDrain);
    std::int32_t forwarded = 0;
    OutputChange change;
    while (in.outputChanges.pop(change)) {
        // With no controller, changes are still popped and dropped, and they do not count as
        // forwarded.
        if (in.controller == nullptr) continue;
        in.controller->setParamNormalized(change.id, change.value);
        ++forwarded;
    }
    return forwarded;
}

void setSideInput(HostedInstance& in, std::int32_t bus, const float* left, const float* right) {
    // Bus 0 is the main bus and is fed through processInstance itself, so only side buses up to
    // kMaxProcessBuses - 1 are stored. Other numbers are ignored.
    if (bus < 1 || bus >= kMaxProcessBuses) return;
    // Only the pointers are kept. They are read on every later processInstance call, and a null
    // left pointer makes the bus silent.
    in.sideInputs[static_cast<size_t>(bus)] = SideInput{left, right};
}

bool processInstance(HostedInstance& in, float* left, float* right, std::int32_t frames) {
    if (in.isolated != nullptr) return processIsolated(in, left, right, frames);
    // left is required and right is optional. A null right makes both main channels read and write
    // left.
    if (in.processor == nullptr || !in.processing || frames < 1 || left == nullptr) return false;
    // Marked as processing for the crash memory while the plug-in runs.
    struct MarkScope {
        std::int32_t slot;
        explicit MarkScope(std::int32_t s) : slot(s) { setCrashMark(slot, kMarkProcessing); }
        ~MarkScope() { setCrashMark(slot, kMarkIdle); }
    } scope(in.crashMark);
    if (in.changes == nullptr) in.changes = new ParamChanges();
    // Hosts give every block a list for the plug-in's output changes; some
    // plug-ins assert (and print on every block) without one.
    if (in.outChanges == nullptr) in.outChanges = new ParamChanges();
    // A plug-in with more buses than the arrays hold is told about no more than they hold.
    const std::int32_t inBuses = std::min(in.inputBuses, kMaxProcessBuses);
    const std::int32_t outBuses = std::min(in.outputBuses, kMaxProcessBuses);
    vst3::AudioBusBuffers inputs[kMaxProcessBuses];
    vst3::AudioBusBuffers outputs[kMaxProcessBuses];
    // Every bus has a channel-pointer array of its own, filled afresh for each
    // call: plug-ins may move or replace the pointers in them (a slicer steps
    // each bus's pointers through the block, a bypass swaps in its own
    // buffer), so two buses sharing one array would see each other's moves.
    // Sharing the samples (in place) is allowed; sharing the arrays is not.
    float* inChannels[kMaxProcessBuses][2];
    float* outChannels[kMaxProcessBuses][2];

    // The frames are cut into pieces no longer than maxBlock. With 1200 frames and a maxBlock of
    // 512, process runs on 512, 512 and 176 frames.
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = std::min(frames - done, in.maxBlock);
        const size_t need = static_cast<size_t>(n) * 2;
        // scratch only grows, and never past 2 * maxBlock. Both halves of a shorter piece fit into
        // it.
        if (in.scratch.size() < need) in.scratch.resize(need, 0.0f);  // only for a longer block than any before
        // The first half is silence for inputs nobody feeds; the second takes
        // the outputs nobody reads, so a plug-in never hears its own leftovers.
        float* silence = in.scratch.data();
        float* spare = in.scratch.data() + n;

        // A mono main input reports one channel, but both channel pointers are set anyway.
        const vst3::int32 mainCount = in.mainInputMono ? 1 : 2;
        // The main bus is processed in place: input and output arrays point at the same samples,
        // each array of its own.
        for (float** channels : {inChannels[0], outChannels[0]}) {
            channels[0] = left + done;
            channels[1] = (right != nullptr ? right : left) + done;
        }
        inputs[0] = vst3::AudioBusBuffers{};
        inputs[0].numChannels = mainCount;
        inputs[0].channelBuffers32 = inChannels[0];
        outputs[0] = inputs[0];
        outputs[0].channelBuffers32 = outChannels[0];
        bool silenceUsed = false;
        for (std::int32_t b = 1; b < inBuses; ++b) {
            const SideInput& side = in.sideInputs[static_cast<size_t>(b)];
            float** channels = inChannels[b];
            if (side.left != nullptr) {
                channels[0] = const_cast<float*>(side.left) + done;
                channels[1] = const_cast<float*>(side.right != nullptr ? side.right : side.left) + done;
            } else {
                // A side bus with nothing attached reads the shared silence in both channels.
                channels[0] = channels[1] = silence;
                silenceUsed = true;
            }
            inputs[b] = vst3::AudioBusBuffers{};
            inputs[b].numChannels = 2;
            inputs[b].channelBuffers32 = channels;
        }
        // The silence is cleared only when some bus reads it, because the same memory may hold the
        // spare outputs of an earlier, longer piece.
        if (silenceUsed) std::memset(silence, 0, static_cast<size_t>(n) * sizeof(float));
        for (std::int32_t b = 1; b < outBuses; ++b) {
            outputs[b] = vst3::AudioBusBuffers{};
            outputs[b].numChannels = 2;
            // Every extra output bus writes both channels into the one spare buffer, which is
            // never read back.
            outChannels[b][0] = outChannels[b][1] = spare;
            outputs[b].channelBuffers32 = outChannels[b];
        }

        vst3::ProcessData data{};
        data.processMode = vst3::kRealtime;
        data.symbolicSampleSize = vst3::kSample32;
        data.numSamples = n;
        data.numInputs = inBuses;
        data.numOutputs = outBuses;
        data.inputs = inputs;
        data.outputs = outputs;
        data.inputParameterChanges = in.changes;
        data.outputParameterChanges = in.outChanges;

        // Both change lists are emptied for every piece, so changes from an earlier piece are not
        // sent twice.
        in.changes->clear();
        in.outChanges->clear();
        // The audio thread never blocks on the lock. If try_lock fails, the pending changes wait
        // for the next piece. Each change that is taken lands at sample offset 0 of this piece.
        if (in.pendingQueued.load(std::memory_order_relaxed) && in.lock.try_lock()) {
            in.pendingQueued.store(false, std::memory_order_relaxed);
            for (std::int32_t i = 0; i < in.pendingCount; ++i) {
                const PendingChange& change = in.pending[static_cast<size_t>(i)];
                vst3::int32 index = 0;
                if (vst3::IParamValueQueue* queue = in.changes->addParameterData(&change.id, &index))
                    queue->addPoint(0, change.value, &index);
            }
            in.pendingCount = 0;
            in.lock.unlock();
        }
        // A failing process call ends the whole call with false, although pieces already processed
        // keep their output.
        if (in.processor->process(&data) != vst3::kResultOk) return false;
        queueOutputChanges(in);
        // For a mono main input, the processed left channel is copied into right, so a stereo
        // caller hears it on both sides.
        if (in.mainInputMono && right != nullptr)
            std::memcpy(right + done, left + done, static_cast<size_t>(n) * sizeof(float));
        done += n;
    }
    return true;
}

// ---- parameters ----------------------------------------------------------

namespace {

// How long a parameter call waits for the plug-in's instance thread.
constexpr std::int32_t kParamCallTimeoutMs = 2000;

// A plug-in on an instance thread is called there, not on the caller's thread.
bool elsewhere(const HostedInstance& in) {
    // Only an instance with its own thread can be "elsewhere". Without one, every call runs on the
    // caller's thread.
    return in.thread != nullptr && GetCurrentThreadId() != in.thread->threadId.load();
}

template <class Result, class Call>
Result onOwnThread(HostedInstance& in, Result fallback, Call call) {
    Result result = fallback;
    // The call is run on the instance thread, where it re-enters the same public function, and
    // elsewhere is then false.
    runOnInstanceThread(in, [&](HostedInstance& own) { result = call(own); }, kParamCallTimeoutMs);
    return result;
}

}  // namespace

std::int32_t parameterCount(HostedInstance& in) {
    if (in.isolated != nullptr) return isolatedParameterCount(in);
    // An isolated instance is asked through its own process. An instance with a thread is asked on
    // that thread. Otherwise the controller is asked directly, and no controller means 0
    // parameters.
    if (elsewhere(in)) return onOwnThread(in, 0, [](HostedInstance& own) { return parameterCount(own); });
    return in.controller != nullptr ? in.controller->getParameterCount() : 0;
}

bool describeParameter(HostedInstance& in, std::int32_t index, ParameterDescription& out) {
    if (in.isolated != nullptr) return isolatedDescribe(in, index, out);
    if (elsewhere(in))
        return onOwnThread(in, false, [&](HostedInstance& own) { return describeParameter(own, index, out); });
    if (in.controller == nullptr) return false;
    vst3::ParameterInfo info{};
    if (in.controller->getParameterInfo(index, &info) != vst3::kResultOk) return false;
    out.id = info.id;
    out.title = utf16ToUtf8(info.title, 128);
    out.units = utf16ToUtf8(info.units, 128);
    out.stepCount = info.stepCount;
    out.defaultValue = info.defaultNormalizedValue;
    out.flags = info.flags;
    // The current value is the controller's normalized value, read after the info, not a value
    // from ParameterInfo.
    out.currentValue = in.controller->getParamNormalized(info.id);
    return true;
}

bool setParameter(HostedInstance& in, std::uint32_t id, double value) {
    if (in.isolated != nullptr) return isolatedSetParameter(in, id, value);
    if (elsewhere(in)) return onOwnThread(in, false, [&](HostedInstance& own) { return setParameter(own, id, value); });
    // value != value is true only for NaN, so a NaN value is refused.
    if (in.controller == nullptr || value != value) return false;  // NaN is no value
    // Values are clamped into the normalized range: 1.7 becomes 1.0 and -0.2 becomes 0.0.
    value = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
    if (in.controller->setParamNormalized(id, value) != vst3::kResultOk) return false;
    // The controller takes the value first. Only then is it queued for the audio thread and passed
    // to compHandler()'s performEdit.
    queueParameterChange(in, id, value);
    compHandler()->performEdit(id, value);
    return true;
}

bool setParameterFromText(HostedInstance& in, std::uint32_t id, const std::string& text) {
    if (in.isolated != nullptr) return isolatedSetFromText(in, id, text);
    if (elsewhere(in))
        return onOwnThread(in, false, [&](HostedInstance& own) { return setParameterFromText(own, id, text); });
    if (in.controller == nullptr || text.empty()) return false;
    vst3::String128 wide{};
    // The text is converted to UTF-16, at most 127 units, and parsed by the controller. The parsed
    // value then goes through setParameter's checks and clamping.
    utf8ToUtf16(text, wide, 127);
    double value = 0.0;
    if (in.controller->getParamValueByString(id, wide, &value) != vst3::kResultOk) return false;
    return setParameter(in, id, value);
}

std::string parameterText(HostedInstance& in, std::uint32_t id, double value) {
    if (in.isolated != nullptr) return isolatedParameterText(in, id, value);
    if (elsewhere(in))
        return onOwnThread(in, std::string(), [&](HostedInstance& own) { return parameterText(own, id, value); });
    if (in.controller == nullptr) return std::string();
    vst3::String128 wide{};
    // The controller's text is used only when it succeeds and is not empty.
    if (in.controller->getParamStringByValue(id, value, wide) == vst3::kResultOk && wide[0] != 0)
        return utf16ToUtf8(wide, 128);
    char text[64];
    // The fallback is the normalized value with three decimals: 0.5 gives "0.500".
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string currentParameterText(HostedInstance& in, std::uint32_t id) {
    if (in.isolated != nullptr) return isolatedCurrentText(in, id);
    if (elsewhere(in))
        return onOwnThread(in, std::string(), [&](HostedInstance& own) { return currentParameterText(own, id); });
    if (in.controller == nullptr) return std::string();
    return parameterText(in, id, in.controller->getParamNormalized(id));
}

bool findParameter(HostedInstance& in, const std::string& text, std::uint32_t& id, std::int32_t& index) {
    if (in.isolated != nullptr) return isolatedFind(in, text, id, index);
    if (elsewhere(in))
        return onOwnThread(in, false, [&](HostedInstance& own) { return findParameter(own, text, id, index); });
    if (in.controller == nullptr || text.empty()) return false;
    // The match is an ASCII case-insensitive substring test, and the first parameter by index
    // wins. "cut" finds "Cutoff".
    const std::string wanted = lowerAscii(text);
    const std::int32_t count = in.controller->getParameterCount();
    for (std::int32_t i = 0; i < count; ++i) {
        vst3::ParameterInfo info{};
        if (in.controller->getParameterInfo(i, &info) != vst3::kResultOk) continue;
        if (lowerAscii(utf16ToUtf8(info.title, 128)).find(wanted) == std::string::npos) continue;
        id = info.id;
        index = i;
        return true;
    }
    return false;
}

// ---- state ---------------------------------------------------------------

namespace {
void appendLength(std::string& bytes, std::uint32_t length) {
    // The length is stored in four little-endian bytes: 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
}
// Reads four little-endian bytes at position at. The caller has already checked that they are
// there.
std::uint32_t readLength(const std::vector<unsigned char>& bytes, size_t at) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(bytes[at + static_cast<size_t>(i)]) << (8 * i);
    return length;
}
}  // namespace

bool saveInstanceState(HostedInstance& in, std::string& text) {
    if (in.isolated != nullptr) return isolatedSaveState(in, text);
    if (in.component == nullptr) return false;
    auto* componentState = new MemStream();
    // A component that cannot write its state fails the save. A controller that cannot write its
    // state only leaves its part empty.
    if (in.component->getState(componentState) != vst3::kResultOk) {
        componentState->release();
        return false;
    }
    std::string controllerBytes;
    if (in.controller != nullptr) {
        auto* controllerState = new MemStream();
        if (in.controller->getState(controllerState) == vst3::kResultOk) controllerBytes = controllerState->data();
        controllerState->release();
    }
    std::string bytes;
    // Layout: component length, component bytes, controller length, controller bytes. The whole is
    // base64-encoded. A 10-byte component state and no controller state give 18 bytes before
    // encoding.
    appendLength(bytes, static_cast<std::uint32_t>(componentState->data().size()));
    bytes += componentState->data();
    appendLength(bytes, static_cast<std::uint32_t>(controllerBytes.size()));
    bytes += controllerBytes;
    componentState->release();
    text = zel::base64Encode(bytes.data(), bytes.size());
    return true;
}

bool restoreInstanceState(HostedInstance& in, const std::string& text) {
    if (in.isolated != nullptr) return isolatedRestoreState(in, text);
    if (in.component == nullptr) return false;
    const std::vector<unsigned char> bytes = zel::base64Decode(text);
    // At least the two lengths must be there, so fewer than 8 bytes fail.
    if (bytes.size() < 8) return false;
    const std::uint64_t componentLength = readLength(bytes, 0);
    // The lengths are held in 64 bits, so adding 8 cannot wrap. A component part larger than what
    // was decoded fails.
    if (bytes.size() < componentLength + 8) return false;
    const std::string componentPart(reinterpret_cast<const char*>(bytes.data()) + 4, static_cast<size_t>(componentLength));
    const std::uint64_t controllerLength = readLength(bytes, 4 + static_cast<size_t>(componentLength));
    std::string controllerPart;
    // The controller part is used only if it fits completely. Otherwise it stays empty and the
    // controller's own state is not restored.
    if (bytes.size() >= componentLength + controllerLength + 8)
        controllerPart.assign(reinterpret_cast<const char*>(bytes.data()) + 8 + componentLength,
                              static_cast<size_t>(controllerLength));
    auto* componentStream = new MemStream(componentPart);
    const bool restored = in.component->setState(componentStream) == vst3::kResultOk;
    componentStream->release();
    // A refused component state fails the restore before the controller is touched.
    if (!restored) return false;
    if (in.controller != nullptr) {
        auto* forController = new MemStream(componentPart);
        // The controller is given the component state first, then its own state if there is one.
        // Neither result is checked.
        in.controller->setComponentState(forController);
        forController->release();
        if (!controllerPart.empty()) {
            auto* controllerStream = new MemStream(controllerPart);
            in.controller->setState(controllerStream);
            controllerStream->release();
        }
    }
    return true;
}

// ---- editor --------------------------------------------------------------

vst3::IPlugView* createEditorView(HostedInstance& in) {
    if (in.isolated != nullptr) return nullptr;  // its editor lives in its own process
    if (in.controller == nullptr) {
        in.loadTrace += "editor:noController; ";
        return nullptr;
    }
    traceItem(in.loadTrace, "pcAtView=", in.controller->getParameterCount());
    // Three tries in order: the editor view type, a null type, and finally the controller itself
    // queried as IPlugView.
    vst3::IPlugView* view = in.controller->createView(vst3::kEditorViewType);
    in.loadTrace += std::string("createView(editor)=") + (view ? "ok" : "null") + "; ";
    if (view == nullptr) {
        view = in.controller->createView(nullptr);
        in.loadTrace += std::string("createView(null)=") + (view ? "ok" : "null") + "; ";
    }
    if (view == nullptr) {
        vst3::tresult qi = vst3::kNoInterface;
        view = queryFor<vst3::IPlugView>(in.controller, &qi);
        traceItem(in.loadTrace, "qiAsView=", qi);
        if (view == nullptr) return nullptr;
    }
    const vst3::tresult hwnd = view->isPlatformTypeSupported(vst3::kPlatformTypeHWND);
    traceItem(in.loadTrace, "platformHWND=", hwnd);
    // Only a view that can live in a Win32 window is kept. Any other view is released, and null is
    // returned.
    if (hwnd != vst3::kResultOk) {
        view->release();
        return nullptr;
    }
    // The caller takes over the view's reference.
    return view;
}

}  // namespace vst3host
