/*
 * An in-process ARA host whose C callbacks serve the audio and content access controller
 * interfaces, with the FakeHost pointer itself given to the plug-in as both host refs. Audio
 * readers are heap ints keyed in openReaders to the source they read, and the created and
 * destroyed counters let a test check that none leak. Document drives the plug-in's document
 * controller. Its calls that can open or close readers (end, addContext, addSource, enable,
 * destroySource, destroy) run inside an Allowed guard, so a reader or content query made at any
 * other time is counted. Edits are bracketed by begin and end.
 */
#include "tests/ara/fake_ara_host.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <cstring>

#include "araplugin/factory_record.h"

namespace aratest {
namespace {

using namespace ARA;

// The ref is the FakeHost pointer the constructor stored in the instance, so this cast is valid
// for both controller refs.
FakeHost* hostOf(void* ref) { return static_cast<FakeHost*>(ref); }

ARAAudioReaderHostRef ARA_CALL createReader(ARAAudioAccessControllerHostRef ref, ARAAudioSourceHostRef source,
                                            ARABool) {
    FakeHost* host = hostOf(ref);
    // The source host ref is the HostSource pointer Document::addSource passed to
    // createAudioSource.
    auto* s = reinterpret_cast<HostSource*>(source);
    // This is counted before the refusal check, so a refused creation outside an allowed call
    // still counts.
    if (!host->inAllowedCall) ++host->readsOutsideAllowed;
    if (s->refuseReader) return nullptr;
    // A fresh heap int gives each reader a distinct address to use as its handle.
    auto* reader = new int(0);
    host->openReaders[reader] = s;
    ++host->readersCreated;
    return reinterpret_cast<ARAAudioReaderHostRef>(reader);
}

ARABool ARA_CALL readSamples(ARAAudioAccessControllerHostRef ref, ARAAudioReaderHostRef reader, ARASamplePosition at,
                             ARASampleCount count, void* const buffers[]) {
    FakeHost* host = hostOf(ref);
    auto it = host->openReaders.find(reader);
    // A handle that is unknown or already destroyed reads nothing and reports failure.
    if (it == host->openReaders.end()) return kARAFalse;
    HostSource* s = it->second;
    if (s->readDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s->readDelayMs));
    // This loops over the source's channels, so `buffers` must hold at least that many pointers.
    for (std::size_t c = 0; c < s->channels.size(); ++c) {
        auto* out = static_cast<float*>(buffers[c]);
        for (ARASampleCount i = 0; i < count; ++i) {
            const ARASamplePosition p = at + i;
            // Positions outside the source read as silence: at = -10 with count 20 gives ten
            // zeros, then samples 0 to 9.
            out[i] = p >= 0 && p < static_cast<ARASamplePosition>(s->channels[c].size())
                         ? s->channels[c][static_cast<std::size_t>(p)]
                         : 0.0f;
        }
    }
    // The buffers are filled even when failReads is set; only the return value reports the
    // failure.
    return s->failReads ? kARAFalse : kARATrue;
}

void ARA_CALL destroyReader(ARAAudioAccessControllerHostRef ref, ARAAudioReaderHostRef reader) {
    FakeHost* host = hostOf(ref);
    if (!host->inAllowedCall) ++host->readsOutsideAllowed;
    // erase returns 0 for an unknown handle, so a second destroy neither deletes twice nor counts
    // twice.
    if (host->openReaders.erase(reader) != 0) {
        delete reinterpret_cast<int*>(reader);
        ++host->readersDestroyed;
    }
}

// A content reader remembers the context and content type it was opened for; eventCount and
// eventData read the matching list through it.
struct ContentReader {
    HostContext* context;
    ARAContentType type;
};

ARABool ARA_CALL contentAvailable(ARAContentAccessControllerHostRef ref, ARAMusicalContextHostRef context,
                                  ARAContentType type) {
    if (!hostOf(ref)->inAllowedCall) ++hostOf(ref)->contentReadsOutsideAllowed;
    auto* c = reinterpret_cast<HostContext*>(context);
    // Availability follows whether the list is non-empty; every other content type is reported
    // unavailable.
    if (type == kARAContentTypeTempoEntries) return !c->tempos.empty() ? kARATrue : kARAFalse;
    if (type == kARAContentTypeBarSignatures) return !c->signatures.empty() ? kARATrue : kARAFalse;
    return kARAFalse;
}
ARAContentGrade ARA_CALL contentGrade(ARAContentAccessControllerHostRef, ARAMusicalContextHostRef, ARAContentType) {
    // The same grade is returned for every context and type.
    return 3;
}
ARAContentReaderHostRef ARA_CALL createContentReader(ARAContentAccessControllerHostRef, ARAMusicalContextHostRef context,
                                                     ARAContentType type, const ARAContentTimeRange*) {
    // The time range is ignored, so the reader serves the whole list.
    return reinterpret_cast<ARAContentReaderHostRef>(new ContentReader{reinterpret_cast<HostContext*>(context), type});
}
ARABool ARA_CALL sourceAvailable(ARAContentAccessControllerHostRef, ARAAudioSourceHostRef, ARAContentType) {
    return kARAFalse;
}
ARAContentGrade ARA_CALL sourceGrade(ARAContentAccessControllerHostRef, ARAAudioSourceHostRef, ARAContentType) {
    return 0;
}
ARAContentReaderHostRef ARA_CALL createSourceReader(ARAContentAccessControllerHostRef, ARAAudioSourceHostRef,
                                                    ARAContentType, const ARAContentTimeRange*) {
    return nullptr;
}
ARAInt32 ARA_CALL eventCount(ARAContentAccessControllerHostRef, ARAContentReaderHostRef reader) {
    auto* r = reinterpret_cast<ContentReader*>(reader);
    // -1 means the list's real size is used; any other value, including -2, is returned as is. For
    // example, countOverride 5 with two tempos reports 5, and eventData then returns null for
    // indexes 2 to 4.
    if (r->context->countOverride >= 0 || r->context->countOverride < -1) return r->context->countOverride;
    return static_cast<ARAInt32>(r->type == kARAContentTypeTempoEntries ? r->context->tempos.size()
                                                                        : r->context->signatures.size());
}
const void* ARA_CALL eventData(ARAContentAccessControllerHostRef, ARAContentReaderHostRef reader, ARAInt32 index) {
    auto* r = reinterpret_cast<ContentReader*>(reader);
    // nullEvents, a negative index and an index past the list all give null.
    if (r->context->nullEvents || index < 0) return nullptr;
    const auto i = static_cast<std::size_t>(index);
    if (r->type == kARAContentTypeTempoEntries) return i < r->context->tempos.size() ? &r->context->tempos[i] : nullptr;
    return i < r->context->signatures.size() ? &r->context->signatures[i] : nullptr;
}
void ARA_CALL destroyContentReader(ARAContentAccessControllerHostRef, ARAContentReaderHostRef reader) {
    delete reinterpret_cast<ContentReader*>(reader);
}

// Marks the plug-in calls in which ARA lets it use the host's readers.
struct Allowed {
    // The flag is set for the guard's scope and cleared to false when it ends, including on an
    // exception.
    explicit Allowed(FakeHost& h) : host(h) { host.inAllowedCall = true; }
    ~Allowed() { host.inAllowedCall = false; }
    FakeHost& host;
};

}  // namespace

FakeHost::FakeHost() {
    // The function pointers are filled in positionally, so their order must follow the interface
    // struct's fields, with structSize first.
    audio = {sizeof(ARAAudioAccessControllerInterface), createReader, readSamples, destroyReader};
    content = {sizeof(ARAContentAccessControllerInterface),
               contentAvailable,
               contentGrade,
               createContentReader,
               sourceAvailable,
               sourceGrade,
               createSourceReader,
               eventCount,
               eventData,
               destroyContentReader};
    instance.structSize = sizeof(ARADocumentControllerHostInstance);
    // Both refs are this FakeHost, which is what lets hostOf serve the audio and the content
    // callbacks alike.
    instance.audioAccessControllerHostRef = reinterpret_cast<ARAAudioAccessControllerHostRef>(this);
    instance.audioAccessControllerInterface = &audio;
    instance.contentAccessControllerHostRef = reinterpret_cast<ARAContentAccessControllerHostRef>(this);
    instance.contentAccessControllerInterface = &content;
}

HostSource* addSine(FakeHost& host, const std::string& name, double seconds, double rate, double hz, double dbfs,
                    int channels) {
    auto s = std::make_unique<HostSource>();
    s->name = name;
    s->sampleRate = rate;
    // 1.0 s at 48000 Hz gives llround(48000.0) = 48000 frames.
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    // This is the peak amplitude for the given dBFS: -20 dBFS gives 0.1.
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    s->channels.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * static_cast<double>(i) / rate));
        for (auto& c : s->channels) c[i] = v;
    }
    host.sources.push_back(std::move(s));
    // The unique_ptr keeps the HostSource's address fixed as the vector grows, so the returned
    // pointer, which is also the plug-in's host ref, stays valid while the host lives.
    return host.sources.back().get();
}

Document::Document(FakeHost& host, const char* name) : host_(host) {
    ARADocumentProperties props{sizeof(ARADocumentProperties), name};
    // The instance may be null; valid() reports this, and destroy skips the controller call in
    // that case.
    instance_ = araplugin::araFactory().createDocumentControllerWithDocument(&host.instance, &props);
}

Document::~Document() { destroy(); }

// This call is not wrapped in Allowed, so any reader the plug-in opens here counts as outside.
void Document::begin() { dc().beginEditing(ref()); }

void Document::end() {
    Allowed allowed(host_);
    dc().endEditing(ref());
}

ARAMusicalContextRef Document::addContext(HostContext* context) {
    Allowed allowed(host_);
    // The HostContext pointer becomes the musical context host ref that contentAvailable and
    // createContentReader cast back.
    ARAMusicalContextProperties props{sizeof(ARAMusicalContextProperties), context->name.c_str(), 0, nullptr};
    return dc().createMusicalContext(ref(), reinterpret_cast<ARAMusicalContextHostRef>(context), &props);
}

ARAAudioSourceRef Document::addSource(HostSource* source, bool enableAccess) {
    Allowed allowed(host_);
    ARAAudioSourceProperties props{};
    props.structSize = sizeof(props);
    props.name = source->name.c_str();
    // The sample count comes from the first channel, and is 0 for a source with no channels.
    props.sampleCount = source->channels.empty() ? 0 : static_cast<ARASampleCount>(source->channels[0].size());
    props.sampleRate = source->sampleRate;
    props.channelCount = static_cast<ARAChannelCount>(source->channels.size());
    ARAAudioSourceRef ref_ = dc().createAudioSource(ref(), reinterpret_cast<ARAAudioSourceHostRef>(source), &props);
    // Access is enabled inside the same Allowed scope as the creation.
    if (enableAccess) dc().enableAudioSourceSamplesAccess(ref(), ref_, kARATrue);
    return ref_;
}

void Document::enable(ARAAudioSourceRef source, bool on) {
    Allowed allowed(host_);
    dc().enableAudioSourceSamplesAccess(ref(), source, on ? kARATrue : kARAFalse);
}

ARAAudioModificationRef Document::addModification(ARAAudioSourceRef source, const char* name) {
    ARAAudioModificationProperties props{sizeof(props), name, nullptr};
    return dc().createAudioModification(ref(), source, nullptr, &props);
}

ARAPlaybackRegionRef Document::addRegion(ARAAudioModificationRef modification, double start, double duration,
                                         const char* name) {
    ARAPlaybackRegionProperties props{};
    props.structSize = sizeof(props);
    // The region plays its modification from the start, with equal durations in both timelines, so
    // it is placed at `start` without any stretching.
    props.startInModificationTime = 0.0;
    props.durationInModificationTime = duration;
    props.startInPlaybackTime = start;
    props.durationInPlaybackTime = duration;
    props.name = name;
    return dc().createPlaybackRegion(ref(), modification, nullptr, &props);
}

void Document::destroySource(ARAAudioSourceRef source) {
    Allowed allowed(host_);
    dc().destroyAudioSource(ref(), source);
}

void Document::destroy() {
    // Because of this check, a test may call destroy and then let the destructor call it again.
    if (destroyed_ || instance_ == nullptr) return;
    destroyed_ = true;
    Allowed allowed(host_);
    dc().destroyDocumentController(ref());
}

}  // namespace aratest
