// What the assistant's arrangement tools read of the host's ARA document: a
// snapshot of the current document, the tempo map and bar signatures of its
// first musical context that has them, and the samples of one audio source
// read through the host's audio reader. Called on the assistant's worker
// thread (or any thread but the audio thread); nothing here calls the host
// except the sample reads, which ARA allows on any non-realtime thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "araplugin/document_controller.h"

namespace araplugin {

struct SnapshotSource {
    std::string name;
    std::int64_t sampleCount = 0;
    double sampleRate = 0.0;
    std::int32_t channelCount = 0;
    std::int32_t index = 0;  // the source's stored index, which regions refer to
};

struct SnapshotRegion {
    std::string name;
    std::int32_t sourceIndex = -1;  // the stored index of the region's source
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
    // Where that source stands in `sources` of the same snapshot, the
    // numbering the arrangement tools use; -1 when it is gone or never was.
    std::int32_t sourcePosition = -1;
    // A playback renderer plays it but has not read its audio around the
    // playhead yet.
    bool loading = false;
};

struct AraDocumentSnapshot {
    bool bound = false;
    std::string documentName;
    std::int32_t sourceCount = 0;
    std::int32_t regionCount = 0;
    double sampleRate = 0.0;  // of the last source with a positive rate; 0 when none has one
    std::int64_t totalSamples = 0;
    double seconds = 0.0;
    std::vector<SnapshotSource> sources;  // in document order
    std::vector<SnapshotRegion> regions;  // in creation order
};

struct MusicalContext {
    std::string name;
    std::vector<TempoEntry> tempos;
    std::vector<BarSignature> signatures;
};

// The current document; false (and `bound` false) when there is none.
bool snapshotDocument(AraDocumentSnapshot& out);
// The first musical context of the current document with at least one tempo
// entry or bar signature; false when there is none.
bool readMusicalContext(MusicalContext& out);

// Texts a failed open or read reports.
constexpr const char* kNoDocumentNote = "no ARA document bound";
constexpr const char* kSourceRangeNote = "source index out of range";
constexpr const char* kNoAudioAccessNote = "host exposes no audio access controller";
constexpr const char* kReaderRefusedNote = "host refused an audio reader for this source";
constexpr const char* kReadFailedNote = "readAudioSamples failed";
constexpr const char* kTooLongNote = "source is too long to read";
constexpr const char* kRateNote = "source sample rate is out of range";

// Sources longer than this many frames (a day at 48 kHz) are not read.
constexpr std::int64_t kMaxSourceFrames = std::int64_t(48000) * 86400;

// Reads one audio source of the current document, addressed by its position
// in the source list. The source's reader belongs to the document controller
// (ARA lets only the model thread make one); this only reads through it, and
// stops when the host disables sample access or destroys the source.
class SourceReader {
public:
    struct Opened {
        std::string name;
        std::int64_t sampleCount = 0;
        double sampleRate = 0.0;
        std::int32_t channelCount = 0;
    };

    // False with one of the notes above. On the reader-refused note `info()`
    // is already filled.
    bool open(int position, std::string& note);
    const Opened& info() const { return info_; }
    // Reads `frames` frames (1..65536) from `first` into a left and a right
    // buffer: a mono source fills both, a source with more channels is read
    // whole into its own buffers and its first two channels are kept.
    bool read(std::int64_t first, std::int64_t frames, float* left, float* right);

private:
    std::shared_ptr<AraDocumentController> document_;
    std::shared_ptr<SourceAccess> access_;
    Opened info_;
    std::vector<float> extra_;  // channels beyond the second
    std::vector<float*> channels_;
};

}  // namespace araplugin
