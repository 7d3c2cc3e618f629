// The cooperation of all instances of a process: one shared session holds the
// members, their channels, their published graphs, the queue of edits one
// instance makes to another's track, the wake-up windows and the mixer.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "mixer/instance_context.h"
#include "mixer/mixer.h"
#include "mixer/rack.h"
#include "mixer/remote_edit.h"

namespace zel {

struct Session {
    std::array<Rack, kMixerChannels> published;
    std::array<std::uint8_t, kMixerChannels> publishedFlags{};
    std::vector<RemoteEdit> queue;
    std::array<void*, kMixerChannels> wakeWindows{};
    std::array<InstanceContext*, kMixerChannels> publishers{};
    Mixer mixer;
    std::mutex lock;  // everything above except the mixer
    std::int32_t memberCount = 0;
    std::vector<InstanceContext*> members;
    bool isPrivate = false;
};

void joinSession(InstanceContext& context);
void leaveSession(InstanceContext& context);
void becomeSummingInstance(InstanceContext& context);
// A channel above 7 (or below 0) stands for the lowest free one. Returns the
// channel taken.
std::int32_t claimChannel(InstanceContext& context, std::int32_t channel);
void setRoleAndTrack(InstanceContext& context, std::int32_t role, std::int32_t track);

// A counted reference to a context: holds it alive until the reference goes.
class ContextRef {
public:
    ContextRef() = default;
    // Takes over a reference the caller already holds.
    explicit ContextRef(InstanceContext* retained) : context_(retained) {}
    ContextRef(ContextRef&& other) noexcept : context_(other.context_) { other.context_ = nullptr; }
    ContextRef& operator=(ContextRef&& other) noexcept;
    ContextRef(const ContextRef&) = delete;
    ContextRef& operator=(const ContextRef&) = delete;
    ~ContextRef() { releaseContext(context_); }
    InstanceContext* get() const { return context_; }
    InstanceContext* operator->() const { return context_; }
    explicit operator bool() const { return context_ != nullptr; }

private:
    InstanceContext* context_ = nullptr;
};

// The member with role 1 on that channel, held by the result (empty when
// there is none, or the one there is being released). Of the shared session.
ContextRef findChannelInstance(std::int32_t channel);
// That member or else the channel's publisher, held by the result (empty
// when there is neither, or the one there is being released).
ContextRef findChannelOwner(std::int32_t channel);

void publish(InstanceContext& context);
// Copies the shared session's published rack of the channel; false when the
// channel is not published.
bool readPublished(std::int32_t channel, Rack& rack);
void unpublish(std::int32_t channel);

// Appends the edit to the shared session's queue and wakes the track's
// instance. False (nothing queued) for a track outside 0..7 or without a
// shared session.
bool queueRemoteEdit(const RemoteEdit& edit);
// The same on a given session.
bool queueRemoteEdit(Session& session, const RemoteEdit& edit);

// Gives the context a wake-up window on the calling thread (moving it from
// another thread when it has one there).
void armWakeWindow(InstanceContext& context);
// Applies the queued edits of the context's track; true when something changed.
bool drain(InstanceContext& context);
// drain() on the live context with this id (the wake-up window's action);
// a context whose id changed since it armed `window` is found by the window.
void drainById(std::uint64_t id, void* window = nullptr);

void setWakeWindow(std::int32_t channel, void* window);
bool hasWakeWindow(std::int32_t channel);
void forgetWakeWindow(void* window);

// Members of the shared session (0 without one).
std::int32_t memberCount();
// The shared session, or null while no context exists. Only for reading
// under its lock or using its mixer while a member keeps it alive.
Session* sharedSession();
// Resets the shared session's mixer, unloading its channel plug-ins (module shutdown).
void resetSharedMixer();

// Brings the rack's channels up to date from the mixer's snapshots.
void syncRackChannels(Rack& rack, Mixer& mixer);

// The first context of the process writes its rack to the rack file.
void saveOwnedRack(InstanceContext& context);

// Opens a node's plug-in editor for a remote edit; set by the editor layer.
using NodeEditorOpener = void (*)(InstanceContext& context, std::int32_t node, const std::string& title);
void setNodeEditorOpener(NodeEditorOpener opener);
NodeEditorOpener nodeEditorOpenerNow();

}  // namespace zel
