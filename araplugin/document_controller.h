// The mirror of one host document: the records the host creates through the
// document controller table, and what the plug-in keeps of the host's audio
// access and content access controllers.
//
// Threads: every table entry comes on the host's model thread, the only
// writer of the lists. Other threads (the assistant's worker, a processor
// preparing playback) copy under `listsMutex` and read samples through the
// per-source `SourceAccess`, never through the records themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "araplugin/ara_interface.h"

namespace araplugin {

// The host's audio reader of one source, shared with readers on other
// threads. The mutex guards every member and is held across each host read,
// so the model thread never destroys a reader (or lets its document go) while
// another thread reads through it.
struct SourceAccess {
    std::mutex mutex;
    ARA::ARAAudioReaderHostRef reader = nullptr;  // created and destroyed on the model thread only
    bool enabled = false;                         // the host's sample-access flag
    bool alive = true;                            // false once the source or its document is destroyed
    std::int32_t readerChannels = 0;              // the channel count the reader was created for
    // What a playback renderer caches the source's audio under: unique in
    // the process, and renewed with every new reader (the audio it reads may
    // differ from the last one's).
    const std::uint64_t serial = newAccessSerial();
    std::atomic<std::uint32_t> generation{0};

    static std::uint64_t newAccessSerial();
};

// The most channels a source may have for the plug-in to read it; a host
// claiming more gets no reader (and no buffers sized from its claim).
constexpr std::int32_t kMaxReaderChannels = 256;
// Audio rates the plug-in reads and plays; a source or processing rate
// outside them is treated as unusable.
constexpr double kMinAudioRate = 1000.0;
constexpr double kMaxAudioRate = 768000.0;
inline bool usableAudioRate(double rate) { return rate >= kMinAudioRate && rate <= kMaxAudioRate; }

struct AudioSourceRecord {
    std::string name;
    std::int64_t sampleCount = 0;
    double sampleRate = 0.0;
    std::int32_t channelCount = 0;
    std::int32_t index = 0;  // unique within the document, never reused or renumbered
    ARA::ARAAudioSourceHostRef hostRef = nullptr;
    std::shared_ptr<SourceAccess> access = std::make_shared<SourceAccess>();
};

struct AudioModificationRecord {
    AudioSourceRecord* source = nullptr;  // a source of this document, or none
    std::string name;
};

struct PlaybackRegionRecord {
    AudioModificationRecord* modification = nullptr;  // a modification of this document, or none
    std::string name;
    std::int32_t sourceIndex = -1;
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
};

struct RegionSequenceRecord {
    std::string name;
};

struct TempoEntry {
    double seconds = 0.0;
    double quarter = 0.0;
};

struct BarSignature {
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;
    double position = 0.0;
};

// Tempo entries and bar signatures are read from the host on the model thread
// (inside the context's own calls and endEditing, where ARA allows it) and
// kept here for readers on other threads.
struct MusicalContextRecord {
    std::string name;
    ARA::ARAMusicalContextHostRef hostRef = nullptr;
    std::vector<TempoEntry> tempos;
    std::vector<BarSignature> signatures;
};

class AraDocumentController {
public:
    AraDocumentController();
    AraDocumentController(const AraDocumentController&) = delete;
    AraDocumentController& operator=(const AraDocumentController&) = delete;

    ARA::ARADocumentControllerRef ref() { return reinterpret_cast<ARA::ARADocumentControllerRef>(this); }

    // The record handed to the host: one per document, living as long as it.
    ARA::ARADocumentControllerInstance instance{};

    // The host's controllers, taken from the host instance at creation. The
    // interfaces are null when the host gave none or one too small to use.
    ARA::ARAAudioAccessControllerHostRef audioAccessRef = nullptr;
    const ARA::ARAAudioAccessControllerInterface* audioAccess = nullptr;
    ARA::ARAContentAccessControllerHostRef contentAccessRef = nullptr;
    const ARA::ARAContentAccessControllerInterface* contentAccess = nullptr;

    // Guards the name and the lists below against readers on other threads;
    // the model thread takes it to change them.
    mutable std::mutex listsMutex;
    std::string name;
    std::vector<std::unique_ptr<AudioSourceRecord>> sources;
    std::vector<std::unique_ptr<AudioModificationRecord>> modifications;
    std::vector<std::unique_ptr<PlaybackRegionRecord>> regions;
    std::vector<std::unique_ptr<RegionSequenceRecord>> sequences;
    std::vector<std::unique_ptr<MusicalContextRecord>> contexts;

    // Model thread only.
    std::int32_t nextSourceIndex = 0;
    bool editing = false;

    // Readers obtained from and returned to the host, for diagnosis.
    std::atomic<int> readersCreated{0};
    std::atomic<int> readersDestroyed{0};
};

// The 54-entry document controller table of ARA 2.
const ARA::ARADocumentControllerInterface& documentControllerInterface();

// The factory's createDocumentControllerWithDocument: a new document that
// becomes current; null for a missing or unusable host instance.
const ARA::ARADocumentControllerInstance* ARA_CALL createDocumentController(
    const ARA::ARADocumentControllerHostInstance* hostInstance, const ARA::ARADocumentProperties* properties);

// Reads `frames` frames from `first` on through the source's reader into one
// buffer per channel (`channels` pointers; as many as the reader was made
// for). Any thread but the audio thread; false when access is disabled, the
// source is gone or the host reports a failure.
bool readSourceSamples(const AraDocumentController& document, SourceAccess& access, std::int64_t first,
                       std::int64_t frames, float* const* channels, std::int32_t channelCount);

}  // namespace araplugin
