// One component's ARA binding: the plug-in extension instance the bind call
// returns (with null entries for roles the host knows but did not assign),
// the playback regions the host assigns to it, and their audio prepared for
// the audio thread.
//
// A playback renderer replaces its input with the regions it renders, so a
// component bound in that role outputs its regions, read from the host before
// activation, instead of passing through what the host feeds it. Editor
// renderer and editor view roles leave the input as it is.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "araplugin/ara_interface.h"

namespace araplugin {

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
    // The component is going away: role calls are ignored from now on.
    void unbind();

    // Whether the component renders its regions in place of its input.
    bool replacesInput() const { return replaces_.load(std::memory_order_acquire); }
    // Assigned playback regions (model thread).
    std::size_t playbackRegionCount() const;

    // Reads the assigned regions' audio for `sampleRate` (UI or model
    // thread, never the audio thread), converting sources at another rate,
    // and hands the new set to the audio thread, which takes it at its next
    // block. Regions whose source cannot be read stay silent.
    void prepare(double sampleRate);

    // The end of an editing cycle (model thread): every binding prepared
    // before prepares again at its rate, so moved, trimmed, added or removed
    // regions are heard at once.
    static void editingEnded();

    // Audio thread: when the component replaces its input, writes the
    // prepared regions at the block's project position (or, without one, the
    // position following the previous block) and returns true.
    bool render(bool hasProjectTime, std::int64_t projectTimeSamples, float* left, float* right, int frames);

    // Role entries (model thread); `ref` is a binding's own reference.
    static void addPlaybackRegion(void* ref, ARA::ARAPlaybackRegionRef region);
    static void removePlaybackRegion(void* ref, ARA::ARAPlaybackRegionRef region);

private:
    struct PreparedRegion {
        std::int64_t start = 0;  // first frame in playback time
        std::vector<float> left, right;
    };
    struct RenderSet {
        std::vector<PreparedRegion> regions;
    };

    mutable std::mutex mutex_;  // guards the members below up to the render set; model and UI threads
    ARA::ARAPlugInExtensionInstance instance_{};
    bool bound_ = false;
    std::int32_t assigned_ = 0;
    std::vector<ARA::ARAPlaybackRegionRef> regions_;
    // Frees the retired sets the audio thread no longer reads (mutex_ held).
    void freeUnused();
    // Adds a set's regions to a block, faded in or out across it or not.
    static void addSet(const RenderSet& set, std::int64_t blockStart, float* left, float* right, int frames,
                       int fade);

    // The set the audio thread reads: `live_`, published with one atomic
    // store. A replaced set is retired and freed only when neither hazard
    // slot names it: `reading_` is the set of the block in progress,
    // `previous_` the one of the block before (a new set fades in over one
    // block from the old one, so both are read then).
    std::unique_ptr<RenderSet> current_;
    std::vector<std::unique_ptr<RenderSet>> retired_;
    std::atomic<const RenderSet*> live_{nullptr};
    std::atomic<const RenderSet*> reading_{nullptr};
    std::atomic<const RenderSet*> previous_{nullptr};
    std::atomic<bool> replaces_{false};
    double preparedRate_ = 0.0;         // guarded by mutex_; 0 until the first prepare
    std::int64_t ownPosition_ = 0;      // audio thread only
    const RenderSet* lastRendered_ = nullptr;  // audio thread only
};

}  // namespace araplugin
