#include "araplugin/playback_binding.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>

#include "araplugin/ara_registry.h"
#include "araplugin/guarded_call.h"
#include "araplugin/rate_converter.h"
#include "base/log.h"

namespace araplugin {

using zel::logLine;
using zel::logLinef;
namespace {

using namespace ARA;

// Audio prepared for one component at most: about eleven minutes at 48 kHz.
constexpr std::int64_t kMaxPreparedFrames = std::int64_t(1) << 25;
constexpr std::int64_t kPrepareChunk = 65536;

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

// Reads `frames` source frames from `first` into `left` and `right` (a mono
// source into both; channels past the second into `scratch`).
bool readSpan(const RegionSource& src, std::int64_t first, std::int64_t frames, float* left, float* right,
              std::vector<float>& scratch) {
    const auto extra = static_cast<std::size_t>(std::max(0, src.channels - 2));
    scratch.resize(extra * static_cast<std::size_t>(kPrepareChunk));
    float* channels[kMaxReaderChannels];
    for (std::int64_t at = 0; at < frames; at += kPrepareChunk) {
        const std::int64_t n = std::min(kPrepareChunk, frames - at);
        channels[0] = left + at;
        if (src.channels > 1) channels[1] = right + at;
        for (std::size_t c = 2; c < static_cast<std::size_t>(src.channels); ++c)
            channels[c] = scratch.data() + (c - 2) * static_cast<std::size_t>(kPrepareChunk);
        if (!readSourceSamples(*src.document, *src.access, first + at, n, channels, src.channels)) return false;
    }
    if (src.channels == 1) std::copy(left, left + frames, right);
    return true;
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

PlaybackBinding::PlaybackBinding() {
    std::lock_guard<std::mutex> lock(liveMutex());
    liveBindings().push_back(this);
}

PlaybackBinding::~PlaybackBinding() { unbind(); }

void PlaybackBinding::unbind() {
    std::lock_guard<std::mutex> lock(liveMutex());
    auto& list = liveBindings();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!replaces_.load(std::memory_order_relaxed)) return;
        refs = regions_;
    }
    auto set = std::make_unique<RenderSet>();
    if (!usableAudioRate(sampleRate)) {
        logLinef("ara: playback not prepared: processing rate %g is out of range", sampleRate);
        refs.clear();
    }
    std::int64_t budget = kMaxPreparedFrames;
    std::vector<float> scratch, sourceLeft, sourceRight;
    RateConverter converter;
    for (ARAPlaybackRegionRef ref : refs) {
        RegionSource src;
        if (!findRegion(ref, src)) continue;
        if (src.channels < 1 || src.channels > kMaxReaderChannels || !usableAudioRate(src.sourceRate)) {
            logLinef("ara: region at %.3f s not rendered: source of %d channels at %g Hz", src.playStart,
                     static_cast<int>(src.channels), src.sourceRate);
            continue;
        }
        // Source frames from `first` on play from the region's start; a
        // source at another rate goes through the converter.
        const bool convert = src.sourceRate != sampleRate;
        if (convert && !converter.design(src.sourceRate, sampleRate)) continue;
        const std::int64_t first = std::max<std::int64_t>(0, framesAt(src.modStart, src.sourceRate));
        const double seconds = std::min({src.playDuration, src.modDuration,
                                         static_cast<double>(src.sourceSamples - std::min(first, src.sourceSamples)) /
                                             src.sourceRate});
        std::int64_t frames = framesAt(seconds, sampleRate);
        if (frames > budget) {
            logLinef("ara: region at %.3f s shortened to the prepared-audio limit", src.playStart);
            frames = budget;
        }
        if (frames <= 0) continue;
        budget -= frames;
        PreparedRegion prepared;
        prepared.start = framesAt(src.playStart, sampleRate);
        prepared.left.assign(static_cast<std::size_t>(frames), 0.0f);
        prepared.right.assign(static_cast<std::size_t>(frames), 0.0f);
        bool read = false;
        if (!convert) {
            read = readSpan(src, first, frames, prepared.left.data(), prepared.right.data(), scratch);
        } else {
            const std::int64_t from = std::max<std::int64_t>(0, first - converter.halfWidth() + 1);
            const std::int64_t to = std::min(src.sourceSamples,
                                             first + converter.inputSpan(frames) + converter.halfWidth());
            sourceLeft.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, to - from)), 0.0f);
            sourceRight.assign(sourceLeft.size(), 0.0f);
            read = to <= from || readSpan(src, from, to - from, sourceLeft.data(), sourceRight.data(), scratch);
            if (read) {
                const auto n = static_cast<std::int64_t>(sourceLeft.size());
                converter.convert(sourceLeft.data(), n, first - from, prepared.left.data(), frames);
                converter.convert(sourceRight.data(), n, first - from, prepared.right.data(), frames);
            }
        }
        if (!read) {
            logLinef("ara: region at %.3f s could not be read; it stays silent", src.playStart);
            std::fill(prepared.left.begin(), prepared.left.end(), 0.0f);
            std::fill(prepared.right.begin(), prepared.right.end(), 0.0f);
        }
        set->regions.push_back(std::move(prepared));
    }
    logLinef("ara: playback prepared regions=%d of %d rate=%.0f", static_cast<int>(set->regions.size()),
             static_cast<int>(refs.size()), sampleRate);
    std::lock_guard<std::mutex> lock(mutex_);
    preparedRate_ = sampleRate;
    if (current_ != nullptr) retired_.push_back(std::move(current_));
    current_ = std::move(set);
    live_.store(current_.get());
    freeUnused();
}

void PlaybackBinding::freeUnused() {
    // A set the audio thread names stays. One named by a block in progress
    // is waited for (a block's time at most); one named only as the
    // previous block's (it fades out in the next) is kept for a later call.
    for (int wait = 0; wait < 50; ++wait) {
        const RenderSet* a = reading_.load();
        const RenderSet* b = previous_.load();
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

bool PlaybackBinding::render(bool hasProjectTime, std::int64_t projectTimeSamples, float* left, float* right,
                             int frames) {
    if (!replacesInput() || frames <= 0) return false;
    const std::int64_t blockStart = hasProjectTime ? projectTimeSamples : ownPosition_;
    const bool continues = blockStart == ownPosition_;
    ownPosition_ = blockStart + frames;
    if (left != nullptr) std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(frames));
    if (right != nullptr) std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(frames));
    // Names the set before reading it, and reads it only when it is still
    // the live one after that: a set replaced in between is not touched.
    const RenderSet* set = nullptr;
    do {
        set = live_.load();
        reading_.store(set);
    } while (live_.load() != set);
    // While playback runs on, a new set fades in across the block as the
    // one before fades out: an edit is heard at once, without a click.
    const RenderSet* before = lastRendered_;  // still named by previous_
    const bool crossfade = continues && before != nullptr && before != set;
    if (crossfade) addSet(*before, blockStart, left, right, frames, -1);
    if (set != nullptr) addSet(*set, blockStart, left, right, frames, crossfade ? 1 : 0);
    previous_.store(set);
    lastRendered_ = set;
    reading_.store(nullptr);
    return true;
}

void PlaybackBinding::addSet(const RenderSet& set, std::int64_t blockStart, float* left, float* right, int frames,
                             int fade) {
    const float step = 1.0f / static_cast<float>(frames);
    for (const PreparedRegion& r : set.regions) {
        const auto length = static_cast<std::int64_t>(r.left.size());
        const std::int64_t from = std::max(blockStart, r.start);
        const std::int64_t to = std::min(blockStart + frames, r.start + length);
        for (std::int64_t t = from; t < to; ++t) {
            const auto i = static_cast<std::size_t>(t - r.start);
            const auto o = static_cast<std::size_t>(t - blockStart);
            const float in = static_cast<float>(o + 1) * step;
            const float g = fade > 0 ? in : fade < 0 ? 1.0f - in : 1.0f;
            if (left != nullptr) left[o] += g * r.left[i];
            if (right != nullptr) right[o] += g * r.right[i];
        }
    }
}

}  // namespace araplugin
