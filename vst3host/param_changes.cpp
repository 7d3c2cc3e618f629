#include "vst3host/param_changes.h"

namespace vst3host {

namespace {
// Queues made with the list, one for every change the pending list can hold,
// so that no block allocates a queue however many parameters changed. The
// first kRoomyQueues hold a whole pending list of points each; the others
// kSmallPointRoom (a parameter moved that often between two blocks is rare,
// and 256 roomy queues would cost a megabyte per plug-in).
constexpr size_t kListRoom = 256;
constexpr size_t kRoomyQueues = 8;
constexpr vst3::int32 kSmallPointRoom = 16;
}  // namespace

ParamQueue::ParamQueue(vst3::ParamID id, vst3::int32 pointRoom) : id_(id) {
    points_.reserve(static_cast<size_t>(pointRoom));
}

vst3::tresult ParamQueue::queryInterface(const char* iid, void** obj) {
    vst3::tresult result;
    if (!startQuery(obj, result)) return result;
    if (vst3::sameId(iid, vst3::IParamValueQueue::iid) || vst3::sameId(iid, vst3::FUnknown::iid))
        return handOut<vst3::IParamValueQueue>(this, obj);
    return result;
}

vst3::tresult ParamQueue::getPoint(vst3::int32 index, vst3::int32* sampleOffset, vst3::ParamValue* value) {
    if (index < 0 || index >= getPointCount()) return vst3::kInvalidArgument;
    const auto& point = points_[static_cast<size_t>(index)];
    if (sampleOffset != nullptr) *sampleOffset = point.first;
    if (value != nullptr) *value = point.second;
    return vst3::kResultOk;
}

vst3::tresult ParamQueue::addPoint(vst3::int32 sampleOffset, vst3::ParamValue value, vst3::int32* index) {
    points_.emplace_back(sampleOffset, value);
    if (index != nullptr) *index = getPointCount() - 1;
    return vst3::kResultOk;
}

ParamChanges::ParamChanges() {
    queues_.reserve(kListRoom);
    spare_.reserve(kListRoom);
    // Taken from the back: the roomy ones first.
    for (size_t i = kRoomyQueues; i < kListRoom; ++i) spare_.push_back(new ParamQueue(vst3::kNoParamId, kSmallPointRoom));
    for (size_t i = 0; i < kRoomyQueues; ++i) spare_.push_back(new ParamQueue(vst3::kNoParamId));
}

ParamChanges::~ParamChanges() {
    for (ParamQueue* q : queues_) q->release();
    for (ParamQueue* q : spare_) q->release();
}

vst3::tresult ParamChanges::queryInterface(const char* iid, void** obj) {
    vst3::tresult result;
    if (!startQuery(obj, result)) return result;
    if (vst3::sameId(iid, vst3::IParameterChanges::iid) || vst3::sameId(iid, vst3::FUnknown::iid))
        return handOut<vst3::IParameterChanges>(this, obj);
    return result;
}

vst3::IParamValueQueue* ParamChanges::getParameterData(vst3::int32 index) {
    if (index < 0 || index >= getParameterCount()) return nullptr;
    return queues_[static_cast<size_t>(index)];
}

vst3::IParamValueQueue* ParamChanges::addParameterData(const vst3::ParamID* id, vst3::int32* index) {
    if (id == nullptr) return nullptr;
    for (size_t i = 0; i < queues_.size(); ++i) {
        if (queues_[i]->getParameterId() != *id) continue;
        if (index != nullptr) *index = static_cast<vst3::int32>(i);
        return queues_[i];
    }
    ParamQueue* queue;
    if (!spare_.empty()) {
        queue = spare_.back();
        spare_.pop_back();
        queue->reset(*id);
    } else {
        queue = new ParamQueue(*id);
    }
    queues_.push_back(queue);
    if (index != nullptr) *index = static_cast<vst3::int32>(queues_.size()) - 1;
    return queue;
}

void ParamChanges::clear() {
    for (ParamQueue* q : queues_) {
        if (q->currentCount() == 1 && spare_.size() < spare_.capacity())
            spare_.push_back(q);  // only the list held it: keep it for the next block
        else
            q->release();
    }
    queues_.clear();
}

}  // namespace vst3host
