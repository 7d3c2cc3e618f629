#include "shell/analyzer_controller.h"

#include <chrono>

#include "base/entry_guard.h"
#include "base/log.h"
#include "mixer/instance_context.h"
#include "shell/analyzer_processor.h"
#include "shell/connection_point.h"
#include "shell/host_figures.h"
#include "shell/idle_timer.h"
#include "shell/instance_state.h"
#include "shell/state_blob.h"
#include "shell/stream_text.h"
#include "ui/create_view.h"
#include "vst3/stream.h"

namespace zel {

namespace {
// How often the controller looks at the hosted plug-ins' requests and figures.
constexpr unsigned kIdleIntervalMs = 100;
}  // namespace

AnalyzerController::~AnalyzerController() {
    setComponentHandler(nullptr);
    if (connectionPoint_ != nullptr) {
        connectionPoint_->clearOwner();
        connectionPoint_->release();
        connectionPoint_ = nullptr;
    }
    unpair();
}

vst3::tresult VST3_API AnalyzerController::queryInterface(const char* iid, void** obj) {
    return guardEntry("editor: controller queryInterface", vst3::kResultFalse, [&]() -> vst3::tresult {
        if (obj == nullptr) return vst3::kInvalidArgument;
        *obj = nullptr;
        if (iid == nullptr) return vst3::kNoInterface;
        // FUnknown and IPluginBase answer through IEditController.
        if (vst3::sameId(iid, vst3::IEditController::iid) || vst3::sameId(iid, vst3::FUnknown::iid) ||
            vst3::sameId(iid, vst3::IPluginBase::iid)) {
            addRef();
            *obj = static_cast<vst3::IEditController*>(this);
            return vst3::kResultOk;
        }
        if (vst3::sameId(iid, vst3::IConnectionPoint::iid)) {
            if (connectionPoint_ == nullptr) connectionPoint_ = new ConnectionPointImpl(this, 0);
            connectionPoint_->addRef();
            *obj = static_cast<vst3::IConnectionPoint*>(connectionPoint_);
            return vst3::kResultOk;
        }
        return vst3::kNoInterface;
    });
}

vst3::uint32 VST3_API AnalyzerController::addRef() { return referenceCount_.fetch_add(1) + 1; }

vst3::uint32 VST3_API AnalyzerController::release() {
    const vst3::uint32 count = referenceCount_.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return count;
}

vst3::tresult VST3_API AnalyzerController::initialize(vst3::FUnknown*) { return vst3::kResultOk; }
vst3::tresult VST3_API AnalyzerController::terminate() { return vst3::kResultOk; }

void AnalyzerController::unpair() {
    if (paired_ == nullptr) return;
    InstanceContext* context = paired_;
    paired_ = nullptr;
    context->controllerAttached = false;
    releaseContext(context);
}

void AnalyzerController::pairWith(InstanceContext* context, bool addReference) {
    if (context == nullptr || context == paired_) return;
    unpair();
    if (addReference) retainContext(context);
    context->controllerAttached = true;
    paired_ = context;
    if (connectionPoint_ != nullptr) connectionPoint_->setId(context->peerId.load());
}

void AnalyzerController::pairWithId(std::uint64_t id) {
    InstanceContext* found = findContextById(id);
    if (found != nullptr) {
        pairWith(found, true);
    } else {
        // A context made here is held by this controller alone: its creation
        // reference is the controller's.
        pairWith(createContextWithId(id), false);
    }
}

void AnalyzerController::receivePeerId(std::uint64_t id) {
    if (id == 0 || id == knownPeerId_) return;
    logLinef("pair: connection point id=%llu", static_cast<unsigned long long>(id));
    knownPeerId_ = id;
    if (paired_ != nullptr && paired_->peerId.load() != id) unpair();
    pairWithId(id);
}

InstanceContext* AnalyzerController::pairedContext() {
    if (paired_ != nullptr) return paired_;
    if (knownPeerId_ != 0) {
        pairWithId(knownPeerId_);
        return paired_;
    }
    InstanceContext* oldest = firstUnattachedContext();
    if (oldest == nullptr) return nullptr;
    pairWith(oldest, true);
    logLinef("pair: creation order id=%llu", static_cast<unsigned long long>(oldest->peerId.load()));
    return paired_;
}

// The controller's state path: the blob's id pairs an unpaired controller,
// then the blob is applied unless the context applied exactly this text last.
vst3::tresult AnalyzerController::readState(vst3::IBStream* state) {
    if (state == nullptr) return vst3::kResultOk;
    const std::string text = readStreamText(*state);
    if (text.empty()) {
        logLine("state: ctrl setState read failed");
        return vst3::kResultOk;
    }
    if (paired_ == nullptr) {
        if (const auto id = readBlobId(text); id.has_value() && *id != 0) pairWithId(*id);
    }
    InstanceContext* context = pairedContext();
    if (context == nullptr) return vst3::kResultOk;
    bool same = false;
    {
        std::lock_guard<std::recursive_mutex> document(context->documentLock);
        same = context->lastAppliedText == text;
    }
    if (!same && !applyState(*context, text)) {
        logLinef("state: ctrl setState parse failed, ignored: %.80s", text.c_str());
    }
    return vst3::kResultOk;
}

vst3::tresult VST3_API AnalyzerController::setComponentState(vst3::IBStream* state) {
    return guardEntry("state: controller setComponentState", vst3::kResultFalse, [&] { return readState(state); });
}
vst3::tresult VST3_API AnalyzerController::setState(vst3::IBStream* state) {
    return guardEntry("state: controller setState", vst3::kResultFalse, [&] { return readState(state); });
}

vst3::tresult VST3_API AnalyzerController::getState(vst3::IBStream* state) {
    return guardEntry("state: controller getState", vst3::kResultFalse, [&]() -> vst3::tresult {
        if (state == nullptr) {
            logLine("state: ctrl getState(null stream) -> ok");
            return vst3::kResultOk;
        }
        InstanceContext* context = pairedContext();
        if (context == nullptr) {
            logLine("state: ctrl getState FAILED - no graph state");
            return vst3::kInvalidArgument;
        }
        const auto start = std::chrono::steady_clock::now();
        vst3::int64 position = -1;
        if (state->tell(&position) != vst3::kResultOk) position = -1;
        const std::string text = serializeState(*context);
        const bool ok = writeStreamText(*state, text);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        logLinef("state: ctrl getState bytes=%llu ok=%d pos=%lld %lu ms", static_cast<unsigned long long>(text.size()), ok ? 1 : 0,
                 static_cast<long long>(position), static_cast<unsigned long>(ms.count()));
        return ok ? vst3::kResultOk : vst3::kNotInitialized;
    });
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

vst3::tresult VST3_API AnalyzerController::setComponentHandler(vst3::IComponentHandler* handler) {
    if (handler == handler_) return vst3::kResultOk;
    if (handler != nullptr) handler->addRef();
    if (handler_ != nullptr) handler_->release();
    handler_ = handler;
    if (handler_ != nullptr && idleTimer_ == nullptr) {
        idleTimer_ = startIdleTimer([](void* self) { static_cast<AnalyzerController*>(self)->onIdle(); }, this,
                                    kIdleIntervalMs);
    } else if (handler_ == nullptr && idleTimer_ != nullptr) {
        stopIdleTimer(idleTimer_);
        idleTimer_ = nullptr;
    }
    return vst3::kResultOk;
}

void AnalyzerController::onIdle() {
    if (inIdle_) return;
    InstanceContext* paired = pairedContext();
    if (paired == nullptr) return;
    inIdle_ = true;
    InstanceContext& context = *paired;
    serviceHostedRestarts(context);
    const PathFigures now = instanceFigures(context);
    PathFigures told;
    if (context.processor != nullptr) told = PathFigures{context.processor->toldLatency(), context.processor->toldTail()};
    if (now == told) {
        announced_ = false;
    } else if (handler_ != nullptr && !(announced_ && now == announcedFigures_)) {
        announced_ = true;
        announcedFigures_ = now;
        logLinef("proc: latency %u -> %u, tail %u -> %u: asking the host to restart", told.latency, now.latency,
                 told.tail, now.tail);
        // A new latency: the host deactivates, reads getLatencySamples and
        // getTailSamples, reactivates. VST 3 has no restart flag of its own
        // for the tail; hosts read it again with the latency.
        handler_->restartComponent(vst3::kLatencyChanged);
    }
    inIdle_ = false;
}

// Whatever the name: a new editor view on the paired context (the default
// context when there is none).
vst3::IPlugView* VST3_API AnalyzerController::createView(vst3::FIDString) {
    return guardEntry<vst3::IPlugView*>("editor: createView", nullptr,
                                        [&] { return createAnalyzerView(pairedContext()); });
}

}  // namespace zel
