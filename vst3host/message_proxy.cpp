/*
 * Implements MessageProxy's forwarding. It holds one counted reference on its current peer, which
 * connect swaps and disconnect or destruction drops. Each notify goes on to that peer and is
 * counted, and only the first kLoggedMessages are logged.
 */
#include "vst3host/message_proxy.h"

#include "base/log.h"

namespace vst3host {

MessageProxy::MessageProxy(vst3::IConnectionPoint* peer, const char* label) : peer_(peer), label_(label) {
    if (peer_ != nullptr) peer_->addRef();
}

MessageProxy::~MessageProxy() {
    if (peer_ != nullptr) peer_->release();
}

vst3::tresult MessageProxy::queryInterface(const char* iid, void** obj) {
    vst3::tresult result;
    if (!startQuery(obj, result)) return result;
    if (vst3::sameId(iid, vst3::IConnectionPoint::iid) || vst3::sameId(iid, vst3::FUnknown::iid))
        return handOut<vst3::IConnectionPoint>(this, obj);
    return result;
}

vst3::tresult MessageProxy::connect(vst3::IConnectionPoint* other) {
    // The new reference is added before the old one is released, so reconnecting to the same peer
    // never lets its count reach zero in between.
    if (other != nullptr) other->addRef();
    if (peer_ != nullptr) peer_->release();
    peer_ = other;
    return vst3::kResultOk;
}

vst3::tresult MessageProxy::disconnect(vst3::IConnectionPoint* other) {
    // A disconnect that names any other object leaves the peer in place and still succeeds.
    if (other != nullptr && other == peer_) {
        peer_->release();
        peer_ = nullptr;
    }
    return vst3::kResultOk;
}

vst3::tresult MessageProxy::notify(vst3::IMessage* message) {
    const char* id = message != nullptr ? message->getMessageID() : nullptr;
    const vst3::int32 count = seen_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count <= kLoggedMessages) zel::logLinef("msg: %s id=%s (#%d)", label_, id != nullptr ? id : "", static_cast<int>(count));
    return peer_ != nullptr ? peer_->notify(message) : vst3::kResultOk;
}

}  // namespace vst3host
