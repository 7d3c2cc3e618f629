// The document controller table: every entry finds its document among the
// live ones first, so a stale or foreign reference from the host does nothing.
#include "araplugin/document_controller.h"

#include <algorithm>
#include <cmath>

#include "araplugin/ara_registry.h"
#include "araplugin/factory_record.h"
#include "araplugin/guarded_call.h"
#include "araplugin/playback_binding.h"
#include "base/log.h"

namespace araplugin {

using zel::logLine;
using zel::logLinef;
namespace {

using namespace ARA;

// Bounds on what a host may ask of a reader in one call: more channels or
// frames than these are refused rather than allocated.
constexpr std::int64_t kMaxFramesPerRead = 1 << 20;
// At most this many tempo entries or bar signatures are taken from a context.
constexpr std::int32_t kMaxContentEvents = 1 << 16;

// Replaces NaN and infinities from the host with 0, so positions and durations stay usable in
// arithmetic and in JSON.
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// A properties record is used only when it is at least its minimum size.
template <class Props>
const Props* usable(const Props* props, ARASize minSize) {
    // A record shorter than minSize may lack fields that are read later, so it is treated as
    // absent and null is returned.
    return props != nullptr && props->structSize >= minSize ? props : nullptr;
}

template <class Record>
Record* findIn(const std::vector<std::unique_ptr<Record>>& list, const void* ref) {
    // Matches by address only. The reference is never dereferenced unless it equals a live record,
    // so a stale or foreign reference yields null.
    if (ref == nullptr) return nullptr;
    for (const auto& r : list)
        if (r.get() == ref) return r.get();
    return nullptr;
}

// Appends a new record under the lists lock; the record's address is the
// reference the host gets.
template <class Record>
Record* append(AraDocumentController& doc, std::vector<std::unique_ptr<Record>>& list, std::unique_ptr<Record> record) {
    // The raw pointer stays valid after the move, because growing the vector moves the unique_ptr
    // but not the record it owns.
    Record* raw = record.get();
    std::lock_guard<std::mutex> lock(doc.listsMutex);
    list.push_back(std::move(record));
    return raw;
}

// Removes and frees a record under the lists lock, keeping the others' order.
template <class Record>
void remove(AraDocumentController& doc, std::vector<std::unique_ptr<Record>>& list, const Record* record) {
    // Erasing frees the record, so any pointer other records keep to it must be cleared first, as
    // destroyAudioSource and destroyAudioModification do.
    std::lock_guard<std::mutex> lock(doc.listsMutex);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return r.get() == record; }),
               list.end());
}


// ---- Readers (model thread) ----

// Creates the source's reader when sample access is enabled and it has none.
void openReader(AraDocumentController& doc, AudioSourceRecord& source) {
    // The state check holds the access mutex only briefly. The host call below runs unlocked, so
    // reads on other threads are not blocked while the reader is created.
    SourceAccess& access = *source.access;
    {
        std::lock_guard<std::mutex> lock(access.mutex);
        if (!access.alive || !access.enabled || access.reader != nullptr) return;
    }
    // Without accepted audio access, or without the host's source reference, there is nothing to
    // ask the host for.
    if (doc.audioAccess == nullptr || source.hostRef == nullptr) return;
    // Counts outside 1 to kMaxReaderChannels are refused, because readSourceSamples passes the
    // reader's channels through a fixed array of that size.
    if (source.channelCount < 1 || source.channelCount > kMaxReaderChannels) {
        logLinef("ara: source \"%s\" has %d channels; no reader", source.name.c_str(),
                 static_cast<int>(source.channelCount));
        return;
    }
    // Passing kARAFalse requests 32-bit float samples, the format that the float buffers in the
    // readers expect.
    ARAAudioReaderHostRef reader =
        doc.audioAccess->createAudioReaderForSource(doc.audioAccessRef, source.hostRef, kARAFalse);
    if (reader == nullptr) {
        logLinef("ara: host refused a reader for source \"%s\"", source.name.c_str());
        return;
    }
    // Counted with relaxed ordering. The count is read only for the log line and the JSON
    // description.
    doc.readersCreated.fetch_add(1, std::memory_order_relaxed);
    // Installed under the same mutex that readSourceSamples holds while it checks reader and
    // readerChannels, so a read never sees one of them without the other.
    std::lock_guard<std::mutex> lock(access.mutex);
    access.reader = reader;
    access.readerChannels = source.channelCount;
    access.generation.fetch_add(1);
}

// Destroys the source's reader, waiting for a read in progress; `alive`
// false also ends all later reads.
void closeReader(AraDocumentController& doc, AudioSourceRecord& source, bool alive) {
    // Detaching under the lock means a read already in progress finishes first, since
    // readSourceSamples holds this mutex across the host call. Later reads then find the reader
    // null. The host's destroy call runs after the lock is released.
    ARAAudioReaderHostRef reader = nullptr;
    {
        std::lock_guard<std::mutex> lock(source.access->mutex);
        reader = source.access->reader;
        source.access->reader = nullptr;
        source.access->readerChannels = 0;
        if (!alive) {
            source.access->alive = false;
            source.access->enabled = false;
        }
    }
    // Both conditions must hold, since openReader never installs a reader when audioAccess is
    // null.
    if (reader != nullptr && doc.audioAccess != nullptr) {
        doc.audioAccess->destroyAudioReader(doc.audioAccessRef, reader);
        doc.readersDestroyed.fetch_add(1, std::memory_order_relaxed);
    }
}

// ---- Musical context content (model thread, inside the context's calls or endEditing) ----

template <class Event, class Append>
void readContextContent(const AraDocumentController& doc, ARAMusicalContextHostRef context, ARAContentType type,
                        Append append) {
    // Every function the content reader uses is checked here, because only structSize was checked
    // when the interface was accepted.
    const ARAContentAccessControllerInterface* ca = doc.contentAccess;
    if (ca == nullptr || context == nullptr) return;
    if (ca->isMusicalContextContentAvailable == nullptr || ca->createMusicalContextContentReader == nullptr ||
        ca->getContentReaderEventCount == nullptr || ca->getContentReaderDataForEvent == nullptr ||
        ca->destroyContentReader == nullptr)
        return;
    if (ca->isMusicalContextContentAvailable(doc.contentAccessRef, context, type) == kARAFalse) return;
    ARAContentReaderHostRef reader = ca->createMusicalContextContentReader(doc.contentAccessRef, context, type, nullptr);
    if (reader == nullptr) return;
    // The host's count is capped at kMaxContentEvents (65536). A negative count makes the loop run
    // zero times.
    const ARAInt32 count = std::min(ca->getContentReaderEventCount(doc.contentAccessRef, reader), kMaxContentEvents);
    for (ARAInt32 j = 0; j < count; ++j) {
        // Each event is converted by append straight away, and null events are skipped.
        const auto* event = static_cast<const Event*>(ca->getContentReaderDataForEvent(doc.contentAccessRef, reader, j));
        if (event != nullptr) append(*event);
    }
    // Reached on every path after the reader is created, including when every event was null.
    ca->destroyContentReader(doc.contentAccessRef, reader);
}

// Both lists are read into locals with no lock held while the host is called. Only the swap into
// the record takes the lists lock, so a snapshot sees either the old content or the new content in
// full.
void refreshContext(AraDocumentController& doc, MusicalContextRecord& context) {
    std::vector<TempoEntry> tempos;
    std::vector<BarSignature> signatures;
    readContextContent<ARAContentTempoEntry>(doc, context.hostRef, kARAContentTypeTempoEntries,
                                             [&](const ARAContentTempoEntry& e) {
                                                 tempos.push_back({e.timePosition, e.quarterPosition});
                                             });
    readContextContent<ARAContentBarSignature>(doc, context.hostRef, kARAContentTypeBarSignatures,
                                               [&](const ARAContentBarSignature& e) {
                                                   signatures.push_back({e.numerator, e.denominator, e.position});
                                               });
    std::lock_guard<std::mutex> lock(doc.listsMutex);
    context.tempos = std::move(tempos);
    context.signatures = std::move(signatures);
}

// ---- Property application ----

void applySourceProperties(AudioSourceRecord& s, const ARAAudioSourceProperties* props) {
    // A null name keeps the previous one. Negative counts clamp to 0, and a non-positive or
    // non-finite rate becomes 0, which the snapshot and the JSON treat as having no rate.
    if (props->name != nullptr) s.name = props->name;
    s.sampleCount = std::max<std::int64_t>(0, props->sampleCount);
    s.sampleRate = props->sampleRate > 0.0 && std::isfinite(props->sampleRate) ? props->sampleRate : 0.0;
    s.channelCount = std::max<std::int32_t>(0, props->channelCount);
}

void applyRegionProperties(PlaybackRegionRecord& r, const ARAPlaybackRegionProperties* props) {
    r.startInModificationTime = finiteOrZero(props->startInModificationTime);
    r.durationInModificationTime = finiteOrZero(props->durationInModificationTime);
    r.startInPlaybackTime = finiteOrZero(props->startInPlaybackTime);
    r.durationInPlaybackTime = finiteOrZero(props->durationInPlaybackTime);
    // The name is read only when the host's struct is long enough to contain that field.
    if (ZEL_ARA_HAS(props, ARAPlaybackRegionProperties, name) && props->name != nullptr) r.name = props->name;
}

// ---- Table entries ----

#define ZEL_FIND_DOC(ref, ...)            \
    DocumentPtr held = findDocument(ref); \
    if (held == nullptr) return __VA_ARGS__; \
    AraDocumentController& doc = *held;

// Unregistering first means later entries that pass this reference find nothing. held keeps the
// document alive through the reader teardown and the log line.
void ARA_CALL destroyDocumentController(ARADocumentControllerRef ref) {
    DocumentPtr held = unregisterDocument(ref);
    if (held == nullptr) return;
    // Readers a host left open go back to it before its controllers may go.
    for (auto& s : held->sources) closeReader(*held, *s, false);
    logLinef("ara: destroy document \"%s\" readers created=%d destroyed=%d", held->name.c_str(),
             held->readersCreated.load(), held->readersDestroyed.load());
}

// Every document returns the same single factory.
const ARAFactory* ARA_CALL getFactory(ARADocumentControllerRef) { return &araFactory(); }

void ARA_CALL beginEditing(ARADocumentControllerRef ref) {
    ZEL_FIND_DOC(ref)
    doc.editing = true;
    // Nearly every entry that changes the model makes its document current, so the arrangement
    // readers follow whichever document the host touched last.
    makeCurrent(&doc);
}

void ARA_CALL endEditing(ARADocumentControllerRef ref) {
    ZEL_FIND_DOC(ref)
    doc.editing = false;
    // Here ARA lets the plug-in read content and open readers for any object.
    for (auto& c : doc.contexts) refreshContext(doc, *c);
    // Contexts are refreshed before readers are opened. A source whose access is enabled but whose
    // reader failed earlier gets another attempt here.
    for (auto& s : doc.sources) openReader(doc, *s);
    makeCurrent(&doc);
    // What plays follows the edits of the cycle.
    PlaybackBinding::editingEnded();
}

void ARA_CALL notifyModelUpdates(ARADocumentControllerRef ref) {
    ZEL_FIND_DOC(ref)
    makeCurrent(&doc);
}

ARABool ARA_CALL beginRestoringDocumentFromArchive(ARADocumentControllerRef, ARAArchiveReaderHostRef) {
    logLine("ara: beginRestore");
    // The archive entries only log and report success. Nothing is written or read, so the model
    // comes solely from the host's create and update calls.
    return kARATrue;
}

ARABool ARA_CALL endRestoringDocumentFromArchive(ARADocumentControllerRef, ARAArchiveReaderHostRef) {
    logLine("ara: endRestore");
    return kARATrue;
}

ARABool ARA_CALL storeDocumentToArchive(ARADocumentControllerRef, ARAArchiveWriterHostRef) {
    logLine("ara: storeDocument");
    return kARATrue;
}

void ARA_CALL updateDocumentProperties(ARADocumentControllerRef ref, const ARADocumentProperties* properties) {
    ZEL_FIND_DOC(ref)
    if (const auto* p = usable(properties, kDocumentPropertiesMinSize); p != nullptr && p->name != nullptr) {
        // Written under the lists lock, because snapshotDocument reads the name under that lock.
        std::lock_guard<std::mutex> lock(doc.listsMutex);
        doc.name = p->name;
    }
    makeCurrent(&doc);
}

ARAMusicalContextRef ARA_CALL createMusicalContext(ARADocumentControllerRef ref, ARAMusicalContextHostRef hostRef,
                                                   const ARAMusicalContextProperties* properties) {
    ZEL_FIND_DOC(ref, nullptr)
    auto record = std::make_unique<MusicalContextRecord>();
    record->hostRef = hostRef;
    if (ZEL_ARA_HAS(properties, ARAMusicalContextProperties, name) && properties->name != nullptr)
        record->name = properties->name;
    MusicalContextRecord* raw = append(doc, doc.contexts, std::move(record));
    // The content is read at once, so a context has its tempo map before the next endEditing.
    refreshContext(doc, *raw);
    makeCurrent(&doc);
    return reinterpret_cast<ARAMusicalContextRef>(raw);
}

void ARA_CALL updateMusicalContextProperties(ARADocumentControllerRef ref, ARAMusicalContextRef context,
                                             const ARAMusicalContextProperties* properties) {
    ZEL_FIND_DOC(ref)
    MusicalContextRecord* record = findIn(doc.contexts, context);
    // A context that is not live is ignored. The content is reread even when only the name
    // changed.
    if (record == nullptr) return;
    if (ZEL_ARA_HAS(properties, ARAMusicalContextProperties, name) && properties->name != nullptr) {
        std::lock_guard<std::mutex> lock(doc.listsMutex);
        record->name = properties->name;
    }
    refreshContext(doc, *record);
}

void ARA_CALL updateMusicalContextContent(ARADocumentControllerRef ref, ARAMusicalContextRef context,
                                          const ARAContentTimeRange*, ARAContentUpdateFlags) {
    ZEL_FIND_DOC(ref)
    if (MusicalContextRecord* record = findIn(doc.contexts, context)) refreshContext(doc, *record);
}

void ARA_CALL destroyMusicalContext(ARADocumentControllerRef ref, ARAMusicalContextRef context) {
    ZEL_FIND_DOC(ref)
    MusicalContextRecord* record = findIn(doc.contexts, context);
    if (record == nullptr) return;
    // Removing frees the record, after which its address no longer matches anything in findIn.
    remove(doc, doc.contexts, record);
}

ARAAudioSourceRef ARA_CALL createAudioSource(ARADocumentControllerRef ref, ARAAudioSourceHostRef hostRef,
                                             const ARAAudioSourceProperties* properties) {
    ZEL_FIND_DOC(ref, nullptr)
    auto record = std::make_unique<AudioSourceRecord>();
    record->hostRef = hostRef;
    // Taken from a per-document counter that only increases, so regions keep a stable number after
    // earlier sources go. For example, after sources 0, 1 and 2 are created and 1 is destroyed,
    // the next source gets 3 while positions run 0, 1, 2.
    record->index = doc.nextSourceIndex++;
    if (const auto* p = usable(properties, kAudioSourcePropertiesMinSize)) applySourceProperties(*record, p);
    AudioSourceRecord* raw = append(doc, doc.sources, std::move(record));
    // No reader is opened here; that waits for sample access to be enabled or for endEditing.
    makeCurrent(&doc);
    return reinterpret_cast<ARAAudioSourceRef>(raw);
}

void ARA_CALL updateAudioSourceProperties(ARADocumentControllerRef ref, ARAAudioSourceRef source,
                                          const ARAAudioSourceProperties* properties) {
    ZEL_FIND_DOC(ref)
    AudioSourceRecord* record = findIn(doc.sources, source);
    const auto* p = usable(properties, kAudioSourcePropertiesMinSize);
    // Properties too short to use leave both the record and its reader untouched.
    if (record == nullptr || p == nullptr) return;
    // ARA allows these changes only while sample access is off; a reader made
    // for the old shape is replaced rather than read with the wrong buffers.
    closeReader(doc, *record, true);
    {
        std::lock_guard<std::mutex> lock(doc.listsMutex);
        applySourceProperties(*record, p);
    }
    // Succeeds only if access is still enabled. The new reader takes the updated channel count.
    openReader(doc, *record);
    makeCurrent(&doc);
}

// Ignored: samples are fetched from the host on each read, so there is no copy to refresh.
void ARA_CALL updateAudioSourceContent(ARADocumentControllerRef, ARAAudioSourceRef, const ARAContentTimeRange*,
                                       ARAContentUpdateFlags) {}

void ARA_CALL enableAudioSourceSamplesAccess(ARADocumentControllerRef ref, ARAAudioSourceRef source, ARABool enable) {
    ZEL_FIND_DOC(ref)
    AudioSourceRecord* record = findIn(doc.sources, source);
    if (record == nullptr) return;
    // Enabling sets the flag before opening, so openReader's check passes. Disabling clears the
    // flag first, so reads refuse even before the reader is destroyed.
    if (enable != kARAFalse) {
        {
            std::lock_guard<std::mutex> lock(record->access->mutex);
            record->access->enabled = true;
        }
        openReader(doc, *record);
    } else {
        {
            std::lock_guard<std::mutex> lock(record->access->mutex);
            record->access->enabled = false;
        }
        closeReader(doc, *record, true);
    }
}

void ARA_CALL deactivateAudioSourceForUndoHistory(ARADocumentControllerRef, ARAAudioSourceRef, ARABool) {}

void ARA_CALL destroyAudioSource(ARADocumentControllerRef ref, ARAAudioSourceRef source) {
    ZEL_FIND_DOC(ref)
    AudioSourceRecord* record = findIn(doc.sources, source);
    if (record == nullptr) return;
    // With alive false, any SourceReader still holding this access record refuses all later reads.
    // Modifications then drop their pointer before the record is freed.
    closeReader(doc, *record, false);
    {
        std::lock_guard<std::mutex> lock(doc.listsMutex);
        for (auto& m : doc.modifications)
            if (m->source == record) m->source = nullptr;
    }
    remove(doc, doc.sources, record);
    makeCurrent(&doc);
}

ARAAudioModificationRef ARA_CALL createAudioModification(ARADocumentControllerRef ref, ARAAudioSourceRef source,
                                                         ARAAudioModificationHostRef,
                                                         const ARAAudioModificationProperties* properties) {
    ZEL_FIND_DOC(ref, nullptr)
    auto record = std::make_unique<AudioModificationRecord>();
    // An unknown or stale source reference leaves source null rather than failing the call.
    record->source = findIn(doc.sources, source);
    if (const auto* p = usable(properties, kAudioModificationPropertiesMinSize); p != nullptr && p->name != nullptr)
        record->name = p->name;
    AudioModificationRecord* raw = append(doc, doc.modifications, std::move(record));
    makeCurrent(&doc);
    return reinterpret_cast<ARAAudioModificationRef>(raw);
}

ARAAudioModificationRef ARA_CALL cloneAudioModification(ARADocumentControllerRef ref, ARAAudioModificationRef source,
                                                        ARAAudioModificationHostRef,
                                                        const ARAAudioModificationProperties*) {
    ZEL_FIND_DOC(ref, nullptr)
    AudioModificationRecord* original = findIn(doc.modifications, source);
    if (original == nullptr) return nullptr;
    // The copy takes the original's source pointer and name. The properties the host passes for
    // the clone are ignored.
    auto record = std::make_unique<AudioModificationRecord>(*original);
    AudioModificationRecord* raw = append(doc, doc.modifications, std::move(record));
    makeCurrent(&doc);
    return reinterpret_cast<ARAAudioModificationRef>(raw);
}

void ARA_CALL updateAudioModificationProperties(ARADocumentControllerRef ref, ARAAudioModificationRef modification,
                                                const ARAAudioModificationProperties* properties) {
    ZEL_FIND_DOC(ref)
    AudioModificationRecord* record = findIn(doc.modifications, modification);
    const auto* p = usable(properties, kAudioModificationPropertiesMinSize);
    if (record != nullptr && p != nullptr && p->name != nullptr) {
        std::lock_guard<std::mutex> lock(doc.listsMutex);
        record->name = p->name;
    }
    makeCurrent(&doc);
}

void ARA_CALL deactivateAudioModificationForUndoHistory(ARADocumentControllerRef, ARAAudioModificationRef, ARABool) {}

void ARA_CALL destroyAudioModification(ARADocumentControllerRef ref, ARAAudioModificationRef modification) {
    ZEL_FIND_DOC(ref)
    AudioModificationRecord* record = findIn(doc.modifications, modification);
    if (record == nullptr) return;
    {
        // Only the modification pointer is cleared. Each region's sourceIndex remains, and the
        // snapshot resolves it to a position or to -1.
        std::lock_guard<std::mutex> lock(doc.listsMutex);
        for (auto& r : doc.regions)
            if (r->modification == record) r->modification = nullptr;
    }
    remove(doc, doc.modifications, record);
    makeCurrent(&doc);
}

ARAPlaybackRegionRef ARA_CALL createPlaybackRegion(ARADocumentControllerRef ref, ARAAudioModificationRef modification,
                                                   ARAPlaybackRegionHostRef,
                                                   const ARAPlaybackRegionProperties* properties) {
    ZEL_FIND_DOC(ref, nullptr)
    auto record = std::make_unique<PlaybackRegionRecord>();
    record->modification = findIn(doc.modifications, modification);
    // sourceIndex is copied once, at creation. Later changes to the modification or its source do
    // not update it.
    if (record->modification != nullptr && record->modification->source != nullptr)
        record->sourceIndex = record->modification->source->index;
    if (const auto* p = usable(properties, kPlaybackRegionPropertiesMinSize)) applyRegionProperties(*record, p);
    PlaybackRegionRecord* raw = append(doc, doc.regions, std::move(record));
    makeCurrent(&doc);
    return reinterpret_cast<ARAPlaybackRegionRef>(raw);
}

void ARA_CALL updatePlaybackRegionProperties(ARADocumentControllerRef ref, ARAPlaybackRegionRef region,
                                             const ARAPlaybackRegionProperties* properties) {
    ZEL_FIND_DOC(ref)
    PlaybackRegionRecord* record = findIn(doc.regions, region);
    const auto* p = usable(properties, kPlaybackRegionPropertiesMinSize);
    // An unknown region, or properties too short to use, change nothing.
    if (record == nullptr || p == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(doc.listsMutex);
        applyRegionProperties(*record, p);
    }
    makeCurrent(&doc);
}

void ARA_CALL destroyPlaybackRegion(ARADocumentControllerRef ref, ARAPlaybackRegionRef region) {
    ZEL_FIND_DOC(ref)
    PlaybackRegionRecord* record = findIn(doc.regions, region);
    if (record == nullptr) return;
    // Removing frees the region record, so its reference stops matching.
    remove(doc, doc.regions, record);
    makeCurrent(&doc);
}

// The plug-in offers no content of its own.
ARABool ARA_CALL noSourceContent(ARADocumentControllerRef, ARAAudioSourceRef, ARAContentType) { return kARAFalse; }
void ARA_CALL requestAudioSourceContentAnalysis(ARADocumentControllerRef, ARAAudioSourceRef, ARASize,
                                                const ARAContentType*) {}
// Content grade 0 for every object, in line with the availability queries that always answer
// false.
ARAContentGrade ARA_CALL sourceGrade(ARADocumentControllerRef, ARAAudioSourceRef, ARAContentType) { return 0; }
ARAContentReaderRef ARA_CALL sourceReader(ARADocumentControllerRef, ARAAudioSourceRef, ARAContentType,
                                          const ARAContentTimeRange*) {
    return nullptr;
}
ARABool ARA_CALL noModificationContent(ARADocumentControllerRef, ARAAudioModificationRef, ARAContentType) {
    return kARAFalse;
}
ARAContentGrade ARA_CALL modificationGrade(ARADocumentControllerRef, ARAAudioModificationRef, ARAContentType) {
    return 0;
}
ARAContentReaderRef ARA_CALL modificationReader(ARADocumentControllerRef, ARAAudioModificationRef, ARAContentType,
                                                const ARAContentTimeRange*) {
    return nullptr;
}
ARABool ARA_CALL noRegionContent(ARADocumentControllerRef, ARAPlaybackRegionRef, ARAContentType) { return kARAFalse; }
ARAContentGrade ARA_CALL regionGrade(ARADocumentControllerRef, ARAPlaybackRegionRef, ARAContentType) { return 0; }
ARAContentReaderRef ARA_CALL regionReader(ARADocumentControllerRef, ARAPlaybackRegionRef, ARAContentType,
                                          const ARAContentTimeRange*) {
    return nullptr;
}
// No plug-in content reader is ever created, so these entries never receive a real reader.
ARAInt32 ARA_CALL readerEventCount(ARADocumentControllerRef, ARAContentReaderRef) { return 0; }
const void* ARA_CALL readerEventData(ARADocumentControllerRef, ARAContentReaderRef, ARAInt32) { return nullptr; }
void ARA_CALL destroyContentReader(ARADocumentControllerRef, ARAContentReaderRef) {}

ARARegionSequenceRef ARA_CALL createRegionSequence(ARADocumentControllerRef ref, ARARegionSequenceHostRef,
                                                   const ARARegionSequenceProperties* properties) {
    ZEL_FIND_DOC(ref, nullptr)
    auto record = std::make_unique<RegionSequenceRecord>();
    // Only the name is kept; the host's later updates to sequence properties are ignored.
    if (const auto* p = usable(properties, kRegionSequencePropertiesMinSize); p != nullptr && p->name != nullptr)
        record->name = p->name;
    RegionSequenceRecord* raw = append(doc, doc.sequences, std::move(record));
    makeCurrent(&doc);
    return reinterpret_cast<ARARegionSequenceRef>(raw);
}

void ARA_CALL updateRegionSequenceProperties(ARADocumentControllerRef, ARARegionSequenceRef,
                                             const ARARegionSequenceProperties*) {}

void ARA_CALL destroyRegionSequence(ARADocumentControllerRef ref, ARARegionSequenceRef sequence) {
    ZEL_FIND_DOC(ref)
    RegionSequenceRecord* record = findIn(doc.sequences, sequence);
    if (record == nullptr) return;
    // Sequences are held only in their own list, so removing one leaves the other lists unchanged.
    remove(doc, doc.sequences, record);
}

void ARA_CALL getPlaybackRegionHeadAndTailTime(ARADocumentControllerRef, ARAPlaybackRegionRef, ARATimeDuration* head,
                                               ARATimeDuration* tail) {
    // Reports no extra time before or after any region. A null output pointer is skipped.
    if (head != nullptr) *head = 0.0;
    if (tail != nullptr) *tail = 0.0;
}

ARABool ARA_CALL restoreObjectsFromArchive(ARADocumentControllerRef, ARAArchiveReaderHostRef,
                                           const ARARestoreObjectsFilter*) {
    // Like the document archive entries, these only log and report success.
    logLine("ara: restoreObjects");
    return kARATrue;
}

ARABool ARA_CALL storeObjectsToArchive(ARADocumentControllerRef, ARAArchiveWriterHostRef,
                                       const ARAStoreObjectsFilter*) {
    logLine("ara: storeObjects");
    return kARATrue;
}

// No processing algorithms: the count is 0, and the query for any source returns -1.
ARAInt32 ARA_CALL getProcessingAlgorithmsCount(ARADocumentControllerRef) { return 0; }
const ARAProcessingAlgorithmProperties* ARA_CALL getProcessingAlgorithmProperties(ARADocumentControllerRef, ARAInt32) {
    return nullptr;
}
ARAInt32 ARA_CALL getProcessingAlgorithmForAudioSource(ARADocumentControllerRef, ARAAudioSourceRef) { return -1; }
void ARA_CALL requestProcessingAlgorithmForAudioSource(ARADocumentControllerRef, ARAAudioSourceRef, ARAInt32) {}
// Nothing the plug-in does needs a licence.
ARABool ARA_CALL isLicensedForCapabilities(ARADocumentControllerRef, ARABool, ARASize, const ARAContentType*,
                                           ARAPlaybackTransformationFlags) {
    return kARATrue;
}
ARABool ARA_CALL storeAudioSourceToAudioFileChunk(ARADocumentControllerRef, ARAArchiveWriterHostRef,
                                                  ARAAudioSourceRef, ARAPersistentID*, ARABool*) {
    // Declines to store sources into audio file chunks.
    return kARAFalse;
}
ARABool ARA_CALL isAudioModificationPreservingAudioSourceSignal(ARADocumentControllerRef, ARAAudioModificationRef) {
    // Every modification answers true; the modification records carry no processing.
    return kARATrue;
}

#undef ZEL_FIND_DOC

ARADocumentControllerInterface makeInterface() {
    ARADocumentControllerInterface t{};
    // structSize stops at the last member set here, which tells the host how much of the table it
    // may use.
    t.structSize = ZEL_ARA_SIZE_UP_TO(ARADocumentControllerInterface, isAudioModificationPreservingAudioSourceSignal);
    t.destroyDocumentController = guarded<destroyDocumentController>;
    t.getFactory = guarded<getFactory>;
    t.beginEditing = guarded<beginEditing>;
    t.endEditing = guarded<endEditing>;
    t.notifyModelUpdates = guarded<notifyModelUpdates>;
    t.beginRestoringDocumentFromArchive = guarded<beginRestoringDocumentFromArchive>;
    t.endRestoringDocumentFromArchive = guarded<endRestoringDocumentFromArchive>;
    t.storeDocumentToArchive = guarded<storeDocumentToArchive>;
    t.updateDocumentProperties = guarded<updateDocumentProperties>;
    t.createMusicalContext = guarded<createMusicalContext>;
    t.updateMusicalContextProperties = guarded<updateMusicalContextProperties>;
    t.updateMusicalContextContent = guarded<updateMusicalContextContent>;
    t.destroyMusicalContext = guarded<destroyMusicalContext>;
    t.createAudioSource = guarded<createAudioSource>;
    t.updateAudioSourceProperties = guarded<updateAudioSourceProperties>;
    t.updateAudioSourceContent = guarded<updateAudioSourceContent>;
    t.enableAudioSourceSamplesAccess = guarded<enableAudioSourceSamplesAccess>;
    t.deactivateAudioSourceForUndoHistory = guarded<deactivateAudioSourceForUndoHistory>;
    t.destroyAudioSource = guarded<destroyAudioSource>;
    t.createAudioModification = guarded<createAudioModification>;
    t.cloneAudioModification = guarded<cloneAudioModification>;
    t.updateAudioModificationProperties = guarded<updateAudioModificationProperties>;
    t.deactivateAudioModificationForUndoHistory = guarded<deactivateAudioModificationForUndoHistory>;
    t.destroyAudioModification = guarded<destroyAudioModification>;
    t.createPlaybackRegion = guarded<createPlaybackRegion>;
    t.updatePlaybackRegionProperties = guarded<updatePlaybackRegionProperties>;
    t.destroyPlaybackRegion = guarded<destroyPlaybackRegion>;
    t.isAudioSourceContentAvailable = guarded<noSourceContent>;
    t.isAudioSourceContentAnalysisIncomplete = guarded<noSourceContent>;
    t.requestAudioSourceContentAnalysis = guarded<requestAudioSourceContentAnalysis>;
    t.getAudioSourceContentGrade = guarded<sourceGrade>;
    t.createAudioSourceContentReader = guarded<sourceReader>;
    t.isAudioModificationContentAvailable = guarded<noModificationContent>;
    t.getAudioModificationContentGrade = guarded<modificationGrade>;
    t.createAudioModificationContentReader = guarded<modificationReader>;
    t.isPlaybackRegionContentAvailable = guarded<noRegionContent>;
    t.getPlaybackRegionContentGrade = guarded<regionGrade>;
    t.createPlaybackRegionContentReader = guarded<regionReader>;
    t.getContentReaderEventCount = guarded<readerEventCount>;
    t.getContentReaderDataForEvent = guarded<readerEventData>;
    t.destroyContentReader = guarded<destroyContentReader>;
    t.createRegionSequence = guarded<createRegionSequence>;
    t.updateRegionSequenceProperties = guarded<updateRegionSequenceProperties>;
    t.destroyRegionSequence = guarded<destroyRegionSequence>;
    t.getPlaybackRegionHeadAndTailTime = guarded<getPlaybackRegionHeadAndTailTime>;
    t.restoreObjectsFromArchive = guarded<restoreObjectsFromArchive>;
    t.storeObjectsToArchive = guarded<storeObjectsToArchive>;
    t.getProcessingAlgorithmsCount = guarded<getProcessingAlgorithmsCount>;
    t.getProcessingAlgorithmProperties = guarded<getProcessingAlgorithmProperties>;
    t.getProcessingAlgorithmForAudioSource = guarded<getProcessingAlgorithmForAudioSource>;
    t.requestProcessingAlgorithmForAudioSource = guarded<requestProcessingAlgorithmForAudioSource>;
    t.isLicensedForCapabilities = guarded<isLicensedForCapabilities>;
    t.storeAudioSourceToAudioFileChunk = guarded<storeAudioSourceToAudioFileChunk>;
    t.isAudioModificationPreservingAudioSourceSignal = guarded<isAudioModificationPreservingAudioSourceSignal>;
    return t;
}

}  // namespace

std::uint64_t SourceAccess::newAccessSerial() {
    // A process-wide counter that starts at 1, so serial 0 is never handed out.
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

AraDocumentController::AraDocumentController() {
    instance.structSize = sizeof(ARADocumentControllerInstance);
    // The reference given to the host is this object's ref(), which findDocument compares against.
    // All documents share one interface table.
    instance.documentControllerRef = ref();
    instance.documentControllerInterface = &documentControllerInterface();
}

const ARADocumentControllerInterface& documentControllerInterface() {
    // Built once, on first use; C++ guarantees that a function-local static is initialized only
    // once even when several threads call this at the same time.
    static const ARADocumentControllerInterface table = makeInterface();
    return table;
}

const ARADocumentControllerInstance* ARA_CALL createDocumentController(const ARADocumentControllerHostInstance* host,
                                                                      const ARADocumentProperties* properties) {
    if (host == nullptr || host->structSize < kDocumentControllerHostInstanceMinSize) {
        logLine("ara: createDocumentController refused: no usable host instance");
        return nullptr;
    }
    auto doc = std::make_shared<AraDocumentController>();
    if (const auto* p = usable(properties, kDocumentPropertiesMinSize); p != nullptr && p->name != nullptr)
        doc->name = p->name;
    const ARAAudioAccessControllerInterface* audio = host->audioAccessControllerInterface;
    // Audio access is kept only when every function the readers call is present. Otherwise
    // audioAccess stays null, and no source ever gets a reader.
    if (audio != nullptr && audio->structSize >= kAudioAccessControllerInterfaceMinSize &&
        audio->createAudioReaderForSource != nullptr && audio->readAudioSamples != nullptr &&
        audio->destroyAudioReader != nullptr) {
        doc->audioAccess = audio;
    }
    // The host reference is stored even when its interface is rejected; every use also checks the
    // interface pointer.
    doc->audioAccessRef = host->audioAccessControllerHostRef;
    const ARAContentAccessControllerInterface* content = host->contentAccessControllerInterface;
    if (content != nullptr && content->structSize >= kContentAccessControllerInterfaceMinSize) doc->contentAccess = content;
    doc->contentAccessRef = host->contentAccessControllerHostRef;
    // Registration makes this document current. The returned instance lives inside the document,
    // which the registry keeps alive until destroyDocumentController.
    registerDocument(doc);
    logLinef("ara: create document \"%s\" audioAccess=%s contentAccess=%s", doc->name.c_str(),
             doc->audioAccess != nullptr ? "yes" : "no", doc->contentAccess != nullptr ? "yes" : "no");
    return &doc->instance;
}

bool readSourceSamples(const AraDocumentController& document, SourceAccess& access, std::int64_t first,
                       std::int64_t frames, float* const* channels, std::int32_t channelCount) {
    // Rejects negative starts and more than kMaxFramesPerRead (1048576) frames before taking the
    // lock.
    if (first < 0 || frames <= 0 || frames > kMaxFramesPerRead || channels == nullptr) return false;
    // Held across the host read, so closeReader cannot destroy the reader in the middle of a read.
    std::lock_guard<std::mutex> lock(access.mutex);
    if (!access.alive || !access.enabled || access.reader == nullptr || document.audioAccess == nullptr) return false;
    // The host writes readerChannels buffers, so any other count is refused. This equality also
    // keeps the count within the fixed array below.
    if (channelCount != access.readerChannels) return false;
    void* buffers[kMaxReaderChannels];
    for (std::int32_t c = 0; c < channelCount; ++c) {
        if (channels[c] == nullptr) return false;
        buffers[c] = channels[c];
    }
    return document.audioAccess->readAudioSamples(document.audioAccessRef, access.reader, first, frames, buffers) !=
           kARAFalse;
}

}  // namespace araplugin
