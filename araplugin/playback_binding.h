// One component's ARA binding: the plug-in extension instance the bind call
// returns (with null entries for roles the host knows but did not assign),
// the playback regions the host assigns to it, and their audio streamed for
// the audio thread.
//
// A playback renderer replaces its input with the regions it renders, so a
// component bound in that role outputs its regions instead of passing through
// what the host feeds it. Editor renderer and editor view roles leave the
// input as it is.
//
// Activation and every editing cycle only describe what plays (which source
// stretch lies where on the timeline); a loader thread of the binding reads
// the host's audio around the playhead into a fixed block cache
// (stream_cache.h), converting sources at another rate. The audio thread
// plays the blocks that are there; a region whose audio is not read yet
// plays silence (offline processing waits for it instead), the loader logs
// it, and the arrangement tools report the region as "not loaded yet".
//
// Memory per binding: the 12 MiB block cache, the loader's read buffers
// (at most 6 MiB) and at most two filter tables (at most 8 MiB each, about
// 100 KiB for 44.1 <-> 48 kHz), plus a few dozen bytes per assigned region,
// whatever the length of the project.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "araplugin/ara_interface.h"

namespace araplugin {

class StreamCache;
struct StreamPlan;

class PlaybackBinding {
public:
    PlaybackBinding();
    ~PlaybackBinding();
    PlaybackBinding(const PlaybackBinding&) = delete;
    PlaybackBinding& operator=(const PlaybackBinding&) = delete;

    // The bind call (model thread). A component is bound once; later calls
    // are answered with the first binding. Null for an unknown document.
    const ARA::ARAPlugInExtensionInstance* bind(ARA::ARADocumentControllerRef document, std::int32_t knownRoles,
                                                std::int32_t assignedRoles);
    // The component is going away: role calls are ignored from now on and
    // the loader stops.
    void unbind();

    // Whether the component renders its regions in place of its input.
    bool replacesInput() const { return replaces_.load(std::memory_order_acquire); }
    // Assigned playback regions (model thread).
    std::size_t playbackRegionCount() const;

    // Describes the assigned regions for `sampleRate` (UI or model thread,
    // never the audio thread) and hands the description to the audio thread,
    // which takes it at its next block; the loader reads their audio in the
    // background. Returns at once, however long the regions are.
    void prepare(double sampleRate);

    // The end of an editing cycle (model thread): every binding prepared
    // before prepares again at its rate, so moved, trimmed, added or removed
    // regions are heard at once.
    static void editingEnded();

    // Audio thread: when the component replaces its input, writes the
    // regions at the block's project position (or, without one, the position
    // following the previous block) and returns true. `offline`: the host
    // renders offline, so the block waits for audio not read yet.
    bool render(bool hasProjectTime, std::int64_t projectTimeSamples, float* left, float* right, int frames,
                bool offline = false);

    // Any thread but the audio thread: waits until the audio of `frames`
    // frames from `position` on is read (the loader reads from there first);
    // false when `timeoutMs` passed first.
    bool waitUntilLoaded(std::int64_t position, std::int64_t frames, int timeoutMs);

    // Whether any live binding plays `region` and has not yet read its audio
    // around the playhead.
    static bool regionLoading(ARA::ARAPlaybackRegionRef region);

    // Role entries (model thread); `ref` is a binding's own reference.
    static void addPlaybackRegion(void* ref, ARA::ARAPlaybackRegionRef region);
    static void removePlaybackRegion(void* ref, ARA::ARAPlaybackRegionRef region);

private:
    // The loader thread: reads the blocks the plan needs around the playhead.
    void loaderMain();
    void stopLoader();
    // Whether every block the plan needs for [from, from + frames) is cached.
    bool covered(const StreamPlan& plan, std::int64_t from, std::int64_t frames) const;
    // Adds a plan's regions to a block, faded in or out across it or not;
    // false when a block it needed was not cached.
    bool addPlan(const StreamPlan& plan, std::int64_t blockStart, float* left, float* right, int frames, int fade);

    mutable std::mutex mutex_;  // guards the members below up to the plans; model, UI and loader threads
    ARA::ARAPlugInExtensionInstance instance_{};
    bool bound_ = false;
    std::int32_t assigned_ = 0;
    std::vector<ARA::ARAPlaybackRegionRef> regions_;
    std::vector<ARA::ARAPlaybackRegionRef> loading_;  // regions of the live plan not read around the playhead
    double preparedRate_ = 0.0;  // 0 until the first prepare
    std::uint32_t nextSourceId_ = 1;

    // Plans: `current_` is live, published with one atomic store; a replaced
    // plan is retired and freed only when neither hazard slot names it:
    // `reading_` is the plan of the block in progress, `previous_` the one of
    // the block before (a new plan fades in over one block from the old one,
    // so both are read then).
    std::shared_ptr<StreamPlan> current_;
    std::vector<std::shared_ptr<StreamPlan>> retired_;
    // Frees the retired plans the audio thread no longer reads (mutex_ held).
    void freeUnused();
    std::atomic<const StreamPlan*> live_{nullptr};
    std::atomic<const StreamPlan*> reading_{nullptr};
    std::atomic<const StreamPlan*> previous_{nullptr};
    std::atomic<bool> replaces_{false};

    std::unique_ptr<StreamCache> cache_;  // made by the first prepare, before any plan is live
    std::atomic<std::int64_t> playhead_{0};      // where the audio thread plays (or a waiter wants audio)
    std::atomic<std::uint64_t> missed_{0};       // blocks rendered with audio missing
    std::atomic<int> missedRegion_{-1};          // the live plan's region that missed audio last

    std::thread loader_;
    std::condition_variable wake_;  // with mutex_
    bool stop_ = false;             // guarded by mutex_

    std::int64_t ownPosition_ = 0;             // audio thread only
    const StreamPlan* lastRendered_ = nullptr;  // audio thread only
};

}  // namespace araplugin
