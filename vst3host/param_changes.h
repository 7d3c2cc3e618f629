// The parameter changes handed to a hosted plug-in's process call: a list of
// queues, one per parameter, each a list of points (sample offset, value).
// The list is emptied before every processing sub-block and refilled from the
// instance's pending changes. Queues that only the list still holds are kept
// for reuse, and the list is made with a queue for every change the pending
// list can hold, so that refilling does not allocate on the audio thread.
#pragma once

#include <utility>
#include <vector>

#include "vst3host/ref_base.h"

namespace vst3host {

// Points a reused queue holds without growing; the pending list holds no more.
constexpr vst3::int32 kQueuePointRoom = 256;

class ParamQueue final : public RefObject<vst3::IParamValueQueue> {
public:
    explicit ParamQueue(vst3::ParamID id, vst3::int32 pointRoom = kQueuePointRoom);

    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::ParamID VST3_API getParameterId() override { return id_; }
    vst3::int32 VST3_API getPointCount() override { return static_cast<vst3::int32>(points_.size()); }
    vst3::tresult VST3_API getPoint(vst3::int32 index, vst3::int32* sampleOffset, vst3::ParamValue* value) override;
    vst3::tresult VST3_API addPoint(vst3::int32 sampleOffset, vst3::ParamValue value, vst3::int32* index) override;

    // Makes the queue an empty one for `id` (for reuse).
    void reset(vst3::ParamID id) {
        id_ = id;
        points_.clear();
    }

private:
    vst3::ParamID id_;
    std::vector<std::pair<vst3::int32, vst3::ParamValue>> points_;
};

class ParamChanges final : public RefObject<vst3::IParameterChanges> {
public:
    ParamChanges();
    ~ParamChanges() override;

    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::int32 VST3_API getParameterCount() override { return static_cast<vst3::int32>(queues_.size()); }
    vst3::IParamValueQueue* VST3_API getParameterData(vst3::int32 index) override;
    vst3::IParamValueQueue* VST3_API addParameterData(const vst3::ParamID* id, vst3::int32* index) override;

    // Gives up every queue of the list and empties it.
    void clear();

private:
    std::vector<ParamQueue*> queues_;  // one reference each
    std::vector<ParamQueue*> spare_;   // emptied queues nobody else holds, for reuse
};

}  // namespace vst3host
