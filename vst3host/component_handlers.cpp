#include "vst3host/component_handlers.h"

#include "vst3host/hosted_instance.h"

namespace vst3host {

namespace {
template <class Self>
vst3::tresult queryHandler(Self* self, const char* iid, void** obj) {
    vst3::tresult result;
    if (!startQuery(obj, result)) return result;
    if (vst3::sameId(iid, vst3::IComponentHandler::iid) || vst3::sameId(iid, vst3::FUnknown::iid))
        return handOut<vst3::IComponentHandler>(self, obj);
    return result;
}
}  // namespace

vst3::tresult InstanceHandler::queryInterface(const char* iid, void** obj) { return queryHandler(this, iid, obj); }

vst3::tresult InstanceHandler::performEdit(vst3::ParamID id, vst3::ParamValue valueNormalized) {
    if (HostedInstance* instance = instance_.load(std::memory_order_acquire))
        queueParameterChange(*instance, id, valueNormalized);
    return vst3::kResultOk;
}

vst3::tresult InstanceHandler::restartComponent(vst3::int32 flags) {
    if (HostedInstance* instance = instance_.load(std::memory_order_acquire))
        instance->restartRequests.fetch_or(flags, std::memory_order_acq_rel);
    return vst3::kResultOk;
}

vst3::tresult CompHandler::queryInterface(const char* iid, void** obj) { return queryHandler(this, iid, obj); }

CompHandler* compHandler() {
    static CompHandler* const handler = new CompHandler();  // its first count is never given back
    return handler;
}

}  // namespace vst3host
