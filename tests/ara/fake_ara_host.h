// An in-process ARA host for the portable tests: an audio access controller
// serving in-memory sources, a content access controller serving a tempo map
// and bar signatures, and helpers that build a document the way a DAW does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "araplugin/ara_interface.h"

namespace aratest {

struct HostSource {
    std::string name;
    double sampleRate = 48000.0;
    std::vector<std::vector<float>> channels;  // one buffer per channel
    bool refuseReader = false;
    bool failReads = false;
    int readDelayMs = 0;  // a slow disk: every read takes this long
};

struct HostContext {
    std::string name;
    std::vector<ARA::ARAContentTempoEntry> tempos;
    std::vector<ARA::ARAContentBarSignature> signatures;
    bool nullEvents = false;     // event data comes back null
    std::int32_t countOverride = -1;  // a count that is not the list's
};

class FakeHost {
public:
    FakeHost();
    ARA::ARADocumentControllerHostInstance instance{};
    ARA::ARAAudioAccessControllerInterface audio{};
    ARA::ARAContentAccessControllerInterface content{};

    // Host objects, addressed by the pointer handed to the plug-in.
    std::vector<std::unique_ptr<HostSource>> sources;
    std::vector<std::unique_ptr<HostContext>> contexts;

    // Reader bookkeeping.
    int readersCreated = 0;
    int readersDestroyed = 0;
    int readsOutsideAllowed = 0;  // reader creations the plug-in made outside an allowed call
    int channelMismatches = 0;    // reads whose buffers did not match the source's channels
    bool inAllowedCall = false;   // set by the helpers around model-thread calls
    int contentReadsOutsideAllowed = 0;
    std::map<void*, HostSource*> openReaders;
};

// A stereo sine of `seconds` at `rate` with the given peak in dBFS.
HostSource* addSine(FakeHost& host, const std::string& name, double seconds, double rate, double hz, double dbfs,
                    int channels = 2);

// The document controller the plug-in made for `host`, with the calls a DAW
// makes; each wraps the call in the host's allowed-call flag.
class Document {
public:
    Document(FakeHost& host, const char* name);
    ~Document();
    bool valid() const { return instance_ != nullptr; }
    const ARA::ARADocumentControllerInstance* instance() const { return instance_; }
    ARA::ARADocumentControllerRef ref() const { return instance_->documentControllerRef; }
    const ARA::ARADocumentControllerInterface& dc() const { return *instance_->documentControllerInterface; }

    void begin();
    void end();
    ARA::ARAMusicalContextRef addContext(HostContext* context);
    ARA::ARAAudioSourceRef addSource(HostSource* source, bool enable = true);
    void enable(ARA::ARAAudioSourceRef source, bool on);
    ARA::ARAAudioModificationRef addModification(ARA::ARAAudioSourceRef source, const char* name);
    ARA::ARAPlaybackRegionRef addRegion(ARA::ARAAudioModificationRef modification, double start, double duration,
                                        const char* name);
    void destroySource(ARA::ARAAudioSourceRef source);
    void destroy();  // destroyDocumentController, once

private:
    FakeHost& host_;
    const ARA::ARADocumentControllerInstance* instance_ = nullptr;
    bool destroyed_ = false;
};

}  // namespace aratest
