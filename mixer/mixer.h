// The eight-channel mixer shared by the instances of a session: per channel a
// label, an optional hosted plug-in, gain, pan, mute, solo, bypass and peak
// meters. The summing instance runs all eight strips over its input buses;
// a channel instance runs its own strip. Readers use snapshots.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "graph/node_graph.h"
#include "vst3host/hosted_instance.h"

namespace zel {

struct Rack;

constexpr std::int32_t kMixerChannels = 8;
// How long the processing operations keep retrying a busy mixer lock.
constexpr std::int64_t kMixerLockWaitNs = 500000;
// Channel plug-ins are loaded on instance threads with this time-out.
constexpr std::int32_t kChannelLoadTimeoutMs = 120000;
// Snapshots show the peaks of a channel no block ran through for this long as silence.
constexpr std::int64_t kChannelMeterHoldNs = 300000000;

enum class ChannelFlag { Mute, Solo, Bypass };

struct MixerChannel {
    std::string label;
    std::string path;
    std::string name;
    std::string vendor;
    std::string error;
    vst3host::ClassId classId{};
    InstanceHandle instance;
    bool loaded = false;
    bool failed = false;
    bool notInstalled = false;  // restored module not installed: `path` is kept, never loaded
    bool bypass = false;
    bool mute = false;
    bool solo = false;
    double gainDb = 0.0;
    double pan = 0.0;
    // Its plug-in is being restarted off the lock (serviceChannelRestart):
    // the strip runs without it meanwhile.
    bool restarting = false;
    std::int32_t paramCount = 0;
    std::int32_t latency = 0;
};

// What the audio threads use of one channel strip. The strip's settings are
// published here as atomics by every change; the strip's plug-in, its work
// buffers and its run are guarded by `lock`, which an audio thread only tries
// (bounded) and other threads hold only to swap `instance` or grow the
// buffers. Channels contend only with themselves: a strip never waits for
// another channel's plug-in.
struct ChannelLane {
    std::mutex lock;
    // The plug-in the strip runs: the channel's instance unless it has none,
    // failed or is restarting. Not counted (the channel owns it); written under
    // the mixer lock and `lock`, so holding either one makes it safe to read.
    vst3host::HostedInstance* instance = nullptr;
    std::vector<float> left, right;  // work buffers, sized by prepareMixer
    std::atomic<float> leftFactor{1.0f};  // gain and pan, per side
    std::atomic<float> rightFactor{1.0f};
    std::atomic<bool> silent{false};  // muted, or soloed out
    std::atomic<bool> bypass{false};
    // Meters, written by the audio threads, read by snapshots.
    std::atomic<float> inPeak{0.0f};
    std::atomic<float> outPeak{0.0f};
    std::atomic<std::int32_t> failures{0};
    std::atomic<std::uint64_t> blocks{0};  // blocks run through the strip
    std::atomic<std::int64_t> lastBlockNs{0};
    // Delay compensation, planned under the mixer lock and `lock`
    // (Mixer::planDelaysLocked): the strip's input history, so that a strip
    // whose latent plug-in is bypassed or restarting passes its input as late
    // as the plug-in would; and the strip's output history, read late by the
    // summing instance so that every channel meets the slowest one.
    DelayRing passLine;
    DelayTap passTap;
    DelayRing alignLine;
    DelayTap alignTap;
};

struct ChannelSnapshot {
    std::string label;
    std::string name;
    std::string vendor;
    std::string path;
    std::string error;
    vst3host::ClassId classId{};
    std::int32_t index = 0;
    bool hasInstance = false;
    bool bypass = false;
    bool failed = false;
    bool mute = false;
    bool solo = false;
    double gainDb = 0.0;
    double pan = 0.0;
    std::int32_t paramCount = 0;
    std::int32_t latency = 0;
    float inPeak = 0.0f;
    float outPeak = 0.0f;
    std::int32_t failures = 0;
    // Blocks run through the strip so far, and the mixer clock's time of the
    // last one (0 before any). inPeak and outPeak read 0 once the last block
    // is kChannelMeterHoldNs old.
    std::uint64_t blocks = 0;
    std::int64_t lastBlockNs = 0;
};

// Loads a channel plug-in; null with `error` on failure. The default one
// loads on an instance thread of its own with kChannelLoadTimeoutMs.
using ChannelLoader = vst3host::HostedInstance* (*)(const std::string& path, const vst3host::ClassId& classId,
                                                    double sampleRate, std::int32_t blockSize, std::string& error);
void setChannelLoader(ChannelLoader loader);  // null restores the default
vst3host::HostedInstance* loadChannelInstance(const std::string& path, const vst3host::ClassId& classId,
                                              double sampleRate, std::int32_t blockSize, std::string& error);

// The first audio class of the module at `path`: its id, name and vendor.
// False when the module cannot be listed or has none (always false where
// plug-ins cannot be hosted).
bool firstAudioClass(const std::string& path, vst3host::ClassId& classId, std::string& name, std::string& vendor);

// The module a plug-in restored from a saved state or rack file may load: the
// saved path when it lies in the catalogue's folders, else the installed
// module with the class. False with "module not installed: NAME" otherwise
// (where plug-ins cannot be hosted: the saved path, as nothing is loaded).
bool restorableModulePath(const std::string& savedPath, const vst3host::ClassId& classId, const std::string& name,
                          std::string& path, std::string& error);

// A channel is off its defaults when it names a plug-in, has mute, solo or
// bypass set, or |gainDb| > 0.05 or |pan| > 0.5.
bool channelOffDefaults(const MixerChannel& channel);

class Mixer {
public:
    Mixer();
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    void prepareMixer(double sampleRate, std::int32_t blockSize);
    void setChannelLabel(std::int32_t channel, const std::string& text);
    void setChannelGain(std::int32_t channel, double db);
    void setChannelPan(std::int32_t channel, double pan);
    void setChannelFlag(std::int32_t channel, ChannelFlag which, bool on);
    bool loadChannelPlugin(std::int32_t channel, const std::string& path, const std::string& name,
                           const std::string& vendor, const vst3host::ClassId* classId, std::string& error);
    bool reloadMixerPlugins();
    void resetMixer();

    // Audio thread. False, with nothing written, when the plug-ins await a
    // reload (or, for the sum, another summing thread holds the sum buffers
    // beyond kMixerLockWaitNs). A strip whose channel stays busy beyond
    // kMixerLockWaitNs (another audio thread runs the same channel) still
    // applies its gain, pan and mute, without its plug-in for that block;
    // that is counted and logged as a skipped block.
    bool processChannelStrip(std::int32_t channel, const float* inL, const float* inR, float* outL, float* outR,
                             std::int32_t frames);
    bool processMixerSum(const float* const* inputsL, const float* const* inputsR, std::int32_t count, float* outL,
                         float* outR, std::int32_t frames);

    bool channelSnapshot(std::int32_t channel, ChannelSnapshot& out);
    // Refreshes the snapshot cache waiting for the lock, so that a caller
    // reads back its own change (never the audio thread).
    void refreshSnapshotNow();
    // Runs `action` with the channel's hosted instance under the mixer lock
    // (which no audio thread takes); false when the channel has no instance.
    bool withChannelInstance(std::int32_t channel, const std::function<void(vst3host::HostedInstance&)>& action);
    // A counted reference to the channel's hosted instance (null when it has
    // none), for calls into the plug-in made after the lock is released.
    InstanceRef shareChannelInstance(std::int32_t channel);
    // When the channel's plug-in asked for a restart: parks it (the strip runs
    // without it, gain, pan and mute still applied), runs `service` with it
    // without any lock the audio thread takes (vst3host::serviceRestart on
    // the plug-in's own thread), then takes it back with its latency and
    // parameter count read again; a reload that left no plug-in marks the
    // channel failed. True when the channel changed.
    bool serviceChannelRestart(std::int32_t channel, const NodeGraph::RestartService& service);
    // Hands the output parameter changes of the channel's plug-in to its
    // controller through `forward`, without any lock (NodeGraph::forwardOutputChanges).
    std::int32_t forwardChannelOutputChanges(std::int32_t channel, const NodeGraph::RestartService& forward);
    // What a host is told (graph/path_figures.h). The sum of the eight strips:
    // the largest channel plug-in latency, which every other channel is
    // delayed to meet, and the longest ringing with those delays. One strip
    // on its own: its plug-in's latency and ringing. A bypassed plug-in keeps
    // its latency (the strip passes its input as late); a failed one has none.
    PathFigures sumFigures();
    PathFigures stripFigures(std::int32_t channel);
    // Restores the channels of a saved rack unless the mixer already holds a
    // plug-in or the rack names none. Resolves missing class ids into `rack`.
    void applyRackChannels(Rack& rack);

    std::int32_t nonDefaultChannels() const { return nonDefault_.load(std::memory_order_acquire); }
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    // Lock-free: the editor asks on every frame.
    bool reloadPending() const { return reload_.load(std::memory_order_acquire); }
    double sampleRate();
    std::int32_t blockSize();

    // The monotonic nanosecond clock the snapshot cache ages by (tests).
    using Clock = std::int64_t (*)();
    void setSnapshotClock(Clock clock) { clock_ = clock; }

private:
    void changedLocked();  // recount + generation + settings to the lanes + delays
    // The channel plug-ins' latencies to the lanes: each strip's own delay for
    // passing its input, and the delay that aligns it in the sum (waits for
    // each lane at most one strip's block; allocates only when a delay grows).
    void planDelaysLocked();
    std::uint32_t latencyLocked(std::int32_t channel) const;
    void copySnapshotLocked(std::int64_t now);
    // Points channel k's lane at the plug-in its strip should run now
    // (waits for the lane at most one strip's block).
    void publishLaneInstanceLocked(std::int32_t channel);
    void resetLaneMeters(std::int32_t channel);
    // Audio thread: channel k's strip over the block, in the lane's buffers
    // (lane lock held). True when audible.
    bool runStrip(ChannelLane& lane, const float* inL, const float* inR, std::int32_t frames);
    // Audio thread: the strip's law without its plug-in, for a lane whose lock
    // stayed busy; `add` sums into out instead of writing it. Always audible
    // unless silent.
    void runStripDry(ChannelLane& lane, const float* inL, const float* inR, float* outL, float* outR,
                     std::int32_t frames, bool add);
    // Audio thread: notes a block run through the channel's strip.
    void stampBlock(ChannelLane& lane, std::int64_t now);
    // A restored channel whose module is not installed: failed with `error`,
    // no instance; it keeps the saved path for the next save, and no reload
    // ever loads anything for it.
    void markChannelMissing(std::int32_t channel, const std::string& savedPath, const std::string& name,
                            const std::string& vendor, const vst3host::ClassId& classId, const std::string& error);

    // Guards the channels' settings, the format and the reload flag; never
    // taken on the audio thread. Taken before a lane's lock, never after.
    std::mutex lock_;
    std::array<MixerChannel, kMixerChannels> channels_;
    std::array<ChannelLane, kMixerChannels> lanes_;
    std::mutex sumLock_;  // the sum buffers: the summing instance's audio thread (bounded try) and prepareMixer
    std::vector<float> sumL_;
    std::vector<float> sumR_;
    double sampleRate_ = 48000.0;
    std::int32_t blockSize_ = 512;
    std::atomic<bool> reload_{false};
    std::atomic<std::int32_t> nonDefault_{0};
    std::atomic<std::uint64_t> generation_{0};

    std::mutex snapshotLock_;  // readers only; never the audio thread
    std::array<ChannelSnapshot, kMixerChannels> cache_;
    std::uint64_t cacheGeneration_ = ~std::uint64_t(0);
    std::int64_t cacheTime_ = 0;
    Clock clock_;
};

}  // namespace zel
