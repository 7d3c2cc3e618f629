/*
 * Lets a processor and its peer learn each other's instance id. On connect it reads the peer's id
 * through IStateLink, then sends its own as a message whose ID is kStateIdPrefix followed by
 * decimal digits. notify consumes such messages and passes any other message once to the peer,
 * with a flag that stops it coming back round. The owner is told ids only while set, and id 0 is
 * never sent or passed on.
 */
#include "shell/connection_point.h"

#include <cstring>

#include "base/entry_guard.h"

namespace zel {

// The id travels as text: 42 gives kStateIdPrefix followed by "42".
IdMessage::IdMessage(std::uint64_t id) : id_(std::string(kStateIdPrefix) + std::to_string(id)) {}

// No reference is added: announce keeps the message on its stack, so a receiver must not hold on
// to it past notify.
vst3::tresult VST3_API IdMessage::queryInterface(const char* iid, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    if (vst3::sameId(iid, vst3::IMessage::iid) || vst3::sameId(iid, vst3::FUnknown::iid)) {
        *obj = static_cast<vst3::IMessage*>(this);
        return vst3::kResultOk;
    }
    return vst3::kNoInterface;
}

vst3::tresult VST3_API IdMessage::Attrs::queryInterface(const char* iid, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    if (vst3::sameId(iid, vst3::IAttributeList::iid) || vst3::sameId(iid, vst3::FUnknown::iid)) {
        *obj = static_cast<vst3::IAttributeList*>(this);
        return vst3::kResultOk;
    }
    return vst3::kNoInterface;
}

vst3::tresult VST3_API ConnectionPointImpl::queryInterface(const char* iid, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    if (vst3::sameId(iid, vst3::IConnectionPoint::iid) || vst3::sameId(iid, vst3::FUnknown::iid)) {
        *obj = static_cast<vst3::IConnectionPoint*>(this);
    } else if (vst3::sameId(iid, IStateLink::iid)) {
        *obj = static_cast<IStateLink*>(this);
    } else {
        return vst3::kNoInterface;
    }
    // Only a successful answer adds a reference, for either interface.
    addRef();
    return vst3::kResultOk;
}

vst3::uint32 VST3_API ConnectionPointImpl::addRef() { return referenceCount_.fetch_add(1) + 1; }

vst3::uint32 VST3_API ConnectionPointImpl::release() {
    const vst3::uint32 count = referenceCount_.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return count;
}

vst3::tresult VST3_API ConnectionPointImpl::connect(vst3::IConnectionPoint* other) {
    return guardEntry("wire: connect", vst3::kResultFalse, [&]() -> vst3::tresult {
        // The peer is stored before the null check, so connect(nullptr) also drops the old peer.
        peer_ = other;
        if (other == nullptr) return vst3::kInvalidArgument;
        void* obj = nullptr;
        if (other->queryInterface(IStateLink::iid, &obj) == vst3::kResultOk && obj != nullptr) {
            auto* link = static_cast<IStateLink*>(obj);
            const std::uint64_t id = link->get();
            link->release();
            // An id of 0 from the peer is treated as none and not passed on.
            if (id != 0 && owner_ != nullptr) owner_->receivePeerId(id);
        }
        announce();
        return vst3::kResultOk;
    });
}

vst3::tresult VST3_API ConnectionPointImpl::disconnect(vst3::IConnectionPoint* other) {
    // Only the current peer is dropped; disconnecting any other object changes nothing.
    if (other == peer_) peer_ = nullptr;
    return vst3::kResultOk;
}

vst3::tresult VST3_API ConnectionPointImpl::notify(vst3::IMessage* message) {
    return guardEntry("wire: notify", vst3::kResultFalse, [&] { return deliver(message); });
}

vst3::tresult ConnectionPointImpl::deliver(vst3::IMessage* message) {
    if (message == nullptr) return vst3::kInvalidArgument;
    const char* id = message->getMessageID();
    const std::size_t prefix = sizeof(kStateIdPrefix) - 1;
    if (id != nullptr && std::strncmp(id, kStateIdPrefix, prefix) == 0) {
        // The announcement is ours alone: never handed on, also when no digit follows.
        std::uint64_t value = 0;
        // Reads leading digits only, stopping at the first non-digit: prefix then "123x" gives
        // 123, prefix alone gives 0 and tells the owner nothing.
        for (const char* c = id + prefix; *c >= '0' && *c <= '9'; ++c) {
            value = value * 10 + static_cast<std::uint64_t>(*c - '0');
        }
        if (value != 0 && owner_ != nullptr) owner_->receivePeerId(value);
        return vst3::kResultOk;
    }
    if (peer_ == nullptr) return vst3::kResultOk;
    // A message the peer sends back while we forward it gets kResultFalse instead of another round
    // trip.
    if (forwarding_) return vst3::kResultFalse;  // came back to us: passed on once already
    // Cleared again however the peer's notify ends.
    struct Forwarding {
        bool& flag;
        explicit Forwarding(bool& f) : flag(f) { flag = true; }
        ~Forwarding() { flag = false; }
    } forwarding(forwarding_);
    return peer_->notify(message);
}

void ConnectionPointImpl::setId(std::uint64_t id) {
    id_ = id;
    // A new id reaches an already connected peer at once.
    announce();
}

void ConnectionPointImpl::announce() {
    const std::uint64_t id = id_.load();
    // Skipped without a peer or with id 0; the next connect or setId announces again.
    if (peer_ == nullptr || id == 0) return;
    IdMessage message(id);
    peer_->notify(&message);
}

}  // namespace zel
