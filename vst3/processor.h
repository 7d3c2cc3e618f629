// Audio processing: the processor interface and the records of a process call.
#pragma once

#include "vst3/funknown.h"

namespace vst3 {

// Declares what a host passes to IAudioProcessor::process and the calls around it. A host
// negotiates bus layouts with setBusArrangements, checks sample width with canProcessSampleSize,
// and fixes the mode, sample size and block limit with setupProcessing. It then brackets process
// calls with setProcessing. Each process call gets a ProcessData holding audio buffers per bus,
// parameter changes as per-parameter point queues, event lists and a ProcessContext for transport
// and tempo.
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };

constexpr uint32 kNoTail = 0;
// All 32 bits set. A getTailSamples result of kNoTail means the output stops with the input; this
// value means it never stops.
constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;
// All bits set, used where no parameter ID applies.
constexpr ParamID kNoParamId = 0xFFFFFFFFu;

// Speaker bits and common arrangements.
namespace speaker {
constexpr Speaker kSpeakerL = 1ull << 0;
constexpr Speaker kSpeakerR = 1ull << 1;
constexpr Speaker kSpeakerC = 1ull << 2;
constexpr Speaker kSpeakerLfe = 1ull << 3;
constexpr Speaker kSpeakerLs = 1ull << 4;
constexpr Speaker kSpeakerRs = 1ull << 5;
constexpr Speaker kSpeakerM = 1ull << 19;
}  // namespace speaker

namespace SpeakerArr {
constexpr SpeakerArrangement kEmpty = 0;
constexpr SpeakerArrangement kMono = speaker::kSpeakerM;
constexpr SpeakerArrangement kStereo = speaker::kSpeakerL | speaker::kSpeakerR;
// Bits 0 through 5 together, for L, R, C, Lfe, Ls and Rs: six speakers.
constexpr SpeakerArrangement k51 = 0x3F;
}  // namespace SpeakerArr

// Number of speakers (set bits) in an arrangement.
constexpr int32 speakerCount(SpeakerArrangement arrangement) {
    int32 count = 0;
    while (arrangement != 0) {
        // Each pass clears the lowest set bit, so the loop runs once per speaker; kStereo 0b11
        // becomes 0b10 and then 0, giving 2.
        arrangement &= arrangement - 1;
        ++count;
    }
    return count;
}

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    // Upper bound for ProcessData::numSamples in the process calls that follow.
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    uint64 silenceFlags;  // bit n set: channel n is all zeros
    // Read channelBuffers32 when the sample size is kSample32 and channelBuffers64 for kSample64;
    // both share the same storage.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate {
    enum FrameRateFlags : uint32 { kPullDownRate = 1 << 0, kDropRate = 1 << 1 };
    uint32 framesPerSecond;
    uint32 flags;
};

struct ProcessContext {
    enum StatesAndFlags : uint32 {
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18,
    };
    // Bits of StatesAndFlags. Each Valid bit says whether the matching fields below hold data; for
    // example, tempo counts only when kTempoValid is set.
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct DataEvent {
    uint32 size;
    uint32 type;  // 0 = MIDI system exclusive
    // Points at size bytes of data.
    const uint8* bytes;
};

struct Event {
    enum EventFlags : uint16 { kIsLive = 1 << 0 };
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        kLegacyMIDICCOutEvent = 65535,
    };
    int32 busIndex;
    // Position of the event inside the current block, in samples from its start.
    int32 sampleOffset;
    double ppqPosition;
    uint16 flags;
    // An EventTypes value that selects which union member below is meaningful.
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        // Fixes the union at 24 bytes with 8-byte alignment, so every Event has the same size
        // whichever member is used.
        alignas(8) unsigned char payload[24];
    };
};

class IParamValueQueue : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
    virtual ParamID VST3_API getParameterId() = 0;
    virtual int32 VST3_API getPointCount() = 0;
    // index runs from 0 to getPointCount() - 1; sampleOffset places the value within the block.
    virtual tresult VST3_API getPoint(int32 index, int32* sampleOffset, ParamValue* value) = 0;
    virtual tresult VST3_API addPoint(int32 sampleOffset, ParamValue value, int32* index) = 0;
};

class IParameterChanges : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
    virtual int32 VST3_API getParameterCount() = 0;
    // Borrowed pointers: not counted.
    virtual IParamValueQueue* VST3_API getParameterData(int32 index) = 0;
    // Returns the queue for id, adding one if needed, and writes its position to index.
    virtual IParamValueQueue* VST3_API addParameterData(const ParamID* id, int32* index) = 0;
};

class IEventList : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
    virtual int32 VST3_API getEventCount() = 0;
    virtual tresult VST3_API getEvent(int32 index, Event* e) = 0;
    virtual tresult VST3_API addEvent(Event* e) = 0;
};

struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    // Samples per channel in this call, at most ProcessSetup::maxSamplesPerBlock.
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

class IAudioProcessor : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
    // One SpeakerArrangement per bus in each direction; speakerCount of each arrangement gives
    // that bus's channel count.
    virtual tresult VST3_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult VST3_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) = 0;
    virtual tresult VST3_API canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 VST3_API getLatencySamples() = 0;
    virtual tresult VST3_API setupProcessing(ProcessSetup* setup) = 0;
    // Called with true before a run of process calls and with false after it.
    virtual tresult VST3_API setProcessing(TBool state) = 0;
    virtual tresult VST3_API process(ProcessData* data) = 0;
    virtual uint32 VST3_API getTailSamples() = 0;
};

class IProcessContextRequirements : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
    // Returns a bit set telling the host which ProcessContext fields the processor needs.
    virtual uint32 VST3_API getProcessContextRequirements() = 0;
};

class IAudioPresentationLatency : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6);
    virtual tresult VST3_API setAudioPresentationLatencySamples(BusDirection dir, int32 busIndex,
                                                                uint32 latencyInSamples) = 0;
};

}  // namespace vst3
