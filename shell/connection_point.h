// The link between the processor and the controller of one instance: each
// side has a connection point that carries the instance context's peer id,
// read directly through IStateLink when the host connects the points to each
// other, or announced as the message "ZELStateId:<id>" when a host proxy
// stands between them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "shell/peer_id_sink.h"
#include "vst3/connection.h"

namespace zel {

// A point's id, read by the other point when the two are connected directly.
class IStateLink : public vst3::FUnknown {
public:
    static constexpr vst3::Uid iid = vst3::uidFromBytes(0xA1, 0x5E, 0x11, 0x9C, 0x4D, 0x2B, 0x4F, 0x6E, 0x88, 0x31,
                                                        0x77, 0x0A, 0xC5, 0xE2, 0x19, 0x40);
    virtual std::uint64_t VST3_API get() = 0;
};

constexpr const char kStateIdPrefix[] = "ZELStateId:";

// The id announcement, made on the stack; it is not reference-counted.
class IdMessage final : public vst3::IMessage {
public:
    explicit IdMessage(std::uint64_t id);
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::uint32 VST3_API addRef() override { return 1; }
    vst3::uint32 VST3_API release() override { return 1; }
    vst3::FIDString VST3_API getMessageID() override { return id_.c_str(); }
    void VST3_API setMessageID(vst3::FIDString id) override { id_ = id != nullptr ? id : ""; }
    vst3::IAttributeList* VST3_API getAttributes() override { return &attributes_; }

    // An attribute list that holds nothing.
    class Attrs final : public vst3::IAttributeList {
    public:
        vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
        vst3::uint32 VST3_API addRef() override { return 1; }
        vst3::uint32 VST3_API release() override { return 1; }
        vst3::tresult VST3_API setInt(AttrID, vst3::int64) override { return vst3::kResultFalse; }
        vst3::tresult VST3_API getInt(AttrID, vst3::int64*) override { return vst3::kResultFalse; }
        vst3::tresult VST3_API setFloat(AttrID, double) override { return vst3::kResultFalse; }
        vst3::tresult VST3_API getFloat(AttrID, double*) override { return vst3::kResultFalse; }
        vst3::tresult VST3_API setString(AttrID, const vst3::TChar*) override { return vst3::kResultFalse; }
        vst3::tresult VST3_API getString(AttrID, vst3::TChar*, vst3::uint32) override { return vst3::kResultFalse; }
        vst3::tresult VST3_API setBinary(AttrID, const void*, vst3::uint32) override { return vst3::kResultFalse; }
        vst3::tresult VST3_API getBinary(AttrID, const void**, vst3::uint32*) override { return vst3::kResultFalse; }
    };

private:
    std::string id_;
    Attrs attributes_;
};

class ConnectionPointImpl final : public vst3::IConnectionPoint, public IStateLink {
public:
    ConnectionPointImpl(PeerIdSink* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    ConnectionPointImpl(const ConnectionPointImpl&) = delete;
    ConnectionPointImpl& operator=(const ConnectionPointImpl&) = delete;

    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override;
    vst3::uint32 VST3_API addRef() override;
    vst3::uint32 VST3_API release() override;
    vst3::tresult VST3_API connect(vst3::IConnectionPoint* other) override;
    vst3::tresult VST3_API disconnect(vst3::IConnectionPoint* other) override;
    vst3::tresult VST3_API notify(vst3::IMessage* message) override;
    // IStateLink
    std::uint64_t VST3_API get() override { return id_.load(); }

    // The owner going away: ids are no longer passed on.
    void clearOwner() { owner_ = nullptr; }
    // Takes a new id and announces it to the peer.
    void setId(std::uint64_t id);
    // Sends the id to the peer as an IdMessage (when connected and not 0).
    void announce();

private:
    // The body of notify: takes a peer id announcement or hands the message on.
    vst3::tresult deliver(vst3::IMessage* message);
    ~ConnectionPointImpl() = default;

    std::atomic<vst3::uint32> referenceCount_{1};
    vst3::IConnectionPoint* peer_ = nullptr;  // not counted
    PeerIdSink* owner_;                       // not counted
    std::atomic<std::uint64_t> id_;
    // Set while a message is handed on to the peer: a message that comes
    // back while it travels is not handed on again.
    bool forwarding_ = false;
};

}  // namespace zel
