// The shared-memory block between ZELAnalyzer and ZELPluginHost.exe, the
// process that runs one hosted plug-in on its own. Both sides include this
// header; it is the whole protocol. Change kIsolationVersion with any change.
//
// Layout of the mapping: IsolationBlock, then the audio area (for each of
// kIsolationBuses input buses, two channels of maxBlock floats), then the
// control area (kControlBytes). The plug-in runs in place over input bus 0,
// which then holds the main output, as it does inside the module; its other
// output buses are not read by the graph and stay in the plug-in host.
//
// Two channels, each one request and one answer at a time:
//  - Audio (the host's audio thread <-> the host process's audio thread): the
//    module fills the input channels, the changes and `frames`, stores
//    request = n; the plug-in host runs the block and stores reply = n. Each
//    side watches the other's sequence number first (spinning, or under Wine
//    polling with short naps that need no wineserver round trip) and sleeps
//    on its event only after that; an event is set only when its peer says
//    it sleeps on it (hostSleeping / moduleSleeping). Both store their number
//    and then read the peer's flag, and the sleeper stores its flag and then
//    reads the number once more before it waits (all sequentially
//    consistent), so a wake-up is never lost. The module waits at most its
//    block's bound. A block answered late is not read; the next block goes
//    out only once the late one has been answered. Each side also says on
//    which processor its thread runs: a side that spins while its peer
//    would run on the same processor only keeps the peer off it, so there
//    it naps at once.
//  - Control (editor, assistant and restart threads of the module, serialised
//    by the module; the plug-in host's main thread): `op` and the payload,
//    then controlRequest; the answer's status and payload, then controlReply.
//
// A plug-in host that catches a fatal exception stores `ended` and the code
// and sets both reply events before it ends, so the module learns at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

namespace vst3host {

constexpr std::uint32_t kIsolationMagic = 0x4F53495Au;  // "ZISO"
constexpr std::uint32_t kIsolationVersion = 4;
constexpr std::int32_t kIsolationBuses = 8;             // per direction, two channels each
constexpr std::int32_t kIsolationChanges = 256;         // parameter points per block
constexpr std::uint32_t kControlBytes = 4u << 20;       // payload of one control request or answer

// Control requests. Arguments and answers are in the control area as
// described beside each; texts are UTF-8 with a 32-bit length in front.
enum IsolationOp : std::int32_t {
    kOpLoad = 1,             // path, class id (16 bytes), rate (double), block (int32) -> LoadAnswer
    kOpUnload = 2,           // -> nothing; the host process then ends
    kOpParameterCount = 3,   // -> int32
    kOpDescribe = 4,         // index -> ParameterDescription fields
    kOpSetParameter = 5,     // id, value -> status
    kOpSetFromText = 6,      // id, text -> status
    kOpParameterText = 7,    // id, value -> text
    kOpCurrentText = 8,      // id -> text
    kOpFind = 9,             // text -> id, index
    kOpSaveState = 10,       // -> text
    kOpRestoreState = 11,    // text -> status
    kOpServiceRestart = 12,  // -> acted flags, latency, tail
    kOpOpenEditor = 13,      // title, frame window (uint64) -> EditorAnswer, error text
    kOpCloseEditor = 14,     // -> nothing; the view is gone
    kOpParamList = 15,       // -> count, then per parameter its description and two texts
    kOpListClasses = 16,     // module path -> count, then per class: id (16 bytes), name, vendor,
                             //   category, sub-categories, version, instrument (int32); error text
};

struct IsolationChange {
    std::uint32_t id;
    std::int32_t offset;  // sample offset in the block
    double value;         // normalised
};

struct IsolationBlock {
    std::uint32_t magic;
    std::uint32_t version;
    std::int32_t maxBlock;  // frames per channel in the audio area
    std::uint32_t hostPid;  // the module's process, watched by the plug-in host

    // Set by the plug-in host when it ends on a fatal exception (0: it has not).
    std::atomic<std::uint32_t> ended;
    std::atomic<std::uint32_t> endCode;
    // Restart flags the plug-in asked for (vst3::RestartFlags), taken by the module.
    std::atomic<std::int32_t> restartRequests;
    std::uint32_t reserved0;

    // Audio channel.
    alignas(64) std::atomic<std::uint32_t> request;
    std::atomic<std::uint32_t> hostSleeping;  // 1: the plug-in host waits on audioRequest
    std::atomic<std::uint32_t> moduleProcessor;  // where the module's audio thread sent the block from
    std::int32_t frames;
    std::int32_t inputsFed;  // bit b: input bus b carries audio (others are silence)
    std::int32_t changeCount;
    IsolationChange changes[kIsolationChanges];
    alignas(64) std::atomic<std::uint32_t> reply;
    std::int32_t result;  // 1: the plug-in processed the block
    std::atomic<std::uint32_t> moduleSleeping;  // 1: the module waits on audioReply
    std::atomic<std::uint32_t> hostProcessor;  // where the plug-in host's block thread last ran

    // Control channel.
    alignas(64) std::atomic<std::uint32_t> controlRequest;
    std::int32_t op;
    std::uint32_t argumentBytes;
    alignas(64) std::atomic<std::uint32_t> controlReply;
    std::int32_t status;  // 1 success, 0 failure
    std::uint32_t answerBytes;
};

// The load's answer, at the start of the control area.
struct LoadAnswer {
    std::int32_t latency;
    std::uint32_t tail;
    std::int32_t inputBuses;
    std::int32_t outputBuses;
    std::int32_t mainInputMono;
    std::int32_t parameterCount;
    // then the error text (length-prefixed) when the load failed
};

// The editor's answer. The plug-in host makes the view's window a child of
// the module's frame window; where that is refused, a top-level window owned
// by the frame (the module then keeps the frame hidden).
enum ViewPlacement : std::int32_t { kViewChild = 1, kViewOwned = 2 };
struct EditorAnswer {
    std::int32_t placement;  // ViewPlacement
    std::int32_t width;      // the view's client size once attached
    std::int32_t height;
    std::int32_t attachResult;  // attached()'s answer (0: ok)
    std::uint64_t window;       // the view's window in the plug-in host
};

// Window messages the plug-in host posts to the module's frame window
// (WM_APP + n): the view asked for a new client size (wParam width, lParam
// height); the user closed the owned window.
constexpr std::uint32_t kViewSizeMessage = 0x8000u + 0x47u;
constexpr std::uint32_t kViewClosedMessage = 0x8000u + 0x48u;
// The other way, the frame resizes the child window itself (asynchronously),
// and the plug-in host tells the view from the child's WM_SIZE.

inline std::size_t audioAreaBytes(std::int32_t maxBlock) {
    return static_cast<std::size_t>(kIsolationBuses) * 2 * static_cast<std::size_t>(maxBlock) * sizeof(float);
}
inline std::size_t isolationMappingBytes(std::int32_t maxBlock) {
    return ((sizeof(IsolationBlock) + 63) & ~std::size_t(63)) + audioAreaBytes(maxBlock) + kControlBytes;
}
// Channel c (0, 1) of input bus b.
inline float* isolationChannel(void* base, std::int32_t maxBlock, int bus, int channel) {
    char* audio = static_cast<char*>(base) + ((sizeof(IsolationBlock) + 63) & ~std::size_t(63));
    const std::size_t index = static_cast<std::size_t>(bus) * 2 + static_cast<std::size_t>(channel);
    return reinterpret_cast<float*>(audio) + index * static_cast<std::size_t>(maxBlock);
}
inline char* isolationControl(void* base, std::int32_t maxBlock) {
    return static_cast<char*>(base) + ((sizeof(IsolationBlock) + 63) & ~std::size_t(63)) + audioAreaBytes(maxBlock);
}

// Names of the mapping and its four events, from one unique stem given to the
// plug-in host on its command line: STEM.map, STEM.areq, STEM.arep, STEM.creq, STEM.crep.

// Control payloads: values in host byte order, texts as a 32-bit length and
// the bytes. A reader that runs past the end reports it and reads zeros.
class PayloadWriter {
public:
    PayloadWriter(char* data, std::uint32_t capacity) : data_(data), capacity_(capacity) {}
    template <class T>
    void put(const T& value) { bytes(&value, sizeof value); }
    void text(const std::string& value) {
        put(static_cast<std::uint32_t>(value.size()));
        bytes(value.data(), value.size());
    }
    void bytes(const void* from, std::size_t count) {
        if (!ok_ || count > capacity_ - size_) {
            ok_ = false;
            return;
        }
        std::memcpy(data_ + size_, from, count);
        size_ += static_cast<std::uint32_t>(count);
    }
    std::uint32_t size() const { return size_; }
    bool ok() const { return ok_; }

private:
    char* data_;
    std::uint32_t capacity_;
    std::uint32_t size_ = 0;
    bool ok_ = true;
};

class PayloadReader {
public:
    PayloadReader(const char* data, std::uint32_t size) : data_(data), size_(size) {}
    template <class T>
    T get() {
        T value{};
        bytes(&value, sizeof value);
        return value;
    }
    std::string text() {
        const std::uint32_t length = get<std::uint32_t>();
        if (!ok_ || length > size_ - at_) {
            ok_ = false;
            return std::string();
        }
        std::string value(data_ + at_, length);
        at_ += length;
        return value;
    }
    void bytes(void* to, std::size_t count) {
        if (!ok_ || count > size_ - at_) {
            ok_ = false;
            return;
        }
        std::memcpy(to, data_ + at_, count);
        at_ += static_cast<std::uint32_t>(count);
    }
    bool ok() const { return ok_; }

private:
    const char* data_;
    std::uint32_t size_;
    std::uint32_t at_ = 0;
    bool ok_ = true;
};

}  // namespace vst3host
