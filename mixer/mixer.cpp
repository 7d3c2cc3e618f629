/*
 * Runs the eight-channel mixer on the audio threads and manages its channels from other threads.
 * Setters change `channels_` under `lock_`, and changedLocked publishes the result to each lane as
 * atomics, delay plans and a bumped generation. Audio threads then read only the lanes, taking
 * each lane's lock with a bounded try. Plug-ins are loaded and restarted without `lock_` held, and
 * old instances are released only after the lock is dropped. Readers get cached snapshots that
 * refresh when the generation changes or the cache has aged, with block counts always read live.
 */
#include "mixer/mixer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/audio_thread.h"
#include "graph/isolation_choice.h"
#include "mixer/rack.h"
#include "vst3/controller.h"

namespace zel {
namespace {

// A cached snapshot is refreshed once it is 41 ms old even when the generation is unchanged, so
// the meters keep moving.
constexpr std::int64_t kSnapshotMaxAgeNs = 41000000;

// The default snapshot clock. It uses the steady clock, so changes to the wall clock never make
// the cache or the meter hold run backwards.
std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool validChannel(std::int32_t k) { return k >= 0 && k < kMixerChannels; }

// The default ChannelLoader. It returns null when no instance thread comes up, keeping the error
// that loadOnInstanceThread reported. If the thread exists but holds no instance and gave no
// message, it supplies a generic one so the channel's error is never empty.
vst3host::HostedInstance* loadOnThread(const std::string& path, const vst3host::ClassId& classId, double sampleRate,
                                       std::int32_t blockSize, std::string& error) {
    bool busy = false;
    vst3host::InstanceThread* thread =
        vst3host::loadOnInstanceThread(path, classId, sampleRate, blockSize, error, busy, kChannelLoadTimeoutMs);
    if (thread == nullptr) return nullptr;
    vst3host::HostedInstance* instance = vst3host::threadInstance(thread);
    if (instance == nullptr && error.empty()) error = "plug-in load failed";
    return instance;
}

// Kept atomic so that setChannelLoader on one thread and a load on another never race on the
// pointer.
std::atomic<ChannelLoader> channelLoader{&loadOnThread};

// Eight independent running maxima, so the compiler can keep each group in
// vector registers without reordering a reduction.
float peakOf(const float* a, const float* b, std::size_t frames) {
    // Lanes 0–3 hold the maxima of `a` and lanes 4–7 those of `b`, one lane per position in a
    // group of four frames.
    float lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t i = 0;
    // With frames = 6, this loop covers frames 0–3 and the tail loop covers frames 4 and 5. With
    // frames = 0, both loops are skipped and the result is 0.
    for (; i + 4 <= frames; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            const float x = std::fabs(a[i + k]);
            const float y = std::fabs(b[i + k]);
            lanes[k] = x > lanes[k] ? x : lanes[k];
            lanes[4 + k] = y > lanes[4 + k] ? y : lanes[4 + k];
        }
    }
    for (; i < frames; ++i) {
        const float x = std::fabs(a[i]);
        const float y = std::fabs(b[i]);
        lanes[0] = x > lanes[0] ? x : lanes[0];
        lanes[4] = y > lanes[4] ? y : lanes[4];
    }
    float peak = 0.0f;
    for (float lane : lanes) peak = lane > peak ? lane : peak;
    return peak;
}

// resize may allocate, so prepareMixer grows every buffer ahead of time and the audio thread only
// allocates here for a block longer than the announced one. Buffers never shrink.
void growTo(std::vector<float>& buffer, std::size_t frames) {
    if (buffer.size() < frames) buffer.resize(frames);  // only for a longer block than any before
}

// True once the mutex is held. Callers then adopt it with std::adopt_lock.
bool lockBounded(std::mutex& lock) { return lockWithin(lock, kMixerLockWaitNs); }

// Every field except the label goes back to its MixerChannel default. The instance is moved into
// `setAside` rather than destroyed, so the caller can release it after dropping `lock_`.
void resetChannel(MixerChannel& channel, std::int32_t k, InstanceHandle& setAside) {
    MixerChannel fresh;
    fresh.label = defaultChannelLabel(k);
    setAside = std::move(channel.instance);
    channel = std::move(fresh);
}



}  // namespace

// A null loader puts back loadOnThread.
void setChannelLoader(ChannelLoader loader) { channelLoader.store(loader != nullptr ? loader : &loadOnThread); }

vst3host::HostedInstance* loadChannelInstance(const std::string& path, const vst3host::ClassId& classId,
                                              double sampleRate, std::int32_t blockSize, std::string& error) {
    // Reads the current loader on every call, so a loader set later takes effect at the next load.
    return channelLoader.load()(path, classId, sampleRate, blockSize, error);
}

namespace {

// A channel's plug-in runs in a process of its own as the default setting
// says for its class, as a new graph node's would.
vst3host::HostedInstance* loadForChannel(const std::string& path, const vst3host::ClassId& classId,
                                         const std::string& name, double sampleRate, std::int32_t blockSize,
                                         std::string& error) {
    // Isolated classes bypass `channelLoader`, so setChannelLoader affects only in-process loads.
    if (runsIsolated(classId)) return vst3host::loadIsolatedInstance(path, classId, name, sampleRate, blockSize, error);
    return loadChannelInstance(path, classId, sampleRate, blockSize, error);
}

}  // namespace

bool channelOffDefaults(const MixerChannel& c) {
    // Small drift still counts as default. For example, gain 0.04 dB and pan 0.4 leave a channel
    // at its defaults, while pan 0.6 does not.
    return !c.path.empty() || c.mute || c.solo || c.bypass || std::fabs(c.gainDb) > 0.05 || std::fabs(c.pan) > 0.5;
}

// changedLocked requires `lock_`, so it is taken even in the constructor. This first call
// publishes unity factors and takes the generation from 0 to 1.
Mixer::Mixer() : clock_(&monotonicNs) {
    for (std::int32_t k = 0; k < kMixerChannels; ++k) channels_[static_cast<std::size_t>(k)].label = defaultChannelLabel(k);
    std::lock_guard<std::mutex> guard(lock_);
    changedLocked();
}

Mixer::~Mixer() = default;

void Mixer::changedLocked() {
    // Counts the channels that are off their defaults and finds whether any channel is soloed,
    // because solo silences every channel that is not soloed.
    std::int32_t count = 0;
    bool anySolo = false;
    for (const MixerChannel& c : channels_) {
        count += channelOffDefaults(c) ? 1 : 0;
        anySolo = anySolo || c.solo;
    }
    // The strip law's settings, for the audio threads.
    for (std::size_t k = 0; k < channels_.size(); ++k) {
        const MixerChannel& c = channels_[k];
        ChannelLane& lane = lanes_[k];
        // Decibels to linear gain. For example, +6 dB gives about 1.995 and −24 dB about 0.063.
        const float g = static_cast<float>(std::pow(10.0, c.gainDb / 20.0));
        // Pan is in −100..100, so p is in −1..1.
        const double p = c.pan / 100.0;
        // Panning attenuates only the far side. With pan 50 and g = 1, left is 0.5 and right is
        // 1.0. With pan −100, left is g and right is 0.
        lane.leftFactor.store(static_cast<float>(p >= 0.0 ? 1.0 - p : 1.0) * g, std::memory_order_relaxed);
        lane.rightFactor.store(static_cast<float>(p <= 0.0 ? 1.0 + p : 1.0) * g, std::memory_order_relaxed);
        lane.bypass.store(c.bypass, std::memory_order_relaxed);
        // Stored last with release ordering. An audio thread that acquires this new value also
        // sees the factors and bypass stored before it.
        lane.silent.store(c.mute || (anySolo && !c.solo), std::memory_order_release);
    }
    // The count and the delay plan are updated before the generation is bumped. A snapshot reader
    // that sees the new generation therefore copies settled values.
    nonDefault_.store(count, std::memory_order_release);
    planDelaysLocked();
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

// A channel with no instance, a failed one, or one reporting no latency needs no delay. Otherwise
// its latency is capped at kMaxAlignDelay. A restarting channel keeps its latency, so while parked
// its strip still passes input as late as the plug-in would.
std::uint32_t Mixer::latencyLocked(std::int32_t k) const {
    const MixerChannel& c = channels_[static_cast<std::size_t>(k)];
    if (!c.instance || c.failed || c.latency <= 0) return 0;
    return std::min(static_cast<std::uint32_t>(c.latency), kMaxAlignDelay);
}

void Mixer::planDelaysLocked() {
    std::uint32_t slowest = 0;
    // Each lane is aligned to this slowest latency. For example, with latencies 0, 64 and 256, the
    // lane with 64 gets a pass delay of 64 and an alignment delay of 192. The lane with 0 gets 0
    // and 256, and the lane with 256 gets 256 and 0.
    for (std::int32_t k = 0; k < kMixerChannels; ++k) slowest = std::max(slowest, latencyLocked(k));
    const std::size_t frames = static_cast<std::size_t>(blockSize_);
    for (std::int32_t k = 0; k < kMixerChannels; ++k) {
        ChannelLane& lane = lanes_[static_cast<std::size_t>(k)];
        const std::uint32_t own = latencyLocked(k);
        // Compares both the tap delays and the ring capacities, so the lane lock is taken only
        // when something actually changes.
        if (lane.passTap.delay == own && lane.alignTap.delay == slowest - own &&
            lane.passLine.longestDelay() == lane.passTap.longest() && lane.alignLine.longestDelay() == lane.alignTap.longest())
            continue;  // nothing to change: no wait for the lane
        // Taken after `lock_`, which is the order every path keeps. It waits for at most the
        // strip's current block.
        std::lock_guard<std::mutex> laneGuard(lane.lock);
        if (lane.passLine.inUse())
            lane.passTap.retarget(own);  // fades from the history it has
        else
            lane.passTap = DelayTap{own};  // no history yet to fade from
        // The ring is sized for the longest delay the tap may still read while fading, plus one
        // block of frames.
        lane.passLine.plan(lane.passTap.longest(), frames);
        if (lane.alignLine.inUse())
            lane.alignTap.retarget(slowest - own);
        else
            lane.alignTap = DelayTap{slowest - own};
        lane.alignLine.plan(lane.alignTap.longest(), frames);
    }
}

PathFigures Mixer::sumFigures() {
    std::lock_guard<std::mutex> guard(lock_);
    std::uint32_t slowest = 0;
    for (std::int32_t k = 0; k < kMixerChannels; ++k) slowest = std::max(slowest, latencyLocked(k));
    // Starts from the slowest latency with no ringing. With no loaded channel, slowest is 0.
    PathFigures figures{slowest, slowest};
    for (std::int32_t k = 0; k < kMixerChannels; ++k) {
        const MixerChannel& c = channels_[static_cast<std::size_t>(k)];
        // Channels with no instance or a failed one add no ringing.
        if (!c.instance || c.failed) continue;
        // Every strip leaves as late as the slowest; its plug-in rings on from there.
        figures = inParallel(figures, inSeries(PathFigures{slowest, slowest}, PathFigures{0, c.instance->tail}));
    }
    return figures;
}

PathFigures Mixer::stripFigures(std::int32_t k) {
    // An invalid channel, one without an instance, or a failed one reports default figures.
    if (!validChannel(k)) return {};
    std::lock_guard<std::mutex> guard(lock_);
    const MixerChannel& c = channels_[static_cast<std::size_t>(k)];
    if (!c.instance || c.failed) return {};
    const std::uint32_t latency = latencyLocked(k);
    // Uses the capped latency that the lane's delays are planned with, followed by the plug-in's
    // tail.
    return inSeries(PathFigures{latency, latency}, PathFigures{0, c.instance->tail});
}

void Mixer::publishLaneInstanceLocked(std::int32_t k) {
    const MixerChannel& c = channels_[static_cast<std::size_t>(k)];
    // A restarting plug-in is withheld from the lane, so serviceChannelRestart can work on it
    // while the strip runs without it.
    vst3host::HostedInstance* wanted = c.instance && !c.failed && !c.restarting ? c.instance.get() : nullptr;
    ChannelLane& lane = lanes_[static_cast<std::size_t>(k)];
    // When the pointer is unchanged, the lane lock is not taken and the audio thread is not made
    // to wait.
    if (lane.instance == wanted) return;
    std::lock_guard<std::mutex> laneGuard(lane.lock);  // the strip's current block finishes first
    lane.instance = wanted;
}

// Called whenever a channel's plug-in changes, so a new plug-in starts with zero peaks and zero
// failures. The block count and last block time are left as they are.
void Mixer::resetLaneMeters(std::int32_t k) {
    ChannelLane& lane = lanes_[static_cast<std::size_t>(k)];
    lane.inPeak.store(0.0f, std::memory_order_relaxed);
    lane.outPeak.store(0.0f, std::memory_order_relaxed);
    lane.failures.store(0, std::memory_order_relaxed);
}

void Mixer::prepareMixer(double sampleRate, std::int32_t blockSize) {
    std::lock_guard<std::mutex> guard(lock_);
    // A non-positive or NaN rate falls back to 48000 Hz, and a non-positive block size falls back
    // to 512 frames.
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const std::int32_t block = blockSize > 0 ? blockSize : 512;
    // Every buffer the audio threads use, sized for the announced block, so
    // that they never allocate for blocks up to it.
    const std::size_t frames = static_cast<std::size_t>(block);
    // Each lane's buffers grow under that lane's lock, so a strip is never mid-block in a buffer
    // being resized.
    for (ChannelLane& lane : lanes_) {
        std::lock_guard<std::mutex> laneGuard(lane.lock);
        growTo(lane.left, frames);
        growTo(lane.right, frames);
    }
    {
        std::lock_guard<std::mutex> sumGuard(sumLock_);
        growTo(sumL_, frames);
        growTo(sumR_, frames);
    }
    // Buffers are grown even for an unchanged format. Only a real format change replans the delays
    // and asks for a reload.
    if (rate == sampleRate_ && block == blockSize_) return;
    sampleRate_ = rate;
    blockSize_ = block;
    // Ring capacities depend on the block size, so the delays are replanned for the new one.
    planDelaysLocked();
    for (const MixerChannel& c : channels_) {
        // Plug-ins were prepared for the old format. While `reload_` is set, both processing calls
        // return false until reloadMixerPlugins has reloaded them.
        if (!c.path.empty() || c.instance) reload_.store(true, std::memory_order_release);
    }
}

void Mixer::setChannelLabel(std::int32_t k, const std::string& text) {
    if (!validChannel(k)) return;
    std::lock_guard<std::mutex> guard(lock_);
    // An empty text restores the default label. changedLocked bumps the generation so snapshots
    // show the new label.
    channels_[static_cast<std::size_t>(k)].label = text.empty() ? defaultChannelLabel(k) : text;
    changedLocked();
}

void Mixer::setChannelGain(std::int32_t k, double db) {
    // NaN is rejected before std::clamp, which cannot order NaN. Values outside the range are
    // clamped, so 30 dB becomes 24 dB.
    if (!validChannel(k) || std::isnan(db)) return;
    std::lock_guard<std::mutex> guard(lock_);
    channels_[static_cast<std::size_t>(k)].gainDb = std::clamp(db, -24.0, 24.0);
    changedLocked();
}

void Mixer::setChannelPan(std::int32_t k, double pan) {
    if (!validChannel(k) || std::isnan(pan)) return;
    std::lock_guard<std::mutex> guard(lock_);
    // For example, −150 becomes −100, which is hard left.
    channels_[static_cast<std::size_t>(k)].pan = std::clamp(pan, -100.0, 100.0);
    changedLocked();
}

void Mixer::setChannelFlag(std::int32_t k, ChannelFlag which, bool on) {
    if (!validChannel(k)) return;
    std::lock_guard<std::mutex> guard(lock_);
    MixerChannel& c = channels_[static_cast<std::size_t>(k)];
    (which == ChannelFlag::Mute ? c.mute : which == ChannelFlag::Solo ? c.solo : c.bypass) = on;
    changedLocked();
}

bool Mixer::loadChannelPlugin(std::int32_t k, const std::string& path, const std::string& name,
                              const std::string& vendor, const vst3host::ClassId* classId, std::string& error) {
    // An empty path is reported as an invalid channel, and nothing changes.
    if (!validChannel(k) || path.empty()) {
        error = "invalid channel";
        return false;
    }
    // The format is copied under the lock, and the load then runs without `lock_`, since it may
    // block for up to kChannelLoadTimeoutMs.
    double rate;
    std::int32_t block;
    {
        std::lock_guard<std::mutex> guard(lock_);
        rate = sampleRate_;
        block = blockSize_;
    }
    // A missing class id means the module's first audio class.
    vst3host::ClassId id = classId != nullptr ? *classId : vst3host::ClassId{};
    std::string resolvedName = name, resolvedVendor = vendor;
    // A zero id is resolved to the module's first audio class. Its name and vendor fill only what
    // the caller left empty. If listing fails, the id stays zero and the load is tried with it.
    if (isZero(id)) {
        std::string className, classVendor;
        if (firstAudioClass(path, id, className, classVendor)) {
            if (resolvedName.empty()) resolvedName = className;
            if (resolvedVendor.empty()) resolvedVendor = classVendor;
        }
    }
    std::string loadError;
    // The display name falls back to the path when no name is known.
    InstanceHandle loaded(loadForChannel(path, id, resolvedName.empty() ? path : resolvedName, rate, block, loadError));
    // Asked before the lock: the call may be a round trip to the plug-in's thread.
    const std::int32_t paramCount = loaded ? vst3host::parameterCount(*loaded) : 0;
    // Declared before the guard, so the previous instance is destroyed after `lock_` is released.
    InstanceHandle previous;
    {
        std::lock_guard<std::mutex> guard(lock_);
        MixerChannel& c = channels_[static_cast<std::size_t>(k)];
        previous = std::move(c.instance);
        c.instance = std::move(loaded);
        c.path = path;
        // Cleared so that later reloads include this channel again.
        c.notInstalled = false;
        c.name = resolvedName.empty() ? path : resolvedName;
        c.vendor = resolvedVendor;
        c.error = loadError;
        // A failed load still records the path, name and error. The channel then reads as failed
        // and its strip passes its input.
        c.loaded = c.instance != nullptr;
        c.failed = !c.loaded;
        c.restarting = false;
        c.paramCount = paramCount;
        // The latency is read from the new instance so that changedLocked plans delays for it. A
        // failed load contributes none.
        c.latency = c.instance ? c.instance->latency : 0;
        c.classId = id;
        resetLaneMeters(k);
        publishLaneInstanceLocked(k);
        changedLocked();
        error = loadError;
        // The caller's `error` gets the load's message, which is empty on success.
        return c.loaded;
    }
}

void Mixer::markChannelMissing(std::int32_t k, const std::string& savedPath, const std::string& name,
                               const std::string& vendor, const vst3host::ClassId& classId,
                               const std::string& error) {
    InstanceHandle previous;  // released after the lock
    std::lock_guard<std::mutex> guard(lock_);
    MixerChannel& c = channels_[static_cast<std::size_t>(k)];
    previous = std::move(c.instance);
    c.path = savedPath;
    // `notInstalled` excludes the channel from every reload, while `path` is kept for saving.
    c.notInstalled = true;
    c.name = name;
    c.vendor = vendor;
    c.error = error;
    c.loaded = false;
    c.failed = true;
    c.restarting = false;
    c.paramCount = 0;
    c.latency = 0;
    c.classId = classId;
    resetLaneMeters(k);
    publishLaneInstanceLocked(k);
    changedLocked();
}

bool Mixer::reloadMixerPlugins() {
    struct Request {
        std::int32_t channel;
        std::string path;
        vst3host::ClassId classId;
        std::string name;
    };
    std::vector<Request> requests;
    double rate;
    std::int32_t block;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // With no reload pending, nothing is loaded and the call returns false.
        if (!reload_.load()) return false;
        // Cleared before loading. If prepareMixer changes the format again meanwhile, it sets the
        // flag anew and the next call reloads again.
        reload_.store(false, std::memory_order_release);
        for (std::int32_t k = 0; k < kMixerChannels; ++k) {
            const MixerChannel& c = channels_[static_cast<std::size_t>(k)];
            // Only channels that name an installed module are reloaded. Missing ones keep their
            // saved text.
            if (!c.path.empty() && !c.notInstalled) requests.push_back({k, c.path, c.classId, c.name});
        }
        rate = sampleRate_;
        block = blockSize_;
    }
    // Loaded one at a time without `lock_`. The lock is retaken only to swap each result in, and
    // each old instance is released when `previous` goes out of scope after its guard.
    for (const Request& request : requests) {
        std::string loadError;
        InstanceHandle loaded(loadForChannel(request.path, request.classId, request.name, rate, block, loadError));
        const std::int32_t paramCount = loaded ? vst3host::parameterCount(*loaded) : 0;
        InstanceHandle previous;
        {
            std::lock_guard<std::mutex> guard(lock_);
            MixerChannel& c = channels_[static_cast<std::size_t>(request.channel)];
            previous = std::move(c.instance);
            if (c.label.empty()) c.label = defaultChannelLabel(request.channel);
            resetLaneMeters(request.channel);
            c.instance = std::move(loaded);
            c.loaded = c.instance != nullptr;
            c.failed = !c.loaded;
            c.restarting = false;
            c.error = loadError;
            c.paramCount = paramCount;
            c.latency = c.instance ? c.instance->latency : 0;
            publishLaneInstanceLocked(request.channel);
            // Only the latency may have changed, not the strip's settings, so the delays are
            // replanned and the generation bumped without a full changedLocked.
            planDelaysLocked();
            generation_.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    // True whenever a reload ran, even if some loads failed. Failures show in each channel's
    // error.
    return true;
}

void Mixer::resetMixer() {
    // Outlives the guard's block, so every old instance is destroyed after `lock_` is released.
    std::array<InstanceHandle, kMixerChannels> setAside;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (std::int32_t k = 0; k < kMixerChannels; ++k) {
            resetChannel(channels_[static_cast<std::size_t>(k)], k, setAside[static_cast<std::size_t>(k)]);
            resetLaneMeters(k);
            publishLaneInstanceLocked(k);
        }
        // No channel names a plug-in any more, so no reload can be pending.
        reload_.store(false, std::memory_order_release);
        changedLocked();
    }
}

void Mixer::stampBlock(ChannelLane& lane, std::int64_t now) {
    lane.lastBlockNs.store(now, std::memory_order_relaxed);
    // Release pairs with the acquire in channelSnapshot. A reader that sees this count also sees
    // the time stored before it.
    lane.blocks.fetch_add(1, std::memory_order_release);
}

bool Mixer::runStrip(ChannelLane& lane, const float* inL, const float* inR, std::int32_t frames) {
    const std::size_t n = static_cast<std::size_t>(frames);
    // Allocates only for a block longer than the one prepareMixer announced.
    growTo(lane.left, n);
    growTo(lane.right, n);
    float* left = lane.left.data();
    float* right = lane.right.data();
    // A missing left input is treated as silence.
    if (inL != nullptr) {
        std::memcpy(left, inL, n * sizeof(float));
    } else {
        std::memset(left, 0, n * sizeof(float));
    }
    // A missing right input copies the left, so mono feeds both sides.
    std::memcpy(right, inR != nullptr ? inR : left, n * sizeof(float));
    // The input peak is taken before the plug-in and before gain.
    lane.inPeak.store(peakOf(left, right, n), std::memory_order_relaxed);
    // A latent plug-in's strip keeps its input's recent past, so that it can
    // pass its input as late as the plug-in would process it.
    if (lane.passLine.inUse()) lane.passLine.write(left, right, n);
    // The plug-in processes in place in the lane's buffers. A failed call is counted, and whatever
    // it left in the buffers goes on.
    if (!lane.bypass.load(std::memory_order_relaxed) && lane.instance != nullptr) {
        if (!vst3host::processInstance(*lane.instance, left, right, frames))
            lane.failures.fetch_add(1, std::memory_order_relaxed);
    } else if (lane.passTap.active()) {
        lane.passLine.read(lane.passTap, left, right, n);
    }
    // A silent strip still runs its plug-in, so its state keeps moving, but the caller gets false
    // and writes zeros or skips the strip.
    if (lane.silent.load(std::memory_order_acquire)) {
        lane.outPeak.store(0.0f, std::memory_order_relaxed);
        return false;
    }
    const float leftFactor = lane.leftFactor.load(std::memory_order_relaxed);
    const float rightFactor = lane.rightFactor.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) {
        left[i] *= leftFactor;
        right[i] *= rightFactor;
    }
    lane.outPeak.store(peakOf(left, right, n), std::memory_order_relaxed);
    return true;
}

void Mixer::runStripDry(ChannelLane& lane, const float* inL, const float* inR, float* outL, float* outR,
                        std::int32_t frames, bool add) {
    const std::size_t n = static_cast<std::size_t>(frames);
    // The plug-in and the delay lines are not touched, so only gain, pan and mute apply in this
    // path.
    if (inR == nullptr) inR = inL;
    const bool silent = lane.silent.load(std::memory_order_acquire);
    const float leftFactor = silent ? 0.0f : lane.leftFactor.load(std::memory_order_relaxed);
    const float rightFactor = silent ? 0.0f : lane.rightFactor.load(std::memory_order_relaxed);
    float peak = 0.0f;
    // Element by element: an input may be the output it is written to.
    for (std::size_t i = 0; i < n; ++i) {
        const float l = inL != nullptr ? inL[i] : 0.0f;
        const float r = inR != nullptr ? inR[i] : 0.0f;
        // The meter takes the larger magnitude of the two sides for each frame.
        const float a = std::fabs(l) > std::fabs(r) ? std::fabs(l) : std::fabs(r);
        peak = a > peak ? a : peak;
        const float outLeft = l * leftFactor;
        const float outRight = r * rightFactor;
        outL[i] = add ? outL[i] + outLeft : outLeft;
        if (outR != nullptr) outR[i] = add ? outR[i] + outRight : outRight;
    }
    lane.inPeak.store(peak, std::memory_order_relaxed);
    // The output peak is estimated as the input peak times the larger factor. For example, a peak
    // of 0.5 with factors 0.5 and 1.0 reads 0.5.
    lane.outPeak.store(silent ? 0.0f : peak * (leftFactor > rightFactor ? leftFactor : rightFactor),
                       std::memory_order_relaxed);
}

bool Mixer::processChannelStrip(std::int32_t k, const float* inL, const float* inR, float* outL, float* outR,
                                std::int32_t frames) {
    // Returns false, with nothing written, for an invalid channel, a null left output or an empty
    // block.
    if (!validChannel(k) || outL == nullptr || frames < 1) return false;
    if (reload_.load(std::memory_order_acquire)) return false;
    ChannelLane& lane = lanes_[static_cast<std::size_t>(k)];
    const std::size_t n = static_cast<std::size_t>(frames);
    // When the lock stays busy, the dry path writes the output directly and the call still counts
    // as a processed block.
    if (!lockBounded(lane.lock)) {  // another audio thread runs this channel
        countSkippedBlock("mixer channel");
        runStripDry(lane, inL, inR, outL, outR, frames, false);
        stampBlock(lane, clock_());
        return true;
    }
    // Adopts the lock that lockBounded acquired, so it is released on every return.
    std::lock_guard<std::mutex> guard(lane.lock, std::adopt_lock);
    const bool audible = runStrip(lane, inL, inR, frames);
    stampBlock(lane, clock_());
    // The lane's buffers hold the strip's result. Silent strips give zeros.
    if (audible) {
        std::memcpy(outL, lane.left.data(), n * sizeof(float));
        if (outR != nullptr) std::memcpy(outR, lane.right.data(), n * sizeof(float));
    } else {
        std::memset(outL, 0, n * sizeof(float));
        if (outR != nullptr) std::memset(outR, 0, n * sizeof(float));
    }
    return true;
}

bool Mixer::processMixerSum(const float* const* inputsL, const float* const* inputsR, std::int32_t count, float* outL,
                            float* outR, std::int32_t frames) {
    if (frames < 1 || outL == nullptr) return false;
    if (reload_.load(std::memory_order_acquire)) return false;
    // If another thread holds the sum buffers past the wait, this call writes nothing.
    if (!lockBounded(sumLock_)) {  // another summing thread
        countSkippedBlock("mixer sum");
        return false;
    }
    std::lock_guard<std::mutex> sumGuard(sumLock_, std::adopt_lock);
    const std::size_t n = static_cast<std::size_t>(frames);
    growTo(sumL_, n);
    growTo(sumR_, n);
    // Only the first `frames` samples are cleared, because buffers from larger blocks keep stale
    // samples beyond them.
    std::fill(sumL_.begin(), sumL_.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    std::fill(sumR_.begin(), sumR_.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    // One clock reading stamps every lane in this block.
    const std::int64_t now = clock_();
    for (std::int32_t k = 0; k < kMixerChannels; ++k) {
        ChannelLane& lane = lanes_[static_cast<std::size_t>(k)];
        // Channels at or beyond `count`, or with null arrays, get no input. Their meters read zero
        // and no block is stamped for them.
        const float* inL = inputsL != nullptr && k < count ? inputsL[k] : nullptr;
        const float* inR = inputsR != nullptr && k < count ? inputsR[k] : nullptr;
        if (inR == nullptr) inR = inL;
        if (inL == nullptr) {
            lane.inPeak.store(0.0f, std::memory_order_relaxed);
            lane.outPeak.store(0.0f, std::memory_order_relaxed);
            continue;
        }
        // A busy lane is added dry into the sum with no alignment delay.
        if (!lockBounded(lane.lock)) {  // a channel instance runs this channel
            countSkippedBlock("mixer channel");
            runStripDry(lane, inL, inR, sumL_.data(), sumR_.data(), frames, true);
            stampBlock(lane, now);
            continue;
        }
        std::lock_guard<std::mutex> guard(lane.lock, std::adopt_lock);
        const bool audible = runStrip(lane, inL, inR, frames);
        stampBlock(lane, now);
        float* left = lane.left.data();
        float* right = lane.right.data();
        // A silent strip still writes zeros into the ring, so its history stays continuous and
        // audio from before the mute still comes out on time.
        if (lane.alignLine.inUse()) {  // late enough to meet the slowest channel
            if (!audible) {
                std::memset(left, 0, n * sizeof(float));
                std::memset(right, 0, n * sizeof(float));
            }
            lane.alignLine.write(left, right, n);
            if (lane.alignTap.active()) lane.alignLine.read(lane.alignTap, left, right, n);
        } else if (!audible) {
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            sumL_[i] += left[i];
            sumR_[i] += right[i];
        }
    }
    // Copies from the sum buffers, so the inputs may alias the outputs.
    std::memcpy(outL, sumL_.data(), n * sizeof(float));
    if (outR != nullptr) std::memcpy(outR, sumR_.data(), n * sizeof(float));
    return true;
}

bool Mixer::channelSnapshot(std::int32_t k, ChannelSnapshot& out) {
    // Serialises readers around `cache_`. The order is snapshotLock_ and then lock_, which
    // refreshSnapshotNow keeps too.
    std::lock_guard<std::mutex> snapshotGuard(snapshotLock_);
    const std::int64_t now = clock_();
    if (cacheGeneration_ != generation() || now - cacheTime_ >= kSnapshotMaxAgeNs) {
        // Only tried: while `lock_` is busy, the reader gets the older cache rather than waiting.
        std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
        if (guard.owns_lock()) copySnapshotLocked(now);
    }
    // Checked after the refresh. An invalid channel returns false and leaves `out` unchanged.
    if (!validChannel(k)) return false;
    const std::size_t i = static_cast<std::size_t>(k);
    out = cache_[i];
    // Read live, so that a strip no instance runs any more reads silent even
    // while the cache cannot be refreshed.
    const ChannelLane& lane = lanes_[i];
    out.blocks = lane.blocks.load(std::memory_order_acquire);
    out.lastBlockNs = lane.lastBlockNs.load(std::memory_order_relaxed);
    // For example, with a 300 ms hold, a strip whose last block was 350 ms ago reads 0 for both
    // peaks, as does a strip that never ran a block.
    if (out.blocks == 0 || now - out.lastBlockNs >= kChannelMeterHoldNs) out.inPeak = out.outPeak = 0.0f;
    return true;
}

void Mixer::refreshSnapshotNow() {
    std::lock_guard<std::mutex> snapshotGuard(snapshotLock_);
    // Waits for both locks, in the same order channelSnapshot takes them.
    std::lock_guard<std::mutex> guard(lock_);
    copySnapshotLocked(clock_());
}

void Mixer::copySnapshotLocked(std::int64_t now) {
    for (std::int32_t i = 0; i < kMixerChannels; ++i) {
        const MixerChannel& c = channels_[static_cast<std::size_t>(i)];
        ChannelSnapshot& s = cache_[static_cast<std::size_t>(i)];
        s.label = c.label;
        s.name = c.name;
        s.vendor = c.vendor;
        s.path = c.path;
        s.error = c.error;
        s.classId = c.classId;
        s.index = i;
        s.hasInstance = c.instance != nullptr;
        s.bypass = c.bypass;
        s.failed = c.failed;
        s.mute = c.mute;
        s.solo = c.solo;
        s.gainDb = c.gainDb;
        s.pan = c.pan;
        s.paramCount = c.paramCount;
        s.latency = c.latency;
        const ChannelLane& lane = lanes_[static_cast<std::size_t>(i)];
        s.inPeak = lane.inPeak.load(std::memory_order_relaxed);
        s.outPeak = lane.outPeak.load(std::memory_order_relaxed);
        s.failures = lane.failures.load(std::memory_order_relaxed);
    }
    // cacheGeneration_ starts at the largest value, which the generation never reaches, so the
    // first snapshot always refreshes.
    cacheGeneration_ = generation();
    cacheTime_ = now;
}

bool Mixer::withChannelInstance(std::int32_t k, const std::function<void(vst3host::HostedInstance&)>& action) {
    if (!validChannel(k)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    vst3host::HostedInstance* instance = channels_[static_cast<std::size_t>(k)].instance.get();
    if (instance == nullptr) return false;
    // `action` runs under `lock_`, which is not recursive, so it must not call back into Mixer
    // methods that take it.
    action(*instance);
    return true;
}

InstanceRef Mixer::shareChannelInstance(std::int32_t k) {
    if (!validChannel(k)) return InstanceRef();
    std::lock_guard<std::mutex> guard(lock_);
    // A counted reference keeps the instance alive after the lock is released, even if the channel
    // replaces it.
    return channels_[static_cast<std::size_t>(k)].instance.share();
}

bool Mixer::serviceChannelRestart(std::int32_t k, const NodeGraph::RestartService& service) {
    if (!validChannel(k)) return false;
    InstanceRef parked;  // keeps the instance alive should the channel drop it meanwhile
    {
        std::lock_guard<std::mutex> guard(lock_);
        MixerChannel& c = channels_[static_cast<std::size_t>(k)];
        vst3host::HostedInstance* instance = c.instance.get();
        // Nothing is done without an instance, while a restart is already underway, or when the
        // plug-in has asked for no restart.
        if (instance == nullptr || c.restarting || instance->restartRequests.load(std::memory_order_acquire) == 0)
            return false;
        c.restarting = true;
        // Before `service` runs, the lane stops pointing at the plug-in, so no strip uses it
        // during the restart.
        publishLaneInstanceLocked(k);  // from here on no strip runs it
        parked = c.instance.share();
    }
    // Both calls run without `lock_`, so setters and snapshots go on meanwhile.
    const std::int32_t acted = service(*parked);
    const std::int32_t paramCount = vst3host::parameterCount(*parked);
    std::lock_guard<std::mutex> guard(lock_);
    MixerChannel& c = channels_[static_cast<std::size_t>(k)];
    // If a load or reset swapped the instance meanwhile, the result is dropped. The new instance
    // already has its own state.
    if (c.instance.get() != parked.get()) return false;  // replaced meanwhile
    c.restarting = false;
    if (acted != 0) {
        // A component reload that left neither an in-process processor nor an isolated process
        // fails the channel.
        if ((acted & vst3::kReloadComponent) != 0 && parked->processor == nullptr &&
            parked->isolated == nullptr) {  // did not load again
            c.failed = true;
            c.error = "the plug-in could not be reloaded";
        }
        // An out-of-process plug-in whose process ended fails its channel,
        // which then passes its input.
        if ((acted & vst3host::kHostProcessEnded) != 0) {
            c.failed = true;
            c.error = "plug-in crashed: " + c.name;
        }
        // The latency and parameter count are reread because the restart may have changed them.
        // The generation is bumped so snapshots show them.
        c.latency = parked->latency;
        c.paramCount = paramCount;
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    // Points the lane back at the plug-in, or leaves it empty for a channel that failed.
    publishLaneInstanceLocked(k);
    if (acted != 0) planDelaysLocked();  // the sum re-aligns to the new latency
    return acted != 0;
}

std::int32_t Mixer::forwardChannelOutputChanges(std::int32_t k, const NodeGraph::RestartService& forward) {
    // The reference is taken under `lock_`, while the forwarding runs without it.
    const InstanceRef instance = shareChannelInstance(k);
    // Returns 0 without calling `forward` when there is no instance or no output change is
    // waiting.
    if (!instance || !instance->outputChanges.waiting()) return 0;
    return forward(*instance);
}

void Mixer::applyRackChannels(Rack& rack) {
    // A rack whose channel count differs, or one that names no plug-in, leaves the mixer
    // untouched.
    if (rack.channels.size() != kRackChannelCount) return;
    bool rackHasPlugin = false;
    for (const RackChannel& c : rack.channels) rackHasPlugin = rackHasPlugin || !c.path.empty();
    if (!rackHasPlugin) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const MixerChannel& c : channels_) {
            if (!c.path.empty()) return;  // the first instance to populate the shared mixer wins
        }
    }
    // Each setter below takes `lock_` by itself and bumps the generation.
    resetMixer();
    for (std::int32_t k = 0; k < kMixerChannels; ++k) {
        RackChannel& rc = rack.channels[static_cast<std::size_t>(k)];
        setChannelLabel(k, rc.label);
        setChannelGain(k, rc.gainDb);
        setChannelPan(k, rc.pan);
        setChannelFlag(k, ChannelFlag::Mute, rc.mute);
        setChannelFlag(k, ChannelFlag::Solo, rc.solo);
        setChannelFlag(k, ChannelFlag::Bypass, rc.bypass);
        if (rc.path.empty()) continue;
        std::string name = rc.name.empty() ? rc.path : rc.name;
        std::string vendor = rc.vendor;
        // Only installed modules load for a saved rack; the rack keeps its text.
        std::string path, missing;
        // A module that is not installed becomes a missing channel that keeps the rack's saved
        // path and text.
        if (!restorableModulePath(rc.path, rc.classId, rc.name, path, missing)) {
            markChannelMissing(k, rc.path, name, vendor, rc.classId, missing);
            continue;
        }
        // A zero class id is resolved and written back into `rack`, along with the class's name
        // and vendor when they are known.
        if (isZero(rc.classId)) {
            vst3host::ClassId id{};
            std::string className, classVendor;
            if (firstAudioClass(path, id, className, classVendor)) {
                rc.classId = id;
                if (!className.empty()) rc.name = name = className;
                if (!classVendor.empty()) rc.vendor = vendor = classVendor;
            }
        }
        std::string error;
        // The result is not checked. A failed load shows in the channel's error and failed state.
        loadChannelPlugin(k, path, name, vendor, &rc.classId, error);
    }
}

// Both accessors take `lock_`, so audio threads must not call them.
double Mixer::sampleRate() {
    std::lock_guard<std::mutex> guard(lock_);
    return sampleRate_;
}

std::int32_t Mixer::blockSize() {
    std::lock_guard<std::mutex> guard(lock_);
    return blockSize_;
}

}  // namespace zel
