// The objects zelhost hands to a plug-in: the host application (which makes
// messages and attribute lists), a memory stream for state, the component
// handler, parameter change lists and a forwarding connection proxy.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/base/ref_object.h"
#include "vst3/vst3.h"

namespace zelhost {

using fixture::RefObject;

class HostApplication final : public RefObject<vst3::IHostApplication, vst3::IPlugInterfaceSupport> {
public:
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::tresult VST3_API getName(vst3::TChar* name) override;
    vst3::tresult VST3_API createInstance(char* cid, char* iid, void** obj) override;
    vst3::tresult VST3_API isPlugInterfaceSupported(const char* iid) override;
};

// A growable byte stream; read and write share one position.
class MemoryStream final : public RefObject<vst3::IBStream, vst3::ISizeableStream> {
public:
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::tresult VST3_API read(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesRead) override;
    vst3::tresult VST3_API write(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesWritten) override;
    vst3::tresult VST3_API seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override;
    vst3::tresult VST3_API tell(vst3::int64* pos) override;
    vst3::tresult VST3_API getStreamSize(vst3::int64* size) override;
    vst3::tresult VST3_API setStreamSize(vst3::int64 size) override;
    const std::vector<char>& bytes() const { return bytes_; }

private:
    std::vector<char> bytes_;
    vst3::int64 position_ = 0;
};

// Records the controller's edits; the tool has no user interface to update.
// Restart requests are kept for the host's next chance to act on them.
class ComponentHandler final : public RefObject<vst3::IComponentHandler> {
public:
    // The restart flags asked for since the last call.
    vst3::int32 takeRestartRequests() { return restartRequests_.exchange(0); }

    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::tresult VST3_API beginEdit(vst3::ParamID id) override;
    vst3::tresult VST3_API performEdit(vst3::ParamID id, vst3::ParamValue valueNormalized) override;
    vst3::tresult VST3_API endEdit(vst3::ParamID id) override;
    vst3::tresult VST3_API restartComponent(vst3::int32 flags) override;

private:
    std::atomic<vst3::int32> restartRequests_{0};
};

// The points of one parameter within a block. Storage is reserved up front
// so that the audio thread never allocates.
class ParamValueQueue final : public RefObject<vst3::IParamValueQueue> {
public:
    explicit ParamValueQueue(int capacity);
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::ParamID VST3_API getParameterId() override { return id_; }
    vst3::int32 VST3_API getPointCount() override { return static_cast<vst3::int32>(points_.size()); }
    vst3::tresult VST3_API getPoint(vst3::int32 index, vst3::int32* sampleOffset, vst3::ParamValue* value) override;
    vst3::tresult VST3_API addPoint(vst3::int32 sampleOffset, vst3::ParamValue value, vst3::int32* index) override;
    void reset(vst3::ParamID id);

private:
    vst3::ParamID id_ = vst3::kNoParamId;
    int capacity_;
    std::vector<std::pair<vst3::int32, vst3::ParamValue>> points_;
};

class ParameterChanges final : public RefObject<vst3::IParameterChanges> {
public:
    ParameterChanges(int maxParameters, int maxPoints);
    ~ParameterChanges() override;
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::int32 VST3_API getParameterCount() override { return used_; }
    vst3::IParamValueQueue* VST3_API getParameterData(vst3::int32 index) override;
    vst3::IParamValueQueue* VST3_API addParameterData(const vst3::ParamID* id, vst3::int32* index) override;
    void clear() { used_ = 0; }

private:
    std::vector<ParamValueQueue*> queues_;
    vst3::int32 used_ = 0;
};

// The events of one block (an instrument's notes). Storage is reserved up
// front so that the audio thread never allocates; events past it are refused.
class EventList final : public RefObject<vst3::IEventList> {
public:
    explicit EventList(int capacity) : capacity_(static_cast<size_t>(capacity)) { events_.reserve(capacity_); }
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::int32 VST3_API getEventCount() override { return static_cast<vst3::int32>(events_.size()); }
    vst3::tresult VST3_API getEvent(vst3::int32 index, vst3::Event* e) override;
    vst3::tresult VST3_API addEvent(vst3::Event* e) override;
    void clear() { events_.clear(); }

private:
    size_t capacity_;
    std::vector<vst3::Event> events_;
};

// Stands between a connection point and its peer the way hosts do when the
// two sides may live apart: it forwards messages and answers no interface but
// IConnectionPoint, so a plug-in cannot reach its peer object through it.
class ConnectionProxy final : public RefObject<vst3::IConnectionPoint> {
public:
    explicit ConnectionProxy(vst3::IConnectionPoint* source);
    ~ConnectionProxy() override;
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    // Connects the source to this proxy and remembers `destination`.
    vst3::tresult VST3_API connect(vst3::IConnectionPoint* destination) override;
    vst3::tresult VST3_API disconnect(vst3::IConnectionPoint* destination) override;
    // A message from the source, passed on to the destination.
    vst3::tresult VST3_API notify(vst3::IMessage* message) override;
    int forwarded() const { return forwarded_; }

private:
    vst3::IConnectionPoint* source_;
    vst3::IConnectionPoint* destination_ = nullptr;
    int forwarded_ = 0;
};

}  // namespace zelhost
