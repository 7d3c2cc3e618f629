// The host side of ARA for zelhost: an audio access controller that reads
// in-memory WAV data, a content access controller that serves one tempo and
// one bar signature, and an archiving controller that stores nothing. It
// counts the readers it hands out and notes those made or destroyed outside a
// document controller call, where ARA forbids it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "araplugin/ara_interface.h"
#include "tools/wav/wav_file.h"

namespace zelhost {

struct AraHostSource {
    std::string name;
    zel::WavData audio;
};

class AraHost {
public:
    AraHost();
    AraHost(const AraHost&) = delete;
    AraHost& operator=(const AraHost&) = delete;

    // Tempo map served for every musical context: `bpm` from time 0, and the
    // bar signature numerator/denominator at quarter 0.
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;

    std::vector<AraHostSource> sources;  // addressed by their position as host references

    ARA::ARADocumentControllerHostInstance instance{};

    // Wraps a document controller call: readers may be made and destroyed inside.
    struct Call {
        explicit Call(AraHost& h) : host(h) { ++host.depth_; }
        ~Call() { --host.depth_; }
        AraHost& host;
    };

    int readersCreated = 0;
    int readersDestroyed = 0;
    int readerCallsOutsideDocumentCalls = 0;
    int readsFailed = 0;
    int contentReaders = 0;

    // ---- entries (called by the plug-in) ----
    ARA::ARAAudioReaderHostRef createReader(ARA::ARAAudioSourceHostRef source);
    bool read(ARA::ARAAudioReaderHostRef reader, std::int64_t at, std::int64_t count, void* const buffers[]);
    void destroyReader(ARA::ARAAudioReaderHostRef reader);
    std::int32_t eventCount(ARA::ARAContentType type) const;
    const void* event(ARA::ARAContentType type, std::int32_t index) const;

private:
    ARA::ARAAudioAccessControllerInterface audio_{};
    ARA::ARAArchivingControllerInterface archive_{};
    ARA::ARAContentAccessControllerInterface content_{};
    std::map<int*, std::size_t> readers_;  // reader -> source position
    mutable ARA::ARAContentTempoEntry tempos_[2]{};
    mutable ARA::ARAContentBarSignature signature_{};
    int depth_ = 0;
};

}  // namespace zelhost
