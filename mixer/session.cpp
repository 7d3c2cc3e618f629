/*
 * Keeps the process-wide registry of instance contexts and the mixer session they share. Each
 * context gets a peer id and joins either the shared session or, when made on an instance thread,
 * a private one. It takes a summing or channel role and a channel that no other channel member
 * uses. Non-private contexts publish a copy of their rack and cables under their channel. Other
 * instances queue remote edits per track and wake the owner through that channel's window, and the
 * owner then drains them. Locks nest as shared-session mutex, then session lock; the registry
 * mutex guards the context list and reference counts.
 */
#include "mixer/session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/env.h"
#include "base/file_io.h"
#include "base/log.h"
#include "mixer/rack_file.h"
#include "mixer/wake_window.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace zel {
namespace {

// The contexts are kept in creation order. createdBefore lets only the first context ever made in
// the process be marked first. idBase and counter give sequential peer ids.
struct Registry {
    std::mutex mutex;
    std::vector<InstanceContext*> contexts;  // creation order
    bool createdBefore = false;
    std::uint64_t idBase = 0;
    std::uint64_t counter = 0;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The shared session and the lock under which it is made, joined, left and
// destroyed (taken before the session's own lock).
struct SharedSession {
    std::mutex mutex;
    Session* session = nullptr;
};

SharedSession& shared() {
    static SharedSession instance;
    return instance;
}

std::atomic<InstanceThreadProbe> instanceThreadProbe{nullptr};
std::atomic<NodeEditorOpener> nodeEditorOpener{nullptr};

// A per-process base for peer ids, so that ids of different processes (and of
// different loads of the module) are unlikely to meet in saved projects.
std::uint64_t computeIdBase() {
    // The address of a static differs between loads of the module, and the tick count differs
    // between runs.
    static int anchor = 0;
    const auto ticks = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&anchor));
    // The mask clears the top bit and the low 16 bits. Ids base+1, base+2 and so on therefore fill
    // the low bits without carrying into the mixed part for the first 65535 contexts.
    const std::uint64_t base = ((ticks << 21) ^ (address >> 4)) & 0x7FFFFFFFFFFF0000ull;
    // Zero is reserved: makeContext reads idBase 0 as not yet computed, and findContextById treats
    // id 0 as no context. A zero result is therefore replaced by a fixed nonzero base.
    return base != 0 ? base : 0x5A5A0000ull;
}

unsigned long processId() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

void writeLoadMarker() {
    static std::once_flag once;
    // Appends one line with the build tag and process id to a log file in the temp folder, once
    // per process however many contexts are made.
    std::call_once(once, [] {
        char line[96];
        const int n = std::snprintf(line, sizeof line, "%s pid=%lu\n", kBuildTag, processId());
        if (n > 0) appendFile(joinPath(tempFolder(), "zel_loaded.log"), line, static_cast<size_t>(n));
    });
}

bool isChannelInstance(const InstanceContext* member) { return member->mixerRole.load() == kRoleChannel; }

// The lowest channel no channel instance other than `self` uses and that is
// not `avoid`; -1 when there is none.
std::int32_t lowestFree(const Session& session, const InstanceContext* self, std::int32_t avoid) {
    // Only channel-role members count as users. For example, with channel members on 0 and 2 and
    // avoid 1, the scan skips 0, 1 and 2 and returns 3.
    for (std::int32_t k = 0; k < kMixerChannels; ++k) {
        if (k == avoid) continue;
        bool used = false;
        for (const InstanceContext* member : session.members) {
            if (member != self && isChannelInstance(member) && member->channel.load() == k) used = true;
        }
        if (!used) return k;
    }
    return -1;
}

void joinLocked(Session& session, InstanceContext& context) {
    ++session.memberCount;
    session.members.push_back(&context);
    // A sole member is the summing instance. It keeps the channel it already had, or takes 0.
    if (session.members.size() == 1) {
        context.mixerRole = kRoleSumming;
        if (context.channel.load() < 0) context.channel = 0;
        return;
    }
    // Once a second member joins, every member becomes a channel instance, the earlier summing one
    // included.
    for (InstanceContext* member : session.members) member->mixerRole = kRoleChannel;
    // The newcomer takes the lowest channel the others leave free, or 0 when all are taken.
    const std::int32_t free = lowestFree(session, &context, -1);
    context.channel = free >= 0 ? free : 0;
    // Later members that share a channel with an earlier one move away.
    for (std::size_t j = 1; j < session.members.size(); ++j) {
        InstanceContext* later = session.members[j];
        const std::int32_t old = later->channel.load();
        bool clash = false;
        for (std::size_t i = 0; i < j; ++i) clash = clash || session.members[i]->channel.load() == old;
        if (!clash) continue;
        const std::int32_t moved = lowestFree(session, later, old);
        later->channel = moved >= 0 ? moved : (old == 0 ? 1 : 0);
    }
}

// Clears the channel's published rack when `context` (or anyone, for null)
// published it. Session lock held.
void unpublishLocked(Session& session, std::int32_t channel, const InstanceContext* context) {
    if (channel < 0 || channel >= kMixerChannels) return;
    const std::size_t k = static_cast<std::size_t>(channel);
    // With a non-null context, only the channel's current publisher can clear it, so a context
    // that already lost the channel cannot wipe another context's rack.
    if (context != nullptr && session.publishers[k] != context) return;
    session.publishers[k] = nullptr;
    session.publishedFlags[k] = 0;
    session.published[k] = Rack();
    // The channel's wake window is cleared only when it is the leaving context's own window.
    if (context != nullptr && session.wakeWindows[k] == context->wakeWindow.load()) session.wakeWindows[k] = nullptr;
}

InstanceContext* makeContext(bool withId, std::uint64_t id) {
    writeLoadMarker();
    const InstanceThreadProbe probe = instanceThreadProbe.load();
    // A context made on an instance thread (as the installed probe reports) gets a private
    // session. publish, armWakeWindow and drain all return early for it.
    const bool onInstanceThread = probe != nullptr && probe();

    auto* context = new InstanceContext();
    context->isPrivate = onInstanceThread;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.idBase == 0) r.idBase = computeIdBase();
        // An explicit id is used as given; otherwise ids run base+1, base+2 and so on. The counter
        // advances in both cases.
        context->peerId = withId ? id : r.idBase + r.counter + 1;
        ++r.counter;
        // Only the first context created in the process is first, even after that context has been
        // released.
        context->first = !r.createdBefore;
        r.createdBefore = true;
        r.contexts.push_back(context);
    }
    if (onInstanceThread) {
        auto* session = new Session();
        session->isPrivate = true;
        context->session = session;
        context->mixer = &session->mixer;
        std::lock_guard<std::mutex> lock(session->lock);
        joinLocked(*session, *context);
    } else {
        SharedSession& s = shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The first non-private context creates the shared session. It lives until leaveSession
        // removes its last member.
        if (s.session == nullptr) s.session = new Session();
        context->session = s.session;
        context->mixer = &s.session->mixer;
        // The session lock is taken inside the shared mutex, keeping the nesting order used
        // throughout this file.
        std::lock_guard<std::mutex> sessionLock(s.session->lock);
        joinLocked(*s.session, *context);
    }
    // Only the first context loads the rack file, and it does so before its first publish, so
    // readers see the loaded rack at once.
    if (context->first) {
        std::lock_guard<std::recursive_mutex> document(context->documentLock);
        loadRackFile(context->rack);
    }
    publish(*context);
    armWakeWindow(*context);
    return context;
}

}  // namespace

// ---- contexts ----

InstanceContext* createContext() { return makeContext(false, 0); }

InstanceContext* createContextWithId(std::uint64_t id) { return makeContext(true, id); }

void retainContext(InstanceContext* context) {
    if (context == nullptr) return;
    std::lock_guard<std::mutex> lock(registry().mutex);
    ++context->referenceCount;
}

void releaseContext(InstanceContext* context) {
    if (context == nullptr) return;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // The entry leaves the registry under the mutex, so lookups cannot hand it out. The rest
        // of the teardown runs without that mutex.
        if (--context->referenceCount > 0) return;
        r.contexts.erase(std::remove(r.contexts.begin(), r.contexts.end(), context), r.contexts.end());
    }
    context->graph.clearGraph();
    // The exchange clears the field before closing the window, so the session and lookups stop
    // seeing it.
    void* window = context->wakeWindow.exchange(nullptr);
    if (window != nullptr) {
        forgetWakeWindow(window);
        closeWakeWindow(window);
    }
    // The context leaves the session before it is deleted, so no member list or publisher slot
    // keeps a pointer to freed memory.
    leaveSession(*context);
    delete context;
}

InstanceContext* findContextById(std::uint64_t id) {
    // Id 0 never names a context.
    if (id == 0) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (InstanceContext* context : r.contexts) {
        if (context->peerId.load() == id) return context;
    }
    return nullptr;
}

InstanceContext* findOrCreateContextById(std::uint64_t id) {
    InstanceContext* found = findContextById(id);
    return found != nullptr ? found : createContextWithId(id);
}

InstanceContext* firstUnattachedContext() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (InstanceContext* context : r.contexts) {
        if (!context->controllerAttached) return context;
    }
    return nullptr;
}

std::vector<InstanceContext*> snapshotContexts() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.contexts;
}

bool withContext(std::uint64_t id, void (*action)(InstanceContext&)) {
    InstanceContext* found = nullptr;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (InstanceContext* context : r.contexts) {
            // If ids repeat, the last match wins, unlike findContextById. The reference taken
            // under the mutex keeps the context alive while action runs unlocked, and the release
            // afterwards may free it.
            if (context->peerId.load() == id) found = context;
        }
        if (found == nullptr) return false;
        ++found->referenceCount;
    }
    action(*found);
    releaseContext(found);
    return true;
}

void setInstanceThreadProbe(InstanceThreadProbe probe) { instanceThreadProbe.store(probe); }

void setNodeEditorOpener(NodeEditorOpener opener) { nodeEditorOpener.store(opener); }

NodeEditorOpener nodeEditorOpenerNow() { return nodeEditorOpener.load(); }

// ---- membership ----

void joinSession(InstanceContext& context) {
    Session* session = context.session;
    if (session == nullptr) return;
    // A private session is never reachable from the shared pointer, so its own lock suffices.
    if (session->isPrivate) {
        std::lock_guard<std::mutex> lock(session->lock);
        joinLocked(*session, context);
        return;
    }
    std::lock_guard<std::mutex> sharedLock(shared().mutex);
    std::lock_guard<std::mutex> lock(session->lock);
    joinLocked(*session, context);
}

void leaveSession(InstanceContext& context) {
    Session* session = context.session;
    if (session == nullptr) return;
    bool destroy = false;
    {
        std::unique_lock<std::mutex> sharedLock(shared().mutex, std::defer_lock);
        // The shared mutex is taken only for the shared session, which is the one whose pointer it
        // guards.
        if (!session->isPrivate) sharedLock.lock();
        std::lock_guard<std::mutex> lock(session->lock);
        unpublishLocked(*session, context.publishedChannel, &context);
        context.publishedChannel = -1;
        for (void*& window : session->wakeWindows) {
            if (window != nullptr && window == context.wakeWindow.load()) window = nullptr;
        }
        const auto it = std::find(session->members.begin(), session->members.end(), &context);
        if (it != session->members.end()) {
            session->members.erase(it);
            --session->memberCount;
        }
        // The last member out marks the session for deletion. If it is the shared session, the
        // pointer is also cleared so the next context creates a fresh one.
        if (session->memberCount <= 0) {
            destroy = true;
            if (!session->isPrivate && shared().session == session) shared().session = nullptr;
        }
    }
    context.session = nullptr;
    context.mixer = nullptr;
    // Destroying a session unloads its mixer's plug-ins: no lock is held.
    if (destroy) delete session;
}

void becomeSummingInstance(InstanceContext& context) {
    Session* session = context.session;
    if (session == nullptr) return;
    std::lock_guard<std::mutex> lock(session->lock);
    for (InstanceContext* member : session->members) {
        // Any other summing member is demoted to a channel instance. One whose channel is above 7
        // is moved to the lowest free channel.
        if (member == &context || member->mixerRole.load() != kRoleSumming) continue;
        member->mixerRole = kRoleChannel;
        if (member->channel.load() > 7) {
            const std::int32_t free = lowestFree(*session, member, -1);
            member->channel = free >= 0 ? free : 0;
        }
    }
    context.mixerRole = kRoleSumming;
    if (context.channel.load() < 0) context.channel = 0;
}

std::int32_t claimChannel(InstanceContext& context, std::int32_t channel) {
    Session* session = context.session;
    if (session == nullptr) return channel;
    std::lock_guard<std::mutex> lock(session->lock);
    // A requested channel outside 0..7 is replaced by the lowest one that other channel members
    // leave free.
    if (channel < 0 || channel > 7) {
        const std::int32_t free = lowestFree(*session, &context, -1);
        channel = free >= 0 ? free : 0;
    }
    // Each other channel member already on the chosen channel is moved. For example, if B holds 2
    // and others hold 0 and 1, B moves to 3.
    for (InstanceContext* member : session->members) {
        if (member == &context || !isChannelInstance(member) || member->channel.load() != channel) continue;
        std::int32_t moved = -1;
        // Unlike lowestFree, this search counts every other member's channel, whatever its role,
        // and skips the channel being claimed.
        for (std::int32_t k = 0; k < kMixerChannels && moved < 0; ++k) {
            if (k == channel) continue;
            bool used = false;
            for (const InstanceContext* other : session->members) {
                if (other != member && other != &context && other->channel.load() == k) used = true;
            }
            if (!used) moved = k;
        }
        member->channel = moved >= 0 ? moved : (channel == 0 ? 1 : 0);
    }
    context.channel = channel;
    context.mixerRole = kRoleChannel;
    return channel;
}

void setRoleAndTrack(InstanceContext& context, std::int32_t role, std::int32_t track) {
    if (context.session == nullptr) {
        // Without a session, the role is stored only when in range, and the track only for the
        // channel role.
        if (role >= kRoleSumming && role <= kRoleNeither) context.mixerRole = role;
        if (role == kRoleChannel && track >= 0) context.channel = track;
        return;
    }
    if (role == kRoleChannel) {
        claimChannel(context, track < 0 ? context.channel.load() : track);
    } else if (role == kRoleSumming) {
        becomeSummingInstance(context);
    } else if (role == kRoleNeither) {
        context.mixerRole = kRoleNeither;
    }
    // Members moved by the change republish under their new channels.
    publish(context);
    // The session lock is released before publishing the others, because publish takes that same
    // non-recursive lock itself.
    std::vector<InstanceContext*> others;
    {
        std::lock_guard<std::mutex> lock(context.session->lock);
        for (InstanceContext* member : context.session->members) {
            if (member != &context && member->publishedChannel != member->channel.load()) others.push_back(member);
        }
    }
    for (InstanceContext* member : others) publish(*member);
}

ContextRef& ContextRef::operator=(ContextRef&& other) noexcept {
    // Self-assignment is skipped, since releasing first would drop the very reference being kept.
    if (this != &other) {
        releaseContext(context_);
        context_ = other.context_;
        other.context_ = nullptr;
    }
    return *this;
}

namespace {

// Adds a reference unless the context's last one is already gone (it is
// then being released and about to leave its session).
bool retainLive(InstanceContext& context) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    // A count below 1 means releaseContext has already dropped the last reference, so no new one
    // may be taken.
    if (context.referenceCount < 1) return false;
    ++context.referenceCount;
    return true;
}

// The channel's role-1 member of the shared session; `retain` takes a
// reference while the session lock keeps the member from leaving.
InstanceContext* channelMember(std::int32_t channel, bool retain) {
    SharedSession& s = shared();
    std::lock_guard<std::mutex> sharedLock(s.mutex);
    if (s.session == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(s.session->lock);
    for (InstanceContext* member : s.session->members) {
        if (!isChannelInstance(member) || member->channel.load() != channel) continue;
        // The first channel member found on the channel decides. With retain, a member that is
        // being released yields null instead of continuing the search.
        return !retain || retainLive(*member) ? member : nullptr;
    }
    return nullptr;
}

}  // namespace

ContextRef findChannelInstance(std::int32_t channel) { return ContextRef(channelMember(channel, true)); }

ContextRef findChannelOwner(std::int32_t channel) {
    // When no channel member holds the channel, whoever last published under it is returned,
    // retained the same way.
    if (ContextRef member = findChannelInstance(channel)) return member;
    if (channel < 0 || channel >= kMixerChannels) return {};
    SharedSession& s = shared();
    std::lock_guard<std::mutex> sharedLock(s.mutex);
    if (s.session == nullptr) return {};
    std::lock_guard<std::mutex> lock(s.session->lock);
    InstanceContext* publisher = s.session->publishers[static_cast<std::size_t>(channel)];
    return ContextRef(publisher != nullptr && retainLive(*publisher) ? publisher : nullptr);
}

std::int32_t memberCount() {
    SharedSession& s = shared();
    std::lock_guard<std::mutex> sharedLock(s.mutex);
    if (s.session == nullptr) return 0;
    std::lock_guard<std::mutex> lock(s.session->lock);
    return s.session->memberCount;
}

Session* sharedSession() {
    std::lock_guard<std::mutex> sharedLock(shared().mutex);
    return shared().session;
}

void resetSharedMixer() {
    SharedSession& s = shared();
    std::lock_guard<std::mutex> sharedLock(s.mutex);
    if (s.session != nullptr) s.session->mixer.resetMixer();
}

// ---- publishing ----

void publish(InstanceContext& context) {
    Session* session = context.session;
    if (session == nullptr || context.isPrivate) return;
    const std::int32_t channel = context.channel.load();
    // An out-of-range channel or the neither role publishes nothing, and any earlier publication
    // is withdrawn below.
    const std::int32_t target =
        channel < 0 || channel >= kMixerChannels || context.mixerRole.load() == kRoleNeither ? -1 : channel;
    Rack copy;
    if (target >= 0) {
        {
            std::lock_guard<std::recursive_mutex> document(context.documentLock);
            // The rack is copied under the document lock. Its edges are then replaced by the
            // graph's live cables, so readers see the current wiring.
            copy = context.rack;
        }
        copy.edges.clear();
        for (const Cable& cable : context.graph.getCables()) copy.edges.push_back({cable.from, cable.to});
    }
    std::lock_guard<std::mutex> lock(session->lock);
    // After a channel change, the old entry is cleared first, and only if this context still
    // publishes it.
    if (context.publishedChannel >= 0 && context.publishedChannel != target) {
        unpublishLocked(*session, context.publishedChannel, &context);
        context.publishedChannel = -1;
    }
    if (target < 0) return;
    const std::size_t k = static_cast<std::size_t>(target);
    // The channel's wake window follows the publisher, so edits queued for this channel wake this
    // context.
    if (void* window = context.wakeWindow.load()) session->wakeWindows[k] = window;
    session->published[k] = std::move(copy);
    session->publishedFlags[k] = 1;
    session->publishers[k] = &context;
    context.publishedChannel = target;
    context.publishCount.fetch_add(1);
}

bool readPublished(std::int32_t channel, Rack& rack) {
    if (channel < 0 || channel >= kMixerChannels) return false;
    SharedSession& s = shared();
    std::lock_guard<std::mutex> sharedLock(s.mutex);
    if (s.session == nullptr) return false;
    std::lock_guard<std::mutex> lock(s.session->lock);
    if (s.session->publishedFlags[static_cast<std::size_t>(channel)] == 0) return false;
    rack = s.session->published[static_cast<std::size_t>(channel)];
    return true;
}

void unpublish(std::int32_t channel) {
    SharedSession& s = shared();
    std::lock_guard<std::mutex> sharedLock(s.mutex);
    if (s.session == nullptr) return;
    std::lock_guard<std::mutex> lock(s.session->lock);
    InstanceContext* publisher =
        channel >= 0 && channel < kMixerChannels ? s.session->publishers[static_cast<std::size_t>(channel)] : nullptr;
    unpublishLocked(*s.session, channel, nullptr);
    // The publisher forgets its channel only if it still points there, so its next publish does
    // not withdraw an entry it no longer holds.
    if (publisher != nullptr && publisher->publishedChannel == channel) publisher->publishedChannel = -1;
}

// ---- queue and wake-up windows ----

bool queueRemoteEdit(Session& session, const RemoteEdit& edit) {
    // An edit for a track outside the channel range is refused and not queued.
    if (edit.track < 0 || edit.track >= kMixerChannels) return false;
    void* window = nullptr;
    {
        std::lock_guard<std::mutex> lock(session.lock);
        session.queue.push_back(edit);
        window = session.wakeWindows[static_cast<std::size_t>(edit.track)];
    }
    // The edit stays queued even when there is no window or the post fails. It is applied at the
    // owner's next drain, and only a log line notes the stale window.
    if (window == nullptr || !postWake(window)) logLinef("remote: queued track=%d window stale", edit.track);
    return true;
}

bool queueRemoteEdit(const RemoteEdit& edit) {
    if (edit.track < 0 || edit.track >= kMixerChannels) return false;
    void* window = nullptr;
    {
        // Under the shared lock the session cannot go meanwhile.
        std::lock_guard<std::mutex> sharedLock(shared().mutex);
        Session* session = shared().session;
        if (session == nullptr) return false;
        std::lock_guard<std::mutex> lock(session->lock);
        session->queue.push_back(edit);
        window = session->wakeWindows[static_cast<std::size_t>(edit.track)];
    }
    if (window == nullptr || !postWake(window)) logLinef("remote: queued track=%d window stale", edit.track);
    return true;
}

void armWakeWindow(InstanceContext& context) {
    Session* session = context.session;
    if (session == nullptr || context.isPrivate) return;
    void* old = context.wakeWindow.load();
    if (old != nullptr) {
        // A window already on the calling thread is kept. One made on another thread is closed and
        // replaced, so wake-ups reach the thread now calling.
        if (wakeWindowOnThisThread(old)) return;
        logLine("remote: moving wake-up window to this thread");
        forgetWakeWindow(old);
        closeWakeWindow(old);
        context.wakeWindow = nullptr;
    }
    // The window is made with the peer id, which is what drainById tries first.
    void* window = createWakeWindow(context.peerId.load());
    if (window == nullptr) return;
    context.wakeWindow = window;
    const std::int32_t channel = context.channel.load();
    {
        std::lock_guard<std::mutex> lock(session->lock);
        // A context without a valid channel still keeps its window, but it is not registered for
        // any channel.
        if (channel >= 0 && channel < kMixerChannels) session->wakeWindows[static_cast<std::size_t>(channel)] = window;
    }
    logLinef("remote: armed track=%d hwnd=%p", channel, window);
}

void setWakeWindow(std::int32_t channel, void* window) {
    if (channel < 0 || channel >= kMixerChannels) return;
    Session* session = sharedSession();
    if (session == nullptr) return;
    std::lock_guard<std::mutex> lock(session->lock);
    session->wakeWindows[static_cast<std::size_t>(channel)] = window;
}

bool hasWakeWindow(std::int32_t channel) {
    if (channel < 0 || channel >= kMixerChannels) return false;
    SharedSession& s = shared();
    std::lock_guard<std::mutex> sharedLock(s.mutex);
    if (s.session == nullptr) return false;
    std::lock_guard<std::mutex> lock(s.session->lock);
    return s.session->wakeWindows[static_cast<std::size_t>(channel)] != nullptr;
}

void forgetWakeWindow(void* window) {
    if (window == nullptr) return;
    SharedSession& s = shared();
    std::lock_guard<std::mutex> sharedLock(s.mutex);
    if (s.session == nullptr) return;
    std::lock_guard<std::mutex> lock(s.session->lock);
    for (void*& entry : s.session->wakeWindows) {
        if (entry == window) entry = nullptr;
    }
}

void drainById(std::uint64_t id, void* window) {
    // The peer id is tried first. When no context has it, the context whose wake window matches is
    // found instead. Both paths drain through withContext, so the context holds a reference
    // meanwhile.
    if (withContext(id, [](InstanceContext& context) { drain(context); })) return;
    if (window == nullptr) return;
    for (InstanceContext* context : snapshotContexts()) {
        if (context->wakeWindow.load() == window) {
            withContext(context->peerId.load(), [](InstanceContext& c) { drain(c); });
            return;
        }
    }
}

// ---- rack ----

void syncRackChannels(Rack& rack, Mixer& mixer) {
    // Copies each channel's mixer snapshot into the rack: label, plug-in (cleared when the
    // snapshot has no path) and strip values narrowed to float. Channels without a snapshot keep
    // their rack entries.
    for (std::int32_t k = 0; k < kMixerChannels; ++k) {
        ChannelSnapshot s;
        if (!mixer.channelSnapshot(k, s)) continue;
        rack.setChannelLabel(k, s.label);
        if (s.path.empty()) {
            rack.clearChannelPlugin(k);
        } else {
            rack.setChannelPlugin(k, s.path, s.name, s.vendor, s.classId);
        }
        rack.setChannelStrip(k, static_cast<float>(s.gainDb), static_cast<float>(s.pan), s.mute, s.solo, s.bypass);
    }
}

void saveOwnedRack(InstanceContext& context) {
    // Only the first context writes the rack file; it is also the only one that loads it.
    if (!context.first) return;
    std::lock_guard<std::recursive_mutex> document(context.documentLock);
    saveRackFile(context.rack);
}

}  // namespace zel
