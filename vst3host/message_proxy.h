// Stands between a hosted component's and its controller's connection points:
// each side is connected to a proxy that forwards its messages to the other
// side, so the host sees (and logs) the traffic and the two plug-in objects
// never hold each other directly.
#pragma once

#include <atomic>

#include "vst3host/ref_base.h"

namespace vst3host {

// Messages logged per proxy; later ones are forwarded silently.
constexpr vst3::int32 kLoggedMessages = 40;

class MessageProxy final : public RefObject<vst3::IConnectionPoint> {
public:
    // `peer` (counted, may be null) receives what is sent to the proxy.
    MessageProxy(vst3::IConnectionPoint* peer, const char* label);
    ~MessageProxy() override;

    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::tresult VST3_API connect(vst3::IConnectionPoint* other) override;
    vst3::tresult VST3_API disconnect(vst3::IConnectionPoint* other) override;
    vst3::tresult VST3_API notify(vst3::IMessage* message) override;

    vst3::IConnectionPoint* peer() const { return peer_; }
    vst3::int32 messagesSeen() const { return seen_.load(std::memory_order_relaxed); }

private:
    vst3::IConnectionPoint* peer_ = nullptr;
    const char* label_;
    std::atomic<vst3::int32> seen_{0};
};

}  // namespace vst3host
