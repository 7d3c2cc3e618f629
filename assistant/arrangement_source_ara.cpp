// The arrangement tools' default source: the ARA document the host bound to
// the plug-in, read through the ARA side's snapshot and source reader.
#include <vector>

#include "araplugin/arrangement_access.h"
#include "assistant/arrangement_tools.h"

namespace zel {
namespace {

// Adapts the ARA side's two-channel reader to the per-channel buffer interface: the reader is
// always given a left and a right pointer, even when the source has a single channel.
class AraReader : public ArrangementReader {
public:
    AraReader(std::unique_ptr<araplugin::SourceReader> reader, std::int32_t channels)
        : reader_(std::move(reader)), channels_(channels) {}
    bool read(std::int64_t start, std::int64_t frames, float* const* channels) override {
        // With one channel the caller passed only one buffer, so channels[1] must not be touched;
        // the right samples go into the private scratch buffer and are discarded.
        float* right = channels_ > 1 ? channels[1] : scratch(frames);
        return reader_->read(start, frames, channels[0], right);
    }

private:
    // Only grows, so a later smaller read reuses the same storage.
    float* scratch(std::int64_t frames) {
        if (static_cast<std::int64_t>(spare_.size()) < frames) spare_.resize(static_cast<std::size_t>(frames));
        return spare_.data();
    }
    std::unique_ptr<araplugin::SourceReader> reader_;
    std::int32_t channels_;
    std::vector<float> spare_;
};

class AraDocumentSource : public ArrangementSource {
public:
    bool snapshotDocument(AraDocumentSnapshot& out) override {
        araplugin::AraDocumentSnapshot s;
        if (!araplugin::snapshotDocument(s)) return false;
        out.bound = s.bound;
        out.documentName = s.documentName;
        out.sourceCount = s.sourceCount;
        out.regionCount = s.regionCount;
        out.sampleRate = s.sampleRate;
        out.totalSamples = s.totalSamples;
        out.seconds = s.seconds;
        for (const auto& src : s.sources)
            out.sources.push_back({src.name, src.sampleCount, src.sampleRate, src.channelCount, src.index});
        for (const auto& r : s.regions)
            out.regions.push_back({r.name, r.sourcePosition, r.startInPlaybackTime, r.durationInPlaybackTime,
                                   r.startInModificationTime, r.durationInModificationTime, r.loading});
        return true;
    }
    bool readMusicalContext(MusicalContext& out) override {
        araplugin::MusicalContext m;
        if (!araplugin::readMusicalContext(m)) return false;
        out.name = m.name;
        for (const auto& t : m.tempos) out.tempos.push_back({t.seconds, t.quarter});
        for (const auto& b : m.signatures) out.signatures.push_back({b.numerator, b.denominator, b.position});
        return true;
    }
    // Opens the source's reader right away and keeps it as pending, so the next openReader for the
    // same index can hand it over. A refusal (kReaderRefusedNote) still reports the source's facts
    // as success but drops the reader; any other failure returns false with the note.
    bool describeSource(std::int32_t index, AraSourceInfo& info, std::string& note) override {
        pending_ = std::make_unique<araplugin::SourceReader>();
        pendingIndex_ = index;
        pendingNote_.clear();
        const bool opened = pending_->open(index, pendingNote_);
        if (!opened && pendingNote_ != araplugin::kReaderRefusedNote) {
            note = pendingNote_;
            pending_.reset();
            return false;
        }
        const auto& o = pending_->info();
        info = {o.name, o.sampleCount, o.sampleRate, o.channelCount};
        if (!opened) pending_.reset();
        return true;
    }
    // Only the reader opened by the preceding describeSource for this same index is returned;
    // otherwise the pending one is dropped, and the note is the stored reason or the refusal text.
    // After a hand-over pending_ is empty, so a second call for the same index fails.
    std::unique_ptr<ArrangementReader> openReader(std::int32_t index, std::string& note) override {
        if (!pending_ || pendingIndex_ != index) {
            note = pendingNote_.empty() ? araplugin::kReaderRefusedNote : pendingNote_;
            pending_.reset();
            return nullptr;
        }
        const std::int32_t channels = pending_->info().channelCount;
        return std::make_unique<AraReader>(std::move(pending_), channels);
    }

private:
    std::unique_ptr<araplugin::SourceReader> pending_;
    std::int32_t pendingIndex_ = -1;
    std::string pendingNote_;
};

}  // namespace

// One process-wide instance, created on first call; every caller shares its pending-reader state.
std::shared_ptr<ArrangementSource> boundDocumentSource() {
    static const std::shared_ptr<ArrangementSource> source = std::make_shared<AraDocumentSource>();
    return source;
}

}  // namespace zel
