/*
 * Describes and measures the host-bound arrangement document for get_arrangement and
 * analyze_arrangement. Both tools take the current ArrangementSource (one installed by
 * setArrangementSource, else the bound ARA document). When no document with sources is bound, both
 * answer with a capture-mode note, and each writes one JSON text. analyzeArrangementTool passes
 * every source through analyzeSource, which streams its audio in chunks through K-weighting to
 * derive gated integrated loudness, a per-second loudness curve, peak, RMS and correlation. It
 * then adds the tempo map and the bar at zero seconds from barAt.
 */
#include "assistant/arrangement_tools.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "analysis/k_weighting.h"

namespace zel {
namespace {

// Frames per read call; each channel buffer has this size.
constexpr std::int64_t kChunkFrames = 4096;
// Caps on the listed regions and tempos, which keep the JSON compact.
constexpr std::size_t kMaxRegions = 64;
constexpr std::size_t kMaxTempos = 32;

// Guards g_source, which setArrangementSource can replace while a tool runs; currentSource hands
// out a shared copy, so a source in use outlives its replacement.
std::mutex g_sourceLock;
std::shared_ptr<ArrangementSource> g_source;

std::shared_ptr<ArrangementSource> currentSource() {
    std::lock_guard<std::mutex> lock(g_sourceLock);
    return g_source ? g_source : boundDocumentSource();
}

double blockLoudness(double power) {
    return power > 0 && std::isfinite(power) ? 10.0 * std::log10(power + 1e-20) - 0.691 : -120.691;
}

std::string captureMode() {
    JsonValue out = JsonValue::object();
    setMember(out, "mode", "capture");
    setMember(out, "note",
              "no ARA document is bound; analysis falls back to the rolling capture buffer, which only holds the "
              "most recent audio");
    return writeJson(out);
}

// The bound document with at least one source, or false.
bool boundDocument(const std::shared_ptr<ArrangementSource>& source, AraDocumentSnapshot& snapshot) {
    // Needs a source, a successful snapshot, the bound flag, a positive count and a non-empty
    // list; if any one is missing, the tools fall back to capture mode.
    return source && source->snapshotDocument(snapshot) && snapshot.bound && snapshot.sourceCount > 0 &&
           !snapshot.sources.empty();
}

}  // namespace

void setArrangementSource(std::shared_ptr<ArrangementSource> source) {
    std::lock_guard<std::mutex> lock(g_sourceLock);
    g_source = std::move(source);
}

bool analyzeSource(ArrangementSource& source, std::int32_t index, SourceAnalysis& a) {
    AraSourceInfo info;
    std::string note;
    if (!source.describeSource(index, info, note)) {
        a.note = note;
        return false;
    }
    a.sourceIndex = index;
    a.name = info.name;
    // A non-positive rate from the host falls back to 48 kHz, so the divisions and window sizes
    // below stay finite.
    a.sampleRate = info.sampleRate > 0 ? info.sampleRate : 48000.0;
    a.sampleCount = info.sampleCount;
    a.seconds = static_cast<double>(info.sampleCount) / a.sampleRate;
    std::unique_ptr<ArrangementReader> reader = source.openReader(index, note);
    if (!reader) {
        a.note = note.empty() ? "host refused an audio reader for this source" : note;
        return false;
    }

    const double rate = a.sampleRate;
    const KWeighting k = kWeightingFor(rate);
    // At 48 kHz: a 400 ms window of 19200 frames, a 100 ms hop of 4800 frames (75% overlap), and
    // one-second blocks of 48000 frames. Each is at least 1, so very low rates still emit values.
    const std::int64_t n400 = std::max<std::int64_t>(1, static_cast<std::int64_t>(0.4 * rate));
    const std::int64_t hop = std::max<std::int64_t>(1, static_cast<std::int64_t>(0.1 * rate));
    const std::int64_t n1 = std::max<std::int64_t>(1, static_cast<std::int64_t>(rate));
    // One buffer per channel the source really has; the first two are measured.
    const std::int32_t channels = std::max<std::int32_t>(1, info.channelCount);
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels), std::vector<float>(kChunkFrames));
    std::vector<float*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    std::vector<double> ring(static_cast<std::size_t>(n400), 0.0);
    std::vector<double> blockPowers, blockLoudnesses;
    // Biquad state per channel: [0] for the shelf stage, [1] for the high-pass stage, two delay
    // values each. It carries across chunks, so filtering is continuous at chunk edges.
    double sL[2][2] = {{0, 0}, {0, 0}}, sR[2][2] = {{0, 0}, {0, 0}};
    double secondSum = 0, running = 0, sumLR = 0, sumL2 = 0, sumR2 = 0, total = 0, peak = 0;
    std::int64_t secondCount = 0, j = 0, nextEmit = n400, framesRead = 0;
    bool failed = false;

    for (std::int64_t w = 0; w < info.sampleCount; w += kChunkFrames) {
        const std::int64_t frames = std::min(kChunkFrames, info.sampleCount - w);
        if (!reader->read(w, frames, pointers.data())) {
            failed = true;
            break;
        }
        const float* left = pointers[0];
        // A single-channel source is measured as both left and right, so its correlation comes out
        // as 1 for any nonzero signal.
        const float* right = channels > 1 ? pointers[1] : pointers[0];
        for (std::int64_t f = 0; f < frames; ++f) {
            const double L = left[f], R = right[f];
            const double yL = runBiquad(k.highPass, runBiquad(k.shelf, L, sL[0][0], sL[0][1]), sL[1][0], sL[1][1]);
            const double yR = runBiquad(k.highPass, runBiquad(k.shelf, R, sR[0][0], sR[0][1]), sR[1][0], sR[1][1]);
            // The K-weighted squares of both channels are summed with equal weight.
            const double z = yL * yL + yR * yR;
            secondSum += z;
            if (++secondCount >= n1) {
                a.lufsPerSecond.push_back(static_cast<float>(blockLoudness(secondSum / secondCount)));
                secondSum = 0;
                secondCount = 0;
            }
            // The ring holds the last n400 squared values, and running is their sum: the new value
            // is added and the one it overwrites is subtracted. The first block is emitted at j ==
            // n400, when the ring is first full, and then every hop frames.
            double& slot = ring[static_cast<std::size_t>(j % n400)];
            running += z - slot;
            slot = z;
            ++j;
            if (j == nextEmit) {
                const double p = running / static_cast<double>(n400);
                blockPowers.push_back(p);
                blockLoudnesses.push_back(blockLoudness(p));
                nextEmit += hop;
            }
            sumLR += L * R;
            sumL2 += L * L;
            sumR2 += R * R;
            total += L * L + R * R;
            peak = std::max({peak, std::fabs(L), std::fabs(R)});
        }
        framesRead += frames;
    }
    // The reader is released before anything is reported, on failure too.
    reader.reset();
    // The last partial second still gets a point, averaged over its own frame count.
    if (secondCount > 0) a.lufsPerSecond.push_back(static_cast<float>(blockLoudness(secondSum / secondCount)));
    if (failed) {
        a.note = "readAudioSamples failed";
        return false;
    }

    double sum = 0;
    std::uint64_t count = 0;
    // Absolute gate: only blocks above −70 LUFS take part in the mean.
    for (std::size_t b = 0; b < blockPowers.size(); ++b)
        if (blockLoudnesses[b] > -70.0) {
            sum += blockPowers[b];
            ++count;
        }
    a.gatedBlockCount = count;
    if (count > 0) {
        // The relative gate sits 10 LU below the mean of the absolute-gated blocks: a mean power
        // of 0.01 gives −20.691 − 10 = −30.691, and only blocks louder than that are averaged.
        const double relative = 10.0 * std::log10(sum / count) - 0.691 - 10.0;
        double gatedSum = 0;
        std::uint64_t gated = 0;
        for (std::size_t b = 0; b < blockPowers.size(); ++b)
            if (blockLoudnesses[b] > relative) {
                gatedSum += blockPowers[b];
                ++gated;
            }
        a.integratedLufs = gated > 0 ? 10.0 * std::log10(gatedSum / gated) - 0.691 : -120.0;
    }
    a.maxBlockLufs = -120.0;
    for (double l : blockLoudnesses) a.maxBlockLufs = std::max(a.maxBlockLufs, l);
    a.peakDbfs = peak > 0 ? std::max(-120.0, 20.0 * std::log10(peak)) : -120.0;
    // Mean square over both channels, so the sum is divided by 2 × frames; framesRead is taken as
    // at least 1, so an empty source divides by 2, not 0.
    const double ms = total / (2.0 * static_cast<double>(std::max<std::int64_t>(1, framesRead)));
    a.rmsDb = ms > 0 ? std::max(-120.0, 10.0 * std::log10(ms + 1e-20)) : -120.0;
    // Correlation without mean removal, sum(LR)/sqrt(sum(L²)·sum(R²)); it is 0 when either channel
    // is silent.
    const double root = std::sqrt(sumL2 * sumR2);
    a.correlation = root > 0 ? sumLR / root : 0.0;
    a.valid = true;
    a.note.clear();
    return true;
}

// Maps seconds to quarter notes through the tempo map, then counts bars from the chosen
// signature's start. With no signatures the result is 0. With no tempos it assumes 2 quarters per
// second. With one entry it extrapolates from that entry at 2 quarters per second. With several,
// the segment holding x gives the slope; at or past the last entry, it extrapolates from the
// second-to-last entry at 2 quarters per second.
std::int32_t barAt(const MusicalContext& c, double x) {
    if (c.signatures.empty()) return 0;
    const auto& t = c.tempos;
    double q = 2.0 * x;
    if (t.size() == 1) {
        q = t[0].quarter + 2.0 * (x - t[0].seconds);
    } else if (t.size() >= 2) {
        const std::size_t n = t.size();
        q = t[n - 2].quarter + 2.0 * (x - t[n - 2].seconds);
        for (std::size_t k = 0; k + 1 < n; ++k) {
            if (x < t[k + 1].seconds) {
                const double dq = t[k + 1].quarter - t[k].quarter, dt = t[k + 1].seconds - t[k].seconds;
                // A segment whose quarters or seconds do not increase falls back to 2 quarters per
                // second.
                const double s = dq > 0 && dt > 0 ? dq / dt : 2.0;
                q = t[k].quarter + (x - t[k].seconds) * s;
                break;
            }
        }
    }
    // The last listed signature starting at or before q wins; when none starts that early, the
    // first one is used.
    const MusicalContext::BarSignature* sig = &c.signatures.front();
    for (const auto& s : c.signatures)
        if (s.quarter <= q) sig = &s;
    const double numerator = sig->numerator > 0 ? sig->numerator : 4.0;
    const double perQuarter = sig->denominator > 0 ? 4.0 / static_cast<double>(sig->denominator) : 1.0;
    // Bars count from 1: in 4/4 from quarter 0, q = 10 gives 10 / (4 × 1) = 2.5, truncated to 2,
    // plus 1 = bar 3. In 6/8 a bar is 6 × 0.5 = 3 quarters.
    return static_cast<std::int32_t>((q - sig->quarter) / (numerator * perQuarter)) + 1;
}

std::string getArrangementTool() {
    AraDocumentSnapshot d;
    if (!boundDocument(currentSource(), d)) return captureMode();
    JsonValue out = JsonValue::object(), sources = JsonValue::array(), regions = JsonValue::array();
    setMember(out, "mode", "ara");
    setMember(out, "documentName", d.documentName);
    setMember(out, "sampleRate", d.sampleRate);
    setMember(out, "seconds", d.seconds);
    setMember(out, "sourceCount", d.sourceCount);
    setMember(out, "regionCount", d.regionCount);
    for (std::size_t i = 0; i < d.sources.size(); ++i) {
        const AraSourceInfo& s = d.sources[i];
        JsonValue o = JsonValue::object();
        // The index is the source's position in the snapshot list, the numbering that regions and
        // analyze_arrangement use.
        setMember(o, "index", static_cast<int>(i));
        setMember(o, "name", s.name);
        setMember(o, "channels", s.channelCount);
        setMember(o, "sampleRate", s.sampleRate);
        setMember(o, "seconds", s.sampleRate > 0 ? static_cast<double>(s.sampleCount) / s.sampleRate : 0.0);
        pushItem(sources, o);
    }
    // regionCount above still reports the full count when the list is cut at kMaxRegions.
    for (std::size_t i = 0; i < d.regions.size() && i < kMaxRegions; ++i) {
        const AraRegionInfo& r = d.regions[i];
        JsonValue o = JsonValue::object();
        setMember(o, "name", r.name);
        setMember(o, "source", r.sourceIndex);
        setMember(o, "startSeconds", r.startSeconds);
        setMember(o, "durationSeconds", r.durationSeconds);
        if (r.loading) setMember(o, "playback", "not loaded yet");
        pushItem(regions, o);
    }
    setMember(out, "sources", sources);
    setMember(out, "regions", regions);
    return writeJson(out);
}

std::string analyzeArrangementTool(const JsonValue& args) {
    const std::shared_ptr<ArrangementSource> source = currentSource();
    AraDocumentSnapshot d;
    if (!boundDocument(source, d)) return captureMode();
    const JsonValue* m = args.isObject() ? args.find("maxCurvePoints") : nullptr;
    // A missing or non-numeric maxCurvePoints gives 60; the value is truncated and then clamped to
    // 8..600.
    double requested = m && m->isNumber() && std::isfinite(m->number) ? std::trunc(m->number) : 60.0;
    const std::int64_t budget = static_cast<std::int64_t>(std::clamp(requested, 8.0, 600.0));

    JsonValue out = JsonValue::object(), sources = JsonValue::array();
    // Loops over sourceCount, which can differ from sources.size(); the fallback name is empty for
    // indexes past the list.
    for (std::int32_t i = 0; i < d.sourceCount; ++i) {
        SourceAnalysis a;
        const bool ok = analyzeSource(*source, i, a);
        JsonValue o = JsonValue::object();
        setMember(o, "index", i);
        const std::string fallback = static_cast<std::size_t>(i) < d.sources.size() ? d.sources[i].name : "";
        setMember(o, "name", a.name.empty() ? fallback : a.name);
        setMember(o, "seconds", a.seconds);
        setMember(o, "captured", ok);
        if (ok) {
            setMember(o, "integratedLufs", a.integratedLufs);
            setMember(o, "shortTermMaxLufs", a.maxBlockLufs);
            setMember(o, "peakDbfs", a.peakDbfs);
            setMember(o, "rmsDb", a.rmsDb);
            setMember(o, "correlation", a.correlation);
            if (!a.lufsPerSecond.empty()) {
                const std::int64_t length = static_cast<std::int64_t>(a.lufsPerSecond.size());
                // Keeps every step-th point: a 600-point curve with a budget of 60 gives step 10,
                // and a curve shorter than the budget keeps every point.
                const std::int64_t step = std::max<std::int64_t>(1, length / budget);
                JsonValue curve = JsonValue::array();
                for (std::int64_t k = 0; k < length; k += step)
                    pushItem(curve, static_cast<double>(a.lufsPerSecond[static_cast<std::size_t>(k)]));
                // Curve points are one second apart, so the step in points is also the step in
                // seconds.
                setMember(o, "curveStepSeconds", static_cast<double>(step));
                setMember(o, "lufsPerSecond", curve);
            }
        } else {
            setMember(o, "note", a.note);
        }
        pushItem(sources, o);
    }
    setMember(out, "mode", "ara");
    setMember(out, "documentName", d.documentName);
    setMember(out, "sampleRate", d.sampleRate);
    setMember(out, "seconds", d.seconds);
    setMember(out, "sources", sources);
    MusicalContext context;
    if (source->readMusicalContext(context)) {
        JsonValue musical = JsonValue::object(), tempos = JsonValue::array();
        setMember(musical, "context", context.name);
        for (std::size_t k = 0; k < context.tempos.size() && k < kMaxTempos; ++k) {
            JsonValue t = JsonValue::object();
            setMember(t, "seconds", context.tempos[k].seconds);
            setMember(t, "quarter", context.tempos[k].quarter);
            pushItem(tempos, t);
        }
        setMember(musical, "tempos", tempos);
        setMember(out, "musical", musical);
        // Uses barAt, which gives 0 when the context has no signatures.
        setMember(out, "barAtZeroSeconds", barAt(context, 0.0));
    } else {
        // A null musical value shows that no musical context could be read.
        setMember(out, "musical", JsonValue());
    }
    return writeJson(out);
}

}  // namespace zel
