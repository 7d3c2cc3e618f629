/*
 * Implements the objects the host hands to a plug-in, each answering queryInterface through
 * answerQuery with the interfaces it offers. ParameterChanges owns a pool of ParamValueQueue
 * objects sized at construction. addParameterData hands out the next unused queue after resetting
 * it, and clear() makes the whole pool reusable for the next block without allocating.
 * MemoryStream keeps one position that read, write and seek all move. ConnectionProxy holds
 * references to both its source and its destination and relays the source's messages.
 */
#include "tools/zelhost/host_objects.h"

#include <algorithm>
#include <cstring>

#include "tools/zelhost/trace.h"
#include "vst3host/host_message.h"

namespace zelhost {

using fixture::answerQuery;

// ---- HostApplication

vst3::tresult HostApplication::queryInterface(const char* iid, void** obj) {
    return answerQuery<vst3::IHostApplication, vst3::IPlugInterfaceSupport>(this, iid, obj);
}

// Writes the seven letters of "zelhost" plus a zero, eight TChar values in all, so the caller's
// buffer must hold at least eight.
vst3::tresult HostApplication::getName(vst3::TChar* name) {
    if (name == nullptr) return vst3::kInvalidArgument;
    const char* text = "zelhost";
    int i = 0;
    for (; text[i] != '\0'; ++i) name[i] = static_cast<vst3::TChar>(text[i]);
    name[i] = 0;
    return vst3::kResultOk;
}

vst3::tresult HostApplication::createInstance(char* cid, char* iid, void** obj) {
    if (obj == nullptr || cid == nullptr || iid == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    // Messages and attribute lists are the hosting layer's: one object answers both.
    if (!vst3::sameId(cid, vst3::IMessage::iid) && !vst3::sameId(cid, vst3::IAttributeList::iid))
        return vst3::kNoInterface;
    // `made` is released here whatever queryInterface returns, so the caller keeps only what
    // queryInterface handed out through `obj`.
    auto* made = new vst3host::HostMessage();
    const vst3::tresult result = made->queryInterface(iid, obj);
    made->release();
    return result;
}

// Only these five interfaces report kResultTrue; every other ID gives kResultFalse.
vst3::tresult HostApplication::isPlugInterfaceSupported(const char* iid) {
    static const vst3::Uid supported[] = {
        vst3::IComponent::iid,       vst3::IAudioProcessor::iid,  vst3::IEditController::iid,
        vst3::IConnectionPoint::iid, vst3::IProcessContextRequirements::iid,
    };
    for (const auto& id : supported)
        if (vst3::sameId(iid, id)) return vst3::kResultTrue;
    return vst3::kResultFalse;
}

// ---- MemoryStream

vst3::tresult MemoryStream::queryInterface(const char* iid, void** obj) {
    return answerQuery<vst3::IBStream, vst3::ISizeableStream>(this, iid, obj);
}

// A read is clamped at the end of the data and still returns kResultOk. With 10 bytes at position
// 8, a request for 5 reads 2. A position past the end makes size - position negative, and the max
// clamps it to 0.
vst3::tresult MemoryStream::read(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesRead) {
    if (numBytesRead != nullptr) *numBytesRead = 0;
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0)) return vst3::kInvalidArgument;
    const vst3::int64 size = static_cast<vst3::int64>(bytes_.size());
    const vst3::int64 n = std::max<vst3::int64>(0, std::min<vst3::int64>(numBytes, size - position_));
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    if (numBytesRead != nullptr) *numBytesRead = static_cast<vst3::int32>(n);
    return vst3::kResultOk;
}

// Writing past the end grows the buffer and zero-fills any gap left by an earlier seek. For
// example, with size 4, position 6 and a 2-byte write, the buffer is resized to 8 and bytes 4 and
// 5 are zero.
vst3::tresult MemoryStream::write(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesWritten) {
    if (numBytesWritten != nullptr) *numBytesWritten = 0;
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0)) return vst3::kInvalidArgument;
    const size_t end = static_cast<size_t>(position_) + static_cast<size_t>(numBytes);
    if (end > bytes_.size()) bytes_.resize(end);
    if (numBytes > 0) std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(numBytes));
    position_ = static_cast<vst3::int64>(end);
    if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
    return vst3::kResultOk;
}

// An unknown mode is refused before the position changes.
vst3::tresult MemoryStream::seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) {
    vst3::int64 base = 0;
    switch (mode) {
        case vst3::IBStream::kIBSeekSet: base = 0; break;
        case vst3::IBStream::kIBSeekCur: base = position_; break;
        case vst3::IBStream::kIBSeekEnd: base = static_cast<vst3::int64>(bytes_.size()); break;
        default: return vst3::kInvalidArgument;
    }
    const vst3::int64 target = base + pos;
    // The target is the base plus `pos`; kIBSeekEnd on 100 bytes with pos -10 gives 90. A target
    // may lie past the end, up to 2^31, but never below 0.
    if (target < 0 || target > (vst3::int64{1} << 31)) return vst3::kInvalidArgument;
    position_ = target;
    if (result != nullptr) *result = position_;
    return vst3::kResultOk;
}

vst3::tresult MemoryStream::tell(vst3::int64* pos) {
    if (pos == nullptr) return vst3::kInvalidArgument;
    *pos = position_;
    return vst3::kResultOk;
}

vst3::tresult MemoryStream::getStreamSize(vst3::int64* size) {
    if (size == nullptr) return vst3::kInvalidArgument;
    *size = static_cast<vst3::int64>(bytes_.size());
    return vst3::kResultOk;
}

// Shrinking pulls the position back to the new end, and growing zero-fills the added bytes.
vst3::tresult MemoryStream::setStreamSize(vst3::int64 size) {
    if (size < 0 || size > (vst3::int64{1} << 31)) return vst3::kInvalidArgument;
    bytes_.resize(static_cast<size_t>(size));
    position_ = std::min(position_, size);
    return vst3::kResultOk;
}

// ---- ComponentHandler

vst3::tresult ComponentHandler::queryInterface(const char* iid, void** obj) {
    return answerQuery<vst3::IComponentHandler>(this, iid, obj);
}

// beginEdit, performEdit and endEdit only trace and accept; no parameter state is kept.
vst3::tresult ComponentHandler::beginEdit(vst3::ParamID id) {
    trace("handler: beginEdit %u", static_cast<unsigned>(id));
    return vst3::kResultOk;
}

vst3::tresult ComponentHandler::performEdit(vst3::ParamID id, vst3::ParamValue valueNormalized) {
    trace("handler: performEdit %u %g", static_cast<unsigned>(id), valueNormalized);
    return vst3::kResultOk;
}

vst3::tresult ComponentHandler::endEdit(vst3::ParamID id) {
    trace("handler: endEdit %u", static_cast<unsigned>(id));
    return vst3::kResultOk;
}

// The flags are ORed into an atomic, so requests from several calls, on any thread, accumulate
// until takeRestartRequests collects and clears them.
vst3::tresult ComponentHandler::restartComponent(vst3::int32 flags) {
    trace("handler: restartComponent 0x%x", static_cast<unsigned>(flags));
    restartRequests_.fetch_or(flags);
    return vst3::kResultOk;
}

// ---- ParamValueQueue / ParameterChanges

ParamValueQueue::ParamValueQueue(int capacity) : capacity_(capacity) {
    // Reserving the full capacity means addPoint never reallocates while it stays below the limit.
    points_.reserve(static_cast<size_t>(capacity));
}

vst3::tresult ParamValueQueue::queryInterface(const char* iid, void** obj) {
    return answerQuery<vst3::IParamValueQueue>(this, iid, obj);
}

vst3::tresult ParamValueQueue::getPoint(vst3::int32 index, vst3::int32* sampleOffset, vst3::ParamValue* value) {
    if (index < 0 || index >= getPointCount() || sampleOffset == nullptr || value == nullptr)
        return vst3::kInvalidArgument;
    *sampleOffset = points_[static_cast<size_t>(index)].first;
    *value = points_[static_cast<size_t>(index)].second;
    return vst3::kResultOk;
}

vst3::tresult ParamValueQueue::addPoint(vst3::int32 sampleOffset, vst3::ParamValue value, vst3::int32* index) {
    // A full queue refuses the point with kResultFalse instead of growing.
    if (static_cast<int>(points_.size()) >= capacity_) return vst3::kResultFalse;
    points_.emplace_back(sampleOffset, value);
    // The index reported is that of the point just appended, count - 1.
    if (index != nullptr) *index = getPointCount() - 1;
    return vst3::kResultOk;
}

// clear keeps the reserved storage, so a reused queue still does not allocate.
void ParamValueQueue::reset(vst3::ParamID id) {
    id_ = id;
    points_.clear();
}

ParameterChanges::ParameterChanges(int maxParameters, int maxPoints) {
    // Every queue is allocated here; the pool size is fixed at `maxParameters`.
    for (int i = 0; i < maxParameters; ++i) queues_.push_back(new ParamValueQueue(maxPoints));
}

ParameterChanges::~ParameterChanges() {
    // The pool's queues are owned here and released together with it.
    for (auto* q : queues_) q->release();
}

vst3::tresult EventList::queryInterface(const char* iid, void** obj) { return answerQuery<vst3::IEventList>(this, iid, obj); }

vst3::tresult EventList::getEvent(vst3::int32 index, vst3::Event* e) {
    if (e == nullptr || index < 0 || static_cast<size_t>(index) >= events_.size()) return vst3::kInvalidArgument;
    *e = events_[static_cast<size_t>(index)];
    return vst3::kResultOk;
}

vst3::tresult EventList::addEvent(vst3::Event* e) {
    // Events beyond the reserved capacity are refused with kInvalidArgument; accepted events are
    // stored as copies.
    if (e == nullptr || events_.size() >= capacity_) return vst3::kInvalidArgument;
    events_.push_back(*e);
    return vst3::kResultOk;
}

vst3::tresult ParameterChanges::queryInterface(const char* iid, void** obj) {
    return answerQuery<vst3::IParameterChanges>(this, iid, obj);
}

vst3::IParamValueQueue* ParameterChanges::getParameterData(vst3::int32 index) {
    // Only indexes below used_ are valid, so queues left over from an earlier block stay hidden
    // after clear().
    return index >= 0 && index < used_ ? queues_[static_cast<size_t>(index)] : nullptr;
}

vst3::IParamValueQueue* ParameterChanges::addParameterData(const vst3::ParamID* id, vst3::int32* index) {
    if (id == nullptr) return nullptr;
    // A parameter that already has a queue this block gets that same queue back, so each ID has
    // one queue per block.
    for (vst3::int32 i = 0; i < used_; ++i) {
        if (queues_[static_cast<size_t>(i)]->getParameterId() == *id) {
            if (index != nullptr) *index = i;
            return queues_[static_cast<size_t>(i)];
        }
    }
    // When the pool is used up, the call returns nullptr and the parameter gets no queue.
    if (used_ >= static_cast<vst3::int32>(queues_.size())) return nullptr;
    ParamValueQueue* q = queues_[static_cast<size_t>(used_)];
    q->reset(*id);
    if (index != nullptr) *index = used_;
    ++used_;
    return q;
}

// ---- ConnectionProxy

ConnectionProxy::ConnectionProxy(vst3::IConnectionPoint* source) : source_(source) { source_->addRef(); }

ConnectionProxy::~ConnectionProxy() {
    if (destination_ != nullptr) destination_->release();
    source_->release();
}

vst3::tresult ConnectionProxy::queryInterface(const char* iid, void** obj) {
    return answerQuery<vst3::IConnectionPoint>(this, iid, obj);
}

// The destination is stored and referenced before source_->connect(this), so the proxy can already
// forward any message the source sends during that call. If the source refuses, the reference is
// dropped and the proxy stays unconnected, so it can be tried again.
vst3::tresult ConnectionProxy::connect(vst3::IConnectionPoint* destination) {
    if (destination == nullptr) return vst3::kInvalidArgument;
    // While one destination is held, a second connect is refused.
    if (destination_ != nullptr) return vst3::kResultFalse;
    destination_ = destination;
    destination_->addRef();
    const vst3::tresult result = source_->connect(this);
    if (result != vst3::kResultOk) {
        destination_->release();
        destination_ = nullptr;
    }
    return result;
}

vst3::tresult ConnectionProxy::disconnect(vst3::IConnectionPoint* destination) {
    // Only the currently held destination can be disconnected. The source is disconnected from the
    // proxy first, and then the destination reference is dropped.
    if (destination == nullptr || destination != destination_) return vst3::kResultFalse;
    source_->disconnect(this);
    destination_->release();
    destination_ = nullptr;
    return vst3::kResultOk;
}

vst3::tresult ConnectionProxy::notify(vst3::IMessage* message) {
    if (message == nullptr) return vst3::kInvalidArgument;
    // Messages arriving before connect, or after disconnect, are refused with kResultFalse and are
    // not counted.
    if (destination_ == nullptr) return vst3::kResultFalse;
    ++forwarded_;
    // A null message ID is traced as an empty string.
    trace("proxy: forwarding \"%s\"", message->getMessageID() ? message->getMessageID() : "");
    return destination_->notify(message);
}

}  // namespace zelhost
