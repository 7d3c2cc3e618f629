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

    // Reads the assigned regions' audio for `sampleRate` (UI thread, while
    // the component is inactive). Regions whose source has another rate, or
    // whose source cannot be read, stay silent.
    void prepare(double sampleRate);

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
    // The set the audio thread reads; replaced only while the component is
    // inactive, the one before kept until the next replacement.
    std::unique_ptr<RenderSet> current_, retired_;
    std::atomic<const RenderSet*> live_{nullptr};
    std::atomic<bool> replaces_{false};
    std::int64_t ownPosition_ = 0;  // audio thread only
};

}  // namespace araplugin
