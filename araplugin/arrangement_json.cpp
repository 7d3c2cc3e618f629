/*
 * Builds one JSON object that describes the current document for diagnostics. With no current
 * document it reports only mode capture and the count of live documents. Otherwise it writes the
 * snapshot totals, and one entry per source with either its loudness measures from analyzeSource
 * or the failure note. It then adds the regions, the musical context or null, and the reader
 * counters. Sources are numbered by their position in the snapshot, which matches each region's
 * source field; storedIndex carries the document's own index.
 */
#include "araplugin/arrangement_json.h"

#include "araplugin/ara_registry.h"
#include "araplugin/arrangement_access.h"
#include "araplugin/source_analysis.h"
#include "base/json.h"

namespace araplugin {

std::string describeArrangement() {
    using zel::JsonValue;
    using zel::pushItem;
    using zel::setMember;
    AraDocumentSnapshot snap;
    JsonValue out = JsonValue::object();
    // A false snapshot means no document is current, although other documents may still be live
    // and are counted here.
    if (!snapshotDocument(snap)) {
        setMember(out, "mode", "capture");
        setMember(out, "documents", static_cast<int>(liveDocuments().size()));
        return zel::writeJson(out);
    }
    setMember(out, "mode", "ara");
    setMember(out, "documentName", snap.documentName);
    setMember(out, "sampleRate", snap.sampleRate);
    setMember(out, "seconds", snap.seconds);
    setMember(out, "sourceCount", snap.sourceCount);
    setMember(out, "regionCount", snap.regionCount);
    JsonValue sources = JsonValue::array();
    for (int i = 0; i < snap.sourceCount; ++i) {
        const SnapshotSource& s = snap.sources[static_cast<std::size_t>(i)];
        SourceAnalysis a;
        std::string note;
        // Addressed by the snapshot position i. A failure only marks this source as not captured
        // and records its note; the rest of the output is still written.
        const bool ok = analyzeSource(i, a, note);
        JsonValue o = JsonValue::object();
        setMember(o, "index", i);
        setMember(o, "storedIndex", s.index);
        setMember(o, "name", s.name);
        setMember(o, "channels", s.channelCount);
        setMember(o, "sampleRate", s.sampleRate);
        // Zero for a source with no usable rate; for example, 44100 samples at 44100 Hz give 1.0.
        setMember(o, "seconds", s.sampleRate > 0.0 ? static_cast<double>(s.sampleCount) / s.sampleRate : 0.0);
        setMember(o, "captured", ok);
        if (ok) {
            setMember(o, "integratedLufs", a.integratedLufs);
            setMember(o, "shortTermMaxLufs", a.maxBlockLufs);
            setMember(o, "peakDbfs", a.peakDbfs);
            setMember(o, "rmsDb", a.rmsDb);
            setMember(o, "correlation", a.correlation);
            setMember(o, "curvePoints", static_cast<int>(a.lufsPerSecond.size()));
        } else {
            setMember(o, "note", note);
        }
        pushItem(sources, o);
    }
    setMember(out, "sources", sources);
    JsonValue regions = JsonValue::array();
    for (const SnapshotRegion& r : snap.regions) {
        JsonValue o = JsonValue::object();
        setMember(o, "name", r.name);
        setMember(o, "source", r.sourcePosition);
        setMember(o, "startSeconds", r.startInPlaybackTime);
        setMember(o, "durationSeconds", r.durationInPlaybackTime);
        // Written only for regions that are still loading, so its absence does not distinguish
        // loaded regions from ones no renderer plays.
        if (r.loading) setMember(o, "playback", "not loaded yet");
        pushItem(regions, o);
    }
    setMember(out, "regions", regions);
    MusicalContext context;
    if (readMusicalContext(context)) {
        JsonValue musical = JsonValue::object();
        setMember(musical, "context", context.name);
        JsonValue tempos = JsonValue::array();
        for (const TempoEntry& t : context.tempos) {
            JsonValue e = JsonValue::object();
            setMember(e, "seconds", t.seconds);
            setMember(e, "quarter", t.quarter);
            pushItem(tempos, e);
        }
        setMember(musical, "tempos", tempos);
        JsonValue signatures = JsonValue::array();
        for (const BarSignature& b : context.signatures) {
            JsonValue e = JsonValue::object();
            setMember(e, "numerator", b.numerator);
            setMember(e, "denominator", b.denominator);
            setMember(e, "position", b.position);
            pushItem(signatures, e);
        }
        setMember(musical, "signatures", signatures);
        setMember(out, "musical", musical);
    } else {
        // An explicit null keeps the musical key present when no context has content.
        setMember(out, "musical", JsonValue());
    }
    // Fetched again, so it can be a different document from the snapshot's if current changed in
    // between. The counters are atomics, read without a lock.
    if (DocumentPtr doc = currentDocument()) {
        JsonValue readers = JsonValue::object();
        setMember(readers, "created", doc->readersCreated.load());
        setMember(readers, "destroyed", doc->readersDestroyed.load());
        setMember(out, "readers", readers);
    }
    setMember(out, "documents", static_cast<int>(liveDocuments().size()));
    return zel::writeJson(out);
}

}  // namespace araplugin
