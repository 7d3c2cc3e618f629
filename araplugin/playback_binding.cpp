#include "araplugin/playback_binding.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>

#include "araplugin/ara_registry.h"
#include "araplugin/guarded_call.h"
#include "araplugin/rate_converter.h"
#include "araplugin/stream_cache.h"
#include "base/log.h"

namespace araplugin {

using zel::logLine;
using zel::logLinef;
namespace {

using namespace ARA;

// The loader reads at most this many source frames per call, and keeps the
// buffers for channels past the second within kMaxExtraFloats.
constexpr std::int64_t kReadChunk = 32768;
constexpr std::int64_t kMaxExtraFloats = std::int64_t(1) << 20;
// The loader keeps the audio of a few seconds behind the playhead (a region
// moved a little later plays on from the cache at once) and reads ahead as
// far as the rest of the cache holds.
constexpr std::int64_t kKeepBehind = (kStreamBlocks / 8) * kStreamBlockFrames;
constexpr std::int64_t kReadAhead = (kStreamBlocks - kStreamBlocks / 8 - 3) * kStreamBlockFrames;
// The longest an offline block waits for its audio.
constexpr int kOfflineWaitMs = 10000;

// Bindings whose role references the host may use; a reference not in here
// (stale, or never ours) is ignored.
std::mutex& liveMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::vector<PlaybackBinding*>& liveBindings() {
    static auto* list = new std::vector<PlaybackBinding*>();
    return *list;
}

void ARA_CALL playbackAdd(ARAPlaybackRendererRef ref, ARAPlaybackRegionRef region) {
    PlaybackBinding::addPlaybackRegion(ref, region);
}
void ARA_CALL playbackRemove(ARAPlaybackRendererRef ref, ARAPlaybackRegionRef region) {
    PlaybackBinding::removePlaybackRegion(ref, region);
}
// The editor roles preview and show nothing.
void ARA_CALL editorAddRegion(ARAEditorRendererRef, ARAPlaybackRegionRef) {}
void ARA_CALL editorRemoveRegion(ARAEditorRendererRef, ARAPlaybackRegionRef) {}
void ARA_CALL editorAddSequence(ARAEditorRendererRef, ARARegionSequenceRef) {}
void ARA_CALL editorRemoveSequence(ARAEditorRendererRef, ARARegionSequenceRef) {}
void ARA_CALL viewSelection(ARAEditorViewRef, const ARAViewSelection*) {}
void ARA_CALL viewHide(ARAEditorViewRef, ARASize, const ARARegionSequenceRef*) {}

const ARAPlaybackRendererInterface kPlaybackRenderer = {sizeof(ARAPlaybackRendererInterface), guarded<playbackAdd>,
                                                        guarded<playbackRemove>};
const ARAEditorRendererInterface kEditorRenderer = {sizeof(ARAEditorRendererInterface), editorAddRegion,
                                                    editorRemoveRegion, editorAddSequence, editorRemoveSequence};
const ARAEditorViewInterface kEditorView = {sizeof(ARAEditorViewInterface), viewSelection, viewHide};

// A role is offered when the host assigned it, or when it does not know it
// (and so cannot have decided against it); known but unassigned roles get
// null entries, as ARA requires.
bool offers(std::int32_t known, std::int32_t assigned, std::int32_t role) {
    return (assigned & role) != 0 || (known & role) == 0;
}

// What prepare needs of one region, copied out of its document.
struct RegionSource {
    DocumentPtr document;
    std::shared_ptr<SourceAccess> access;
    double sourceRate = 0.0;
    std::int64_t sourceSamples = 0;
    std::int32_t channels = 0;
    double playStart = 0.0, playDuration = 0.0, modStart = 0.0, modDuration = 0.0;
};

// A time in seconds as a frame position at `rate`, held to a range every
// later sum stays inside (hosts may send any double).
std::int64_t framesAt(double seconds, double rate) {
    constexpr double kLimit = 4.0e15;
    const double frames = seconds * rate;
    if (!(frames > -kLimit)) return frames > 0 ? std::int64_t(kLimit) : -std::int64_t(kLimit);
    return std::llround(std::min(frames, kLimit));
}

bool findRegion(ARAPlaybackRegionRef ref, RegionSource& out) {
    for (const DocumentPtr& doc : liveDocuments()) {
        std::lock_guard<std::mutex> lock(doc->listsMutex);
        for (const auto& r : doc->regions) {
            if (reinterpret_cast<ARAPlaybackRegionRef>(r.get()) != ref) continue;
            if (r->modification == nullptr || r->modification->source == nullptr) return false;
            const AudioSourceRecord& s = *r->modification->source;
            out = {doc,           s.access,           s.sampleRate,           s.sampleCount,
                   s.channelCount, r->startInPlaybackTime, r->durationInPlaybackTime,
                   r->startInModificationTime, r->durationInModificationTime};
            return true;
        }
    }
    return false;
}

}  // namespace

// One source as a playback renderer plays it: its audio on a timeline at the
// processing rate, cached under `id`.
struct PlanSource {
    std::uint32_t id = 0;
    std::uint64_t serial = 0;
    std::uint32_t generation = 0;
    DocumentPtr document;
    std::shared_ptr<SourceAccess> access;
    std::int32_t channels = 0;
    double rate = 0.0;
    std::int64_t samples = 0;  // source frames
    std::int64_t frames = 0;   // timeline frames at the processing rate
    bool convert = false;
};

// One region: timeline frames from `offset` on play from `start` for `length`.
struct PlanRegion {
    ARAPlaybackRegionRef ref = nullptr;
    std::int64_t start = 0, length = 0, offset = 0;
    std::uint32_t id = 0;  // its source's
    int source = 0;        // its source's place in the plan
    double seconds = 0.0;  // start in playback time, for the log
};

// What plays: immutable once published.
struct StreamPlan {
    double rate = 0.0;
    std::vector<PlanSource> sources;
    std::vector<PlanRegion> regions;
};

namespace {

// Calls `visit(region index, key, timeline frame of the block, first play
// frame, frames)` for every cached block the plan needs for [from, to).
template <class Visit>
void forBlocks(const StreamPlan& plan, std::int64_t from, std::int64_t to, Visit visit) {
    for (std::size_t i = 0; i < plan.regions.size(); ++i) {
        const PlanRegion& r = plan.regions[i];
        std::int64_t t = std::max(from, r.start);
        const std::int64_t end = std::min(to, r.start + r.length);
        while (t < end) {
            const std::int64_t u = t - r.start + r.offset;
            const std::int64_t block = u / kStreamBlockFrames;
            const std::int64_t n = std::min(end - t, kStreamBlockFrames - u % kStreamBlockFrames);
            if (!visit(i, StreamCache::keyOf(r.id, block), u, t, n)) return;
            t += n;
        }
    }
}

// The loader's reading: the host's reader, chunk by chunk, and the rate
// converters of the sources at another rate.
class BlockReader {
public:
    // Fills one block (two buffers of kStreamBlockFrames) of `source`'s
    // timeline; silence where there is no audio. False when the host failed
    // a read (that part stays silent).
    bool fill(const PlanSource& source, double rate, std::int64_t block, float* left, float* right) {
        std::fill(left, left + kStreamBlockFrames, 0.0f);
        std::fill(right, right + kStreamBlockFrames, 0.0f);
        const std::int64_t t0 = block * kStreamBlockFrames;
        const std::int64_t n = std::min(kStreamBlockFrames, source.frames - t0);
        if (n <= 0) return true;
        if (!source.convert) return read(source, t0, n, left, right);
        const RateConverter* conv = converterFor(source.rate, rate);
        if (conv == nullptr) return false;
        const std::int64_t half = conv->halfWidth();
        // Output chunks whose input span fits the read buffers.
        const std::int64_t chunk =
            std::max<std::int64_t>(1, std::min(n, kReadChunk * conv->upFactor() / conv->downFactor()));
        bool ok = true;
        for (std::int64_t done = 0; done < n; done += chunk) {
            const std::int64_t count = std::min(chunk, n - done);
            const std::int64_t k0 = t0 + done;
            const std::int64_t from = std::max<std::int64_t>(0, conv->inputFloor(k0) - half + 1);
            const std::int64_t to = std::min(source.samples, conv->inputFloor(k0 + count - 1) + half + 1);
            const std::int64_t span = std::max<std::int64_t>(0, to - from);
            inLeft_.assign(static_cast<std::size_t>(span), 0.0f);
            inRight_.assign(static_cast<std::size_t>(span), 0.0f);
            if (span > 0 && !read(source, from, span, inLeft_.data(), inRight_.data())) ok = false;
            conv->convertAt(inLeft_.data(), from, span, k0, left + done, count);
            conv->convertAt(inRight_.data(), from, span, k0, right + done, count);
        }
        return ok;
    }

private:
    // Source frames [first, first + frames) into two buffers (a mono source
    // into both); a failed part stays silent.
    bool read(const PlanSource& source, std::int64_t first, std::int64_t frames, float* left, float* right) {
        const std::int64_t extra = std::max(0, source.channels - 2);
        const std::int64_t chunk = extra > 0 ? std::max<std::int64_t>(1, std::min(kReadChunk, kMaxExtraFloats / extra))
                                             : kReadChunk;
        extra_.resize(static_cast<std::size_t>(extra * chunk));
        float* channels[kMaxReaderChannels];
        bool ok = true;
        for (std::int64_t at = 0; at < frames; at += chunk) {
            const std::int64_t n = std::min(chunk, frames - at);
            channels[0] = left + at;
            if (source.channels > 1) channels[1] = right + at;
            for (std::int64_t c = 2; c < source.channels; ++c)
                channels[c] = extra_.data() + static_cast<std::size_t>((c - 2) * chunk);
            if (!readSourceSamples(*source.document, *source.access, first + at, n, channels, source.channels)) {
                std::fill(left + at, left + at + n, 0.0f);
                std::fill(right + at, right + at + n, 0.0f);
                ok = false;
            }
        }
        if (source.channels == 1) std::copy(left, left + frames, right);
        return ok;
    }

    // The converter for a pair of rates; the two used last are kept.
    const RateConverter* converterFor(double inRate, double outRate) {
        for (auto& c : converters_)
            if (c.in == inRate && c.out == outRate) return c.converter.designed() ? &c.converter : nullptr;
        if (converters_.size() == 2) converters_.erase(converters_.begin());
        converters_.push_back({inRate, outRate, RateConverter()});
        Converter& c = converters_.back();
        if (!c.converter.design(inRate, outRate)) {
            logLinef("ara: no rate converter from %g to %g Hz; those regions stay silent", inRate, outRate);
            return nullptr;
        }
        return &c.converter;
    }

    struct Converter {
        double in = 0.0, out = 0.0;
        RateConverter converter;
    };
    std::vector<Converter> converters_;
    std::vector<float> inLeft_, inRight_, extra_;
};

}  // namespace

PlaybackBinding::PlaybackBinding() {
    std::lock_guard<std::mutex> lock(liveMutex());
    liveBindings().push_back(this);
}

PlaybackBinding::~PlaybackBinding() { unbind(); }

void PlaybackBinding::unbind() {
    {
        std::lock_guard<std::mutex> lock(liveMutex());
        auto& list = liveBindings();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    stopLoader();
}

void PlaybackBinding::stopLoader() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (loader_.joinable()) loader_.join();
}

const ARAPlugInExtensionInstance* PlaybackBinding::bind(ARADocumentControllerRef document, std::int32_t known,
                                                        std::int32_t assigned) {
    logLinef("ara: bind roles known=0x%X assigned=0x%X doc=%p", static_cast<unsigned>(known),
             static_cast<unsigned>(assigned), static_cast<void*>(document));
    std::lock_guard<std::mutex> lock(mutex_);
    if (bound_) return &instance_;
    if (findDocument(document) == nullptr) {
        logLine("ara: bind refused: unknown document controller");
        return nullptr;
    }
    bound_ = true;
    assigned_ = assigned;
    instance_ = ARAPlugInExtensionInstance{};
    instance_.structSize = ZEL_ARA_SIZE_UP_TO(ARAPlugInExtensionInstance, editorViewInterface);
    void* self = this;
    if (offers(known, assigned, kARAPlaybackRendererRole)) {
        instance_.playbackRendererRef = static_cast<ARAPlaybackRendererRef>(self);
        instance_.playbackRendererInterface = &kPlaybackRenderer;
    }
    if (offers(known, assigned, kARAEditorRendererRole)) {
        instance_.editorRendererRef = static_cast<ARAEditorRendererRef>(self);
        instance_.editorRendererInterface = &kEditorRenderer;
    }
    if (offers(known, assigned, kARAEditorViewRole)) {
        instance_.editorViewRef = static_cast<ARAEditorViewRef>(self);
        instance_.editorViewInterface = &kEditorView;
    }
    replaces_.store((assigned & kARAPlaybackRendererRole) != 0, std::memory_order_release);
    return &instance_;
}

std::size_t PlaybackBinding::playbackRegionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return regions_.size();
}

void PlaybackBinding::addPlaybackRegion(void* ref, ARAPlaybackRegionRef region) {
    if (region == nullptr) return;
    std::lock_guard<std::mutex> live(liveMutex());
    auto& list = liveBindings();
    if (std::find(list.begin(), list.end(), ref) == list.end()) return;
    auto* self = static_cast<PlaybackBinding*>(ref);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (std::find(self->regions_.begin(), self->regions_.end(), region) == self->regions_.end())
        self->regions_.push_back(region);
    // A host that never declared roles but uses this one as playback renderer.
    self->replaces_.store(true, std::memory_order_release);
}

void PlaybackBinding::removePlaybackRegion(void* ref, ARAPlaybackRegionRef region) {
    std::lock_guard<std::mutex> live(liveMutex());
    auto& list = liveBindings();
    if (std::find(list.begin(), list.end(), ref) == list.end()) return;
    auto* self = static_cast<PlaybackBinding*>(ref);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->regions_.erase(std::remove(self->regions_.begin(), self->regions_.end(), region), self->regions_.end());
}

void PlaybackBinding::prepare(double sampleRate) {
    std::vector<ARAPlaybackRegionRef> refs;
    std::vector<PlanSource> known;  // the live plan's sources keep their cache numbers
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!replaces_.load(std::memory_order_relaxed) || stop_) return;
        refs = regions_;
        if (current_ != nullptr) known = current_->sources;
    }
    auto plan = std::make_shared<StreamPlan>();
    plan->rate = sampleRate;
    if (!usableAudioRate(sampleRate)) {
        logLinef("ara: playback not prepared: processing rate %g is out of range", sampleRate);
        refs.clear();
    }
    std::uint32_t nextId = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nextId = nextSourceId_;
    }
    for (ARAPlaybackRegionRef ref : refs) {
        RegionSource src;
        if (!findRegion(ref, src)) continue;
        if (src.channels < 1 || src.channels > kMaxReaderChannels || !usableAudioRate(src.sourceRate)) {
            logLinef("ara: region at %.3f s not rendered: source of %d channels at %g Hz", src.playStart,
                     static_cast<int>(src.channels), src.sourceRate);
            continue;
        }
        const std::uint32_t generation = src.access->generation.load();
        auto same = [&](const PlanSource& s) {
            return s.serial == src.access->serial && s.generation == generation && s.channels == src.channels &&
                   s.rate == src.sourceRate && s.samples == src.sourceSamples;
        };
        auto it = std::find_if(plan->sources.begin(), plan->sources.end(), same);
        if (it == plan->sources.end()) {
            PlanSource s;
            auto old = std::find_if(known.begin(), known.end(), same);
            s.id = old != known.end() ? old->id : nextId++;
            s.serial = src.access->serial;
            s.generation = generation;
            s.document = src.document;
            s.access = src.access;
            s.channels = src.channels;
            s.rate = src.sourceRate;
            s.samples = src.sourceSamples;
            s.convert = src.sourceRate != sampleRate;
            s.frames = s.convert ? framesAt(static_cast<double>(src.sourceSamples) / src.sourceRate, sampleRate)
                                 : std::min<std::int64_t>(src.sourceSamples, framesAt(1.0e20, 1.0));
            plan->sources.push_back(std::move(s));
            it = plan->sources.end() - 1;
        }
        // Timeline frames from `offset` on play from the region's start.
        PlanRegion r;
        r.ref = ref;
        r.id = it->id;
        r.source = static_cast<int>(it - plan->sources.begin());
        r.seconds = src.playStart;
        r.offset = std::max<std::int64_t>(0, framesAt(src.modStart, sampleRate));
        const double seconds =
            std::min({src.playDuration, src.modDuration,
                      static_cast<double>(it->frames - std::min(r.offset, it->frames)) / sampleRate});
        r.length = framesAt(seconds, sampleRate);
        r.start = framesAt(src.playStart, sampleRate);
        if (r.length <= 0) continue;
        plan->regions.push_back(r);
    }
    // Source numbers stay below 2^20 (the cache key's width); a wrap only
    // makes old cached blocks unreachable.
    if (nextId >= (1u << 20)) nextId = 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The cache and the loader come with the first regions to play.
        try {
            if (cache_ == nullptr && !plan->regions.empty()) cache_ = std::make_unique<StreamCache>();
            if (!loader_.joinable() && cache_ != nullptr && !stop_) loader_ = std::thread([this] { loaderMain(); });
        } catch (const std::exception& e) {
            logLinef("ara: playback not prepared: %s", e.what());
            plan->regions.clear();
        }
        logLinef("ara: playback prepared regions=%d of %d rate=%.0f", static_cast<int>(plan->regions.size()),
                 static_cast<int>(refs.size()), sampleRate);
        nextSourceId_ = nextId;
        preparedRate_ = sampleRate;
        loading_.clear();
        for (const PlanRegion& r : plan->regions) loading_.push_back(r.ref);
        if (current_ != nullptr) retired_.push_back(std::move(current_));
        current_ = std::move(plan);
        live_.store(current_.get());
        freeUnused();
    }
    wake_.notify_all();
}

void PlaybackBinding::freeUnused() {
    // A plan the audio thread names stays. One named by a block in progress
    // is waited for (a block's time at most); one named only as the
    // previous block's (it fades out in the next) is kept for a later call.
    for (int wait = 0; wait < 50; ++wait) {
        const StreamPlan* a = reading_.load();
        const StreamPlan* b = previous_.load();
        retired_.erase(std::remove_if(retired_.begin(), retired_.end(),
                                      [&](const auto& r) { return r.get() != a && r.get() != b; }),
                       retired_.end());
        if (a == nullptr || std::none_of(retired_.begin(), retired_.end(), [&](const auto& r) { return r.get() == a; }))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void PlaybackBinding::editingEnded() {
    // The live list's lock keeps every binding alive while it prepares.
    std::lock_guard<std::mutex> live(liveMutex());
    for (PlaybackBinding* binding : liveBindings()) {
        double rate = 0.0;
        {
            std::lock_guard<std::mutex> lock(binding->mutex_);
            rate = binding->preparedRate_;
        }
        if (rate > 0.0 && binding->replacesInput()) binding->prepare(rate);
    }
}

bool PlaybackBinding::regionLoading(ARAPlaybackRegionRef region) {
    std::lock_guard<std::mutex> live(liveMutex());
    for (PlaybackBinding* binding : liveBindings()) {
        std::lock_guard<std::mutex> lock(binding->mutex_);
        if (std::find(binding->loading_.begin(), binding->loading_.end(), region) != binding->loading_.end())
            return true;
    }
    return false;
}

bool PlaybackBinding::covered(const StreamPlan& plan, std::int64_t from, std::int64_t frames) const {
    if (cache_ == nullptr) return plan.regions.empty();
    bool all = true;
    forBlocks(plan, from, from + frames, [&](std::size_t, std::uint64_t key, std::int64_t, std::int64_t, std::int64_t) {
        all = cache_->holds(key);
        return all;
    });
    return all;
}

bool PlaybackBinding::waitUntilLoaded(std::int64_t position, std::int64_t frames, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    playhead_.store(position);
    wake_.notify_all();
    for (;;) {
        std::shared_ptr<StreamPlan> plan;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            plan = current_;
        }
        if (plan == nullptr || covered(*plan, position, frames)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PlaybackBinding::loaderMain() {
    struct Want {
        std::uint64_t key;
        std::int64_t distance;
        int source;
        std::int64_t block;
    };
    BlockReader reader;
    std::vector<Want> wants;
    std::vector<std::uint64_t> keep;
    std::uint64_t seenMissed = 0;
    const StreamPlan* loggedPlan = nullptr;
    std::vector<bool> logged;
    std::vector<std::uint32_t> failedSources;
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            std::shared_ptr<StreamPlan> plan = current_;
            lock.unlock();
            const std::int64_t head = playhead_.load();
            // Every block the plan needs in the window, nearest first; those
            // behind the playhead last.
            wants.clear();
            if (plan != nullptr) {
                forBlocks(*plan, head - kKeepBehind, head + kReadAhead,
                          [&](std::size_t i, std::uint64_t key, std::int64_t u, std::int64_t t, std::int64_t) {
                              const std::int64_t blockPlays = t - u % kStreamBlockFrames;
                              const std::int64_t d = blockPlays + kStreamBlockFrames <= head
                                                         ? kReadAhead + (head - blockPlays)
                                                         : std::max<std::int64_t>(0, blockPlays - head);
                              wants.push_back({key, d, plan->regions[i].source, u / kStreamBlockFrames});
                              return true;
                          });
            }
            std::sort(wants.begin(), wants.end(), [](const Want& a, const Want& b) {
                return a.distance < b.distance || (a.distance == b.distance && a.key < b.key);
            });
            keep.clear();
            for (const Want& w : wants) {
                if (std::find(keep.begin(), keep.end(), w.key) != keep.end()) continue;
                if (static_cast<int>(keep.size()) == kStreamBlocks) break;
                keep.push_back(w.key);
            }
            // The nearest block not cached, into a free slot or one no longer wanted.
            const Want* next = nullptr;
            for (const Want& w : wants) {
                if (std::find(keep.begin(), keep.end(), w.key) == keep.end()) break;
                if (!cache_->holds(w.key)) {
                    next = &w;
                    break;
                }
            }
            int slot = -1;
            if (next != nullptr) {
                for (int s = 0; s < kStreamBlocks && slot < 0; ++s)
                    if (cache_->keyAt(s) == 0) slot = s;
                for (int s = 0; s < kStreamBlocks && slot < 0; ++s)
                    if (std::find(keep.begin(), keep.end(), cache_->keyAt(s)) == keep.end()) slot = s;
            }
            if (next != nullptr && slot >= 0) {
                const PlanSource& source = plan->sources[static_cast<std::size_t>(next->source)];
                float* left = cache_->beginWrite(slot);
                const bool read = reader.fill(source, plan->rate, next->block, left, left + kStreamBlockFrames);
                cache_->publish(slot, next->key);
                if (!read && std::find(failedSources.begin(), failedSources.end(), source.id) == failedSources.end()) {
                    failedSources.push_back(source.id);
                    logLinef("ara: source of %d channels at %g Hz could not be read; its regions play silence there",
                             static_cast<int>(source.channels), source.rate);
                }
            }
            // Regions whose wanted blocks are all there are loaded; silence
            // the audio thread played for want of audio is logged once per
            // region and plan.
            if (plan != nullptr) {
                std::vector<ARAPlaybackRegionRef> loading;
                forBlocks(*plan, head - kKeepBehind, head + kReadAhead,
                          [&](std::size_t i, std::uint64_t key, std::int64_t, std::int64_t, std::int64_t) {
                              const ARAPlaybackRegionRef ref = plan->regions[i].ref;
                              if (std::find(keep.begin(), keep.end(), key) != keep.end() && !cache_->holds(key) &&
                                  (loading.empty() || loading.back() != ref))
                                  loading.push_back(ref);
                              return true;
                          });
                if (loggedPlan != plan.get()) {
                    loggedPlan = plan.get();
                    logged.assign(plan->regions.size(), false);
                }
                const std::uint64_t missed = missed_.load();
                const int region = missedRegion_.load();
                if (missed != seenMissed && live_.load() == plan.get() && region >= 0 &&
                    static_cast<std::size_t>(region) < logged.size() && !logged[static_cast<std::size_t>(region)]) {
                    logged[static_cast<std::size_t>(region)] = true;
                    logLinef("ara: region at %.3f s not loaded yet; it plays silence until its audio is read",
                             plan->regions[static_cast<std::size_t>(region)].seconds);
                }
                seenMissed = missed;
                lock.lock();
                loading_ = std::move(loading);
            } else {
                lock.lock();
            }
            if (next == nullptr || slot < 0) wake_.wait_for(lock, std::chrono::milliseconds(10));
        }
    } catch (const std::exception& e) {
        logLinef("ara: playback loader stopped: %s", e.what());
    }
}

bool PlaybackBinding::render(bool hasProjectTime, std::int64_t projectTimeSamples, float* left, float* right,
                             int frames, bool offline) {
    if (!replacesInput() || frames <= 0) return false;
    const std::int64_t blockStart = hasProjectTime ? projectTimeSamples : ownPosition_;
    const bool continues = blockStart == ownPosition_;
    ownPosition_ = blockStart + frames;
    playhead_.store(blockStart, std::memory_order_relaxed);
    if (left != nullptr) std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
    if (right != nullptr) std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
    // Names the plan before reading it, and reads it only when it is still
    // the live one after that: a plan replaced in between is not touched.
    const StreamPlan* plan = nullptr;
    do {
        plan = live_.load();
        reading_.store(plan);
    } while (live_.load() != plan);
    // Offline the host waits for the audio rather than hearing silence.
    if (offline && plan != nullptr) {
        for (int waited = 0; waited < kOfflineWaitMs && !covered(*plan, blockStart, frames); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // While playback runs on, a new plan fades in across the block as the
    // one before fades out: an edit is heard at once, without a click.
    const StreamPlan* before = lastRendered_;  // still named by previous_
    const bool crossfade = continues && before != nullptr && before != plan;
    bool complete = true;
    if (crossfade) complete = addPlan(*before, blockStart, left, right, frames, -1) && complete;
    if (plan != nullptr) complete = addPlan(*plan, blockStart, left, right, frames, crossfade ? 1 : 0) && complete;
    if (!complete) missed_.fetch_add(1, std::memory_order_relaxed);
    previous_.store(plan);
    lastRendered_ = plan;
    reading_.store(nullptr);
    return true;
}

bool PlaybackBinding::addPlan(const StreamPlan& plan, std::int64_t blockStart, float* left, float* right, int frames,
                              int fade) {
    if (cache_ == nullptr) return plan.regions.empty();
    const float step = 1.0f / static_cast<float>(frames);
    bool complete = true;
    forBlocks(plan, blockStart, blockStart + frames,
              [&](std::size_t i, std::uint64_t key, std::int64_t u, std::int64_t t, std::int64_t n) {
                  const int slot = cache_->acquire(key);
                  if (slot < 0) {
                      complete = false;
                      missedRegion_.store(static_cast<int>(i), std::memory_order_relaxed);
                      return true;
                  }
                  const float* l = cache_->left(slot) + u % kStreamBlockFrames;
                  const float* r = cache_->right(slot) + u % kStreamBlockFrames;
                  const auto o0 = static_cast<std::size_t>(t - blockStart);
                  for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
                      const std::size_t o = o0 + k;
                      const float in = static_cast<float>(o + 1) * step;
                      const float g = fade > 0 ? in : fade < 0 ? 1.0f - in : 1.0f;
                      if (left != nullptr) left[o] += g * l[k];
                      if (right != nullptr) right[o] += g * r[k];
                  }
                  cache_->release(slot);
                  return true;
              });
    return complete;
}

}  // namespace araplugin
