/*
 * Turns the current registered document into plain copies the arrangement tools can use without
 * holding its locks: a snapshot of its sources and regions, the first musical context that has
 * content, and a reader over one source's samples. Each function copies what it needs under the
 * document's lists mutex and then releases the lock, so the host reads and the playback-binding
 * queries run unlocked. SourceReader::open must succeed before read is called. It keeps shared
 * pointers to the document and to the source's access record, so both outlive a later unregister
 * for as long as the reader holds them.
 */
#include "araplugin/arrangement_access.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "araplugin/ara_registry.h"
#include "araplugin/playback_binding.h"

namespace araplugin {

bool snapshotDocument(AraDocumentSnapshot& out) {
    // Reset first, so a false return leaves bound false and every list empty.
    out = AraDocumentSnapshot{};
    DocumentPtr doc = currentDocument();
    if (doc == nullptr) return false;
    std::vector<ARA::ARAPlaybackRegionRef> refs;
    {
        std::lock_guard<std::mutex> lock(doc->listsMutex);
        out.bound = true;
        out.documentName = doc->name;
        out.sourceCount = static_cast<std::int32_t>(doc->sources.size());
        out.regionCount = static_cast<std::int32_t>(doc->regions.size());
        for (const auto& s : doc->sources) {
            out.sources.push_back({s->name, s->sampleCount, s->sampleRate, s->channelCount, s->index});
            if (s->sampleRate > 0.0) {
                // Each source with a positive rate overwrites this value, so the last such source
                // wins. Seconds sums the per-source durations; for example, 96000 samples at 48000
                // Hz adds 2.0.
                out.sampleRate = s->sampleRate;
                out.seconds += static_cast<double>(s->sampleCount) / s->sampleRate;
            }
            // Saturates: hosts may claim absurd lengths.
            out.totalSamples = s->sampleCount > std::numeric_limits<std::int64_t>::max() - out.totalSamples
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : out.totalSamples + s->sampleCount;
        }
        for (const auto& r : doc->regions) {
            // Linear search over the copied sources. The value stays -1 when the region has no
            // source index, or when its source was destroyed after the region was created.
            std::int32_t position = -1;
            for (std::size_t i = 0; i < out.sources.size() && r->sourceIndex >= 0; ++i)
                if (out.sources[i].index == r->sourceIndex) position = static_cast<std::int32_t>(i);
            out.regions.push_back({r->name, r->sourceIndex, r->startInPlaybackTime, r->durationInPlaybackTime,
                                   r->startInModificationTime, r->durationInModificationTime, position});
            // The record's address is the reference createPlaybackRegion handed to the host, so it
            // is the key used here to ask about loading.
            refs.push_back(reinterpret_cast<ARA::ARAPlaybackRegionRef>(r.get()));
        }
    }
    // Asked without the lists lock: the bindings take it while they prepare.
    for (std::size_t i = 0; i < refs.size(); ++i) out.regions[i].loading = PlaybackBinding::regionLoading(refs[i]);
    return true;
}

bool readMusicalContext(MusicalContext& out) {
    out = MusicalContext{};
    DocumentPtr doc = currentDocument();
    // Without content access no context could have been filled, so this returns false before
    // taking the lock.
    if (doc == nullptr || doc->contentAccessRef == nullptr || doc->contentAccess == nullptr) return false;
    std::lock_guard<std::mutex> lock(doc->listsMutex);
    for (const auto& c : doc->contexts) {
        // Contexts with no host reference or with no content are skipped, so the first one in list
        // order that has data is returned.
        if (c->hostRef == nullptr || (c->tempos.empty() && c->signatures.empty())) continue;
        out.name = c->name;
        out.tempos = c->tempos;
        out.signatures = c->signatures;
        return true;
    }
    return false;
}

bool SourceReader::open(int position, std::string& note) {
    // The previous hold is dropped first, so after a failed open access_ is null and read refuses.
    document_.reset();
    access_.reset();
    info_ = Opened{};
    DocumentPtr doc = currentDocument();
    if (doc == nullptr) {
        note = kNoDocumentNote;
        return false;
    }
    std::shared_ptr<SourceAccess> access;
    ARA::ARAAudioSourceHostRef hostRef = nullptr;
    {
        std::lock_guard<std::mutex> lock(doc->listsMutex);
        if (position < 0 || static_cast<std::size_t>(position) >= doc->sources.size()) {
            note = kSourceRangeNote;
            return false;
        }
        const AudioSourceRecord& s = *doc->sources[static_cast<std::size_t>(position)];
        info_ = {s.name, s.sampleCount, s.sampleRate, s.channelCount};
        access = s.access;
        hostRef = s.hostRef;
    }
    // Checked after the lists lock is released. info_ is cleared on this failure, so the caller
    // sees no source details with this note.
    if (hostRef == nullptr || doc->audioAccessRef == nullptr || doc->audioAccess == nullptr) {
        info_ = Opened{};
        note = kNoAudioAccessNote;
        return false;
    }
    // On this failure info_ keeps the source's details.
    if (info_.sampleCount > kMaxSourceFrames) {
        note = kTooLongNote;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(access->mutex);
        // The access record's own mutex decides whether a reader exists right now. The reader's
        // channel count replaces the source's count, because readSourceSamples refuses any other
        // count.
        if (!access->alive || !access->enabled || access->reader == nullptr) {
            note = kReaderRefusedNote;
            return false;
        }
        info_.channelCount = access->readerChannels;
    }
    document_ = std::move(doc);
    access_ = std::move(access);
    return true;
}

bool SourceReader::read(std::int64_t first, std::int64_t frames, float* left, float* right) {
    constexpr std::int64_t kMaxFrames = 65536;
    // Requests of more than 65536 frames are refused before any buffer is sized.
    if (access_ == nullptr || left == nullptr || right == nullptr || frames <= 0 || frames > kMaxFrames) return false;
    const std::int32_t count = info_.channelCount;
    if (count < 1) return false;
    const auto n = static_cast<std::size_t>(frames);
    // Holds one pointer per reader channel: left, right, then slices of extra_. For example, 4
    // channels of 1024 frames make extra_ 2048 floats, with channel 2 at offset 0 and channel 3 at
    // offset 1024.
    channels_.assign(static_cast<std::size_t>(count), nullptr);
    channels_[0] = left;
    if (count > 1) channels_[1] = right;
    if (count > 2) {
        extra_.resize(static_cast<std::size_t>(count - 2) * n);
        for (std::int32_t c = 2; c < count; ++c) channels_[static_cast<std::size_t>(c)] = &extra_[(c - 2) * n];
    }
    if (!readSourceSamples(*document_, *access_, first, frames, channels_.data(), count)) return false;
    // A mono read fills only left, so right receives a copy of it.
    if (count == 1) std::memcpy(right, left, sizeof(float) * n);
    return true;
}

}  // namespace araplugin
