// The whole-song tools: get_arrangement and analyze_arrangement describe and
// measure the arrangement document the host bound to the plug-in, read through
// an ArrangementSource. Without one (or without a bound document) both
// describe the rolling capture instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "araplugin/source_analysis.h"
#include "base/json.h"

namespace zel {

struct AraSourceInfo {
    std::string name;
    std::int64_t sampleCount = 0;
    double sampleRate = 0.0;
    std::int32_t channelCount = 0;
    std::int32_t storedIndex = -1;  // the host document's own number for the source, when it has one
};

// A region names its source by the source's position in the snapshot's
// `sources` (the one numbering every arrangement tool uses), -1 for none.
struct AraRegionInfo {
    std::string name;
    std::int32_t sourceIndex = -1;
    double startSeconds = 0.0;
    double durationSeconds = 0.0;
    double modificationStartSeconds = 0.0;
    double modificationDurationSeconds = 0.0;
    bool loading = false;  // played, but its audio around the playhead is not read yet
};

struct AraDocumentSnapshot {
    bool bound = false;
    std::string documentName;
    std::int32_t sourceCount = 0;
    std::int32_t regionCount = 0;
    double sampleRate = 0.0;
    std::int64_t totalSamples = 0;
    double seconds = 0.0;
    std::vector<AraSourceInfo> sources;
    std::vector<AraRegionInfo> regions;
};

struct MusicalContext {
    std::string name;
    struct Tempo {
        double seconds = 0.0;
        double quarter = 0.0;
    };
    struct BarSignature {
        std::int32_t numerator = 4;
        std::int32_t denominator = 4;
        double quarter = 0.0;
    };
    std::vector<Tempo> tempos;
    std::vector<BarSignature> signatures;
};

// Reads 32-bit float frames of one source: one buffer per channel of the
// source's real channel count.
class ArrangementReader {
public:
    virtual ~ArrangementReader() = default;
    virtual bool read(std::int64_t start, std::int64_t frames, float* const* channels) = 0;
};

class ArrangementSource {
public:
    virtual ~ArrangementSource() = default;
    virtual bool snapshotDocument(AraDocumentSnapshot& out) = 0;
    virtual bool readMusicalContext(MusicalContext& out) = 0;
    // The source's facts (false with `note` when it cannot be reached) and a
    // reader (null with `note` when the host refuses one).
    virtual bool describeSource(std::int32_t index, AraSourceInfo& info, std::string& note) = 0;
    virtual std::unique_ptr<ArrangementReader> openReader(std::int32_t index, std::string& note) = 0;
};

// Replaces the document the tools read (tests); null goes back to the one the
// host bound through ARA (boundDocumentSource).
void setArrangementSource(std::shared_ptr<ArrangementSource> source);
std::shared_ptr<ArrangementSource> boundDocumentSource();

// The same record the ARA side fills for a source of the bound document.
using SourceAnalysis = araplugin::SourceAnalysis;

bool analyzeSource(ArrangementSource& source, std::int32_t index, SourceAnalysis& analysis);
// Bar number at `seconds` from the tempo map and bar signatures.
std::int32_t barAt(const MusicalContext& context, double seconds);

std::string getArrangementTool();
std::string analyzeArrangementTool(const JsonValue& args);

}  // namespace zel
