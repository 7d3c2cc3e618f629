/*
 * Gives the plug-in the ARA host callbacks as plain functions. Each one turns its controller host
 * reference back into the owning AraHost and forwards to that host's members. The constructor
 * fills the three interface tables and the host instance, and passes `this` as every controller
 * reference, so the AraHost must stay in place while the plug-in holds the instance. Audio readers
 * are heap ints mapped to the source position they read, while content readers carry their content
 * type in the handle itself.
 */
#include "tools/zelhost/ara_host.h"

#include <algorithm>

namespace zelhost {
namespace {

using namespace ARA;

AraHost& hostOf(const void* ref) { return *static_cast<AraHost*>(const_cast<void*>(ref)); }

// A request for 64-bit samples gets no reader, because read only writes 32-bit float buffers.
ARAAudioReaderHostRef ARA_CALL audioCreateReader(ARAAudioAccessControllerHostRef ref, ARAAudioSourceHostRef source,
                                            ARABool use64) {
    return use64 != kARAFalse ? nullptr : hostOf(ref).createReader(source);
}
ARABool ARA_CALL audioRead(ARAAudioAccessControllerHostRef ref, ARAAudioReaderHostRef reader, ARASamplePosition at,
                             ARASampleCount count, void* const buffers[]) {
    return hostOf(ref).read(reader, at, count, buffers) ? kARATrue : kARAFalse;
}
void ARA_CALL audioDestroyReader(ARAAudioAccessControllerHostRef ref, ARAAudioReaderHostRef reader) {
    hostOf(ref).destroyReader(reader);
}

ARABool ARA_CALL contextAvailable(ARAContentAccessControllerHostRef, ARAMusicalContextHostRef, ARAContentType type) {
    return type == kARAContentTypeTempoEntries || type == kARAContentTypeBarSignatures ? kARATrue : kARAFalse;
}
ARAContentGrade ARA_CALL contextGrade(ARAContentAccessControllerHostRef, ARAMusicalContextHostRef, ARAContentType) {
    return 3;  // approved
}
ARAContentReaderHostRef ARA_CALL contextReader(ARAContentAccessControllerHostRef ref, ARAMusicalContextHostRef,
                                               ARAContentType type, const ARAContentTimeRange*) {
    // Counted up here and down in destroyContentReader, so a nonzero contentReaders after teardown
    // means readers were left open.
    ++hostOf(ref).contentReaders;
    // The reader is the content type itself, offset so it is never null.
    return reinterpret_cast<ARAContentReaderHostRef>(static_cast<std::uintptr_t>(type) + 0x1000);
}
ARABool ARA_CALL sourceAvailable(ARAContentAccessControllerHostRef, ARAAudioSourceHostRef, ARAContentType) {
    return kARAFalse;
}
ARAContentGrade ARA_CALL sourceGrade(ARAContentAccessControllerHostRef, ARAAudioSourceHostRef, ARAContentType) {
    return 0;
}
ARAContentReaderHostRef ARA_CALL sourceReader(ARAContentAccessControllerHostRef, ARAAudioSourceHostRef,
                                              ARAContentType, const ARAContentTimeRange*) {
    return nullptr;
}
// Reverses contextReader's encoding: a reader made for type 5 has the handle 0x1005 and gives back
// 5.
ARAContentType typeOf(ARAContentReaderHostRef reader) {
    return static_cast<ARAContentType>(reinterpret_cast<std::uintptr_t>(reader) - 0x1000);
}
ARAInt32 ARA_CALL contentEventCount(ARAContentAccessControllerHostRef ref, ARAContentReaderHostRef reader) {
    return hostOf(ref).eventCount(typeOf(reader));
}
const void* ARA_CALL contentEventData(ARAContentAccessControllerHostRef ref, ARAContentReaderHostRef reader, ARAInt32 i) {
    return hostOf(ref).event(typeOf(reader), i);
}
void ARA_CALL destroyContentReader(ARAContentAccessControllerHostRef ref, ARAContentReaderHostRef) {
    --hostOf(ref).contentReaders;
}

}  // namespace

AraHost::AraHost() {
    audio_ = {sizeof(audio_), audioCreateReader, audioRead, audioDestroyReader};
    content_ = {sizeof(content_), contextAvailable, contextGrade, contextReader, sourceAvailable, sourceGrade,
                sourceReader,     contentEventCount, contentEventData, destroyContentReader};
    // Nothing is archived: the plug-in stores nothing, and the table is only
    // given because ARA requires one.
    archive_.structSize = sizeof(archive_);
    instance.structSize = sizeof(instance);
    instance.audioAccessControllerHostRef = reinterpret_cast<ARAAudioAccessControllerHostRef>(this);
    instance.audioAccessControllerInterface = &audio_;
    instance.archivingControllerHostRef = reinterpret_cast<ARAArchivingControllerHostRef>(this);
    instance.archivingControllerInterface = &archive_;
    instance.contentAccessControllerHostRef = reinterpret_cast<ARAContentAccessControllerHostRef>(this);
    instance.contentAccessControllerInterface = &content_;
}

ARAAudioReaderHostRef AraHost::createReader(ARAAudioSourceHostRef source) {
    // depth_ is nonzero only inside an AraHost::Call, so this counts a reader made while no
    // document controller call is open.
    if (depth_ == 0) ++readerCallsOutsideDocumentCalls;
    // build gives source i the reference i + 1, so reference 2 reads sources[1]. A reference of 0
    // wraps to the largest value and fails the size check.
    const auto position = reinterpret_cast<std::uintptr_t>(source) - 1;
    if (position >= sources.size()) return nullptr;
    // The address of the heap int only serves as a unique handle, and readers_ owns it until
    // destroyReader deletes it.
    auto* reader = new int(0);
    readers_[reader] = position;
    ++readersCreated;
    return reinterpret_cast<ARAAudioReaderHostRef>(reader);
}

bool AraHost::read(ARAAudioReaderHostRef reader, std::int64_t at, std::int64_t count, void* const buffers[]) {
    auto it = readers_.find(reinterpret_cast<int*>(reader));
    if (it == readers_.end() || count < 0 || buffers == nullptr) {
        ++readsFailed;
        return false;
    }
    const zel::WavData& audio = sources[it->second].audio;
    // Fills one float buffer per source channel, and positions before 0 or past the end read as
    // silence. For example, at = -2 and count = 4 on samples a, b, c give 0, 0, a, b.
    for (int c = 0; c < audio.channels; ++c) {
        auto* out = static_cast<float*>(buffers[c]);
        const std::vector<float>& in = audio.samples[static_cast<std::size_t>(c)];
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t p = at + i;
            out[i] = p >= 0 && p < static_cast<std::int64_t>(in.size()) ? in[static_cast<std::size_t>(p)] : 0.0f;
        }
    }
    return true;
}

void AraHost::destroyReader(ARAAudioReaderHostRef reader) {
    // This count comes before the lookup, so an unknown reader destroyed outside a call is still
    // noted. Otherwise an unknown reader is ignored and is not counted as destroyed.
    if (depth_ == 0) ++readerCallsOutsideDocumentCalls;
    auto it = readers_.find(reinterpret_cast<int*>(reader));
    if (it == readers_.end()) return;
    delete it->first;
    readers_.erase(it);
    ++readersDestroyed;
}

std::int32_t AraHost::eventCount(ARAContentType type) const {
    return type == kARAContentTypeTempoEntries ? 2 : type == kARAContentTypeBarSignatures ? 1 : 0;
}

// The entries live in mutable members that are rewritten on every call. The returned pointer
// therefore stays valid until the next call, and it reflects the current bpm and signature.
const void* AraHost::event(ARAContentType type, std::int32_t index) const {
    if (type == kARAContentTypeTempoEntries && index >= 0 && index < 2) {
        // Quarter 0 at 0 s and quarter 4 one bar of 4/4 later.
        tempos_[0] = {0.0, 0.0};
        // At 120 bpm, one 4/4 bar lasts 4 * 60 / 120 = 2 s, so the second entry puts quarter 4 at
        // 2 s.
        tempos_[1] = {4.0 * 60.0 / bpm, 4.0};
        return &tempos_[index];
    }
    if (type == kARAContentTypeBarSignatures && index == 0) {
        signature_ = {numerator, denominator, 0.0};
        return &signature_;
    }
    return nullptr;
}

}  // namespace zelhost
