/*
 * Takes the newest captured stereo audio, measures it as the dry result, and runs a copy of it
 * through the target's graph in chunks while the instance's hold is set. It then measures that
 * copy as the wet result. A process-wide map guarded by a mutex keeps each key's last wet result,
 * so a later render can return it as `previous`. `previous` is read before the new result is
 * stored, so it is always the render before this one. Both failure returns come before the map is
 * touched.
 */
#include "graph/offline_render.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/measure_features.h"
#include "base/log.h"
#include "graph/capture_buffer.h"
#include "graph/render_graph.h"

namespace zel {

const char* const kRenderNoProcessorText = "this instance has no audio processor (open the editor once)";
const char* const kRenderNotEnoughAudioText =
    "not enough captured audio yet - play the track through this plug-in first (the capture fills while the "
    "transport runs)";

namespace {

// The last wet result of every instance that rendered; entries stay.
struct RenderMemory {
    std::mutex mutex;
    // One entry per key that rendered with `wet` given; nothing here erases one.
    std::map<const void*, RenderResult> lastWet;
};

RenderMemory& renderMemory() {
    // A function-local static, so it is built on first use and its construction is thread-safe.
    static RenderMemory memory;
    return memory;
}

void fail(std::string* error, const char* text) {
    if (error != nullptr) *error = text;
}

RenderResult measured(const std::vector<float>& left, const std::vector<float>& right, double rate) {
    RenderResult result;
    result.features = measureFeatures(left.data(), right.data(), left.size(), rate);
    result.hasData = true;
    // For example, 96000 frames at 48000 Hz give 2.0 seconds.
    result.seconds = static_cast<double>(left.size()) / rate;
    return result;
}

// Sets the hold for its lifetime, so that the instance is never left silent.
class HoldScope {
public:
    // Keeps a reference, not a copy, so the function must outlive the scope. In renderCapture it
    // is the target's own member. The destructor clears the hold on every exit from the block,
    // including an exception from renderGraph.
    explicit HoldScope(const std::function<void(bool)>& exchange) : exchange_(exchange) { exchange_(true); }
    ~HoldScope() { exchange_(false); }
    HoldScope(const HoldScope&) = delete;
    HoldScope& operator=(const HoldScope&) = delete;

private:
    const std::function<void(bool)>& exchange_;
};

}  // namespace

bool renderCapture(CaptureBuffer& capture, const RenderTarget* target, double seconds, RenderResult* wet,
                   RenderResult* dry, RenderResult* previous, std::string* error) {
    // An empty std::function counts as no processor, like a null graph.
    if (target == nullptr || target->graph == nullptr || !target->exchangeHold) {
        fail(error, kRenderNoProcessorText);
        return false;
    }
    std::vector<float> dryLeft, dryRight;
    const std::uint64_t frames = capture.copyRecent(seconds, dryLeft, dryRight);
    // Below kRenderMinFrames (8192, about 0.17 s at 48 kHz) nothing is rendered.
    if (frames < kRenderMinFrames) {
        fail(error, kRenderNotEnoughAudioText);
        return false;
    }
    const double rate = target->sampleRate > 0.0 ? target->sampleRate : 48000.0;
    if (dry != nullptr) *dry = measured(dryLeft, dryRight, rate);

    // renderGraph works in place, so it writes into these copies.
    std::vector<float> left = dryLeft, right = dryRight;
    {
        HoldScope hold(target->exchangeHold);
        // The order is hold first, then the wait, then the chunks. The first chunk therefore
        // starts only after the block in progress when the hold was set has had kRenderSettleMs to
        // end.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRenderSettleMs));
        // A chunk the graph gives up on (busy lock, pending reconfiguration)
        // stays as it was.
        for (std::uint64_t offset = 0; offset < frames; offset += kRenderChunkFrames) {
            // For 10000 frames: 19 full chunks of 512 cover 9728 frames, and the last chunk has
            // 272.
            const auto chunk = static_cast<std::int32_t>(std::min<std::uint64_t>(kRenderChunkFrames, frames - offset));
            renderGraph(*target->graph, left.data() + offset, right.data() + offset, chunk);
        }
    }

    // Stays a default result (hasData false) when `wet` is null; nothing is stored then.
    RenderResult wetResult;
    if (wet != nullptr) {
        wetResult = measured(left, right, rate);
        *wet = wetResult;
    }

    RenderMemory& memory = renderMemory();
    // One lock over both the read of `previous` and the write, so each render of a key sees either
    // the whole entry before it or the whole entry after it.
    std::lock_guard<std::mutex> guard(memory.mutex);
    if (previous != nullptr) {
        auto it = memory.lastWet.find(target->key);
        *previous = it != memory.lastWet.end() ? it->second : RenderResult();
    }
    // A render without `wet` leaves the key's entry as it was.
    if (wet != nullptr) {
        memory.lastWet[target->key] = wetResult;
        if (dry != nullptr) {
            logLinef("render: %.1fs wet=%.2f LUFS dry=%.2f LUFS tilt %.2f->%.2f corr %.2f->%.2f", wetResult.seconds,
                     wetResult.features.integratedLufs, dry->features.integratedLufs,
                     dry->features.tiltDbPerOctave, wetResult.features.tiltDbPerOctave, dry->features.correlation,
                     wetResult.features.correlation);
        }
    }
    return true;
}

bool renderCapture(const RenderTarget* target, double seconds, RenderResult* wet, RenderResult* dry,
                   RenderResult* previous, std::string* error) {
    // Forwards to the process-wide capture.
    return renderCapture(captureBuffer(), target, seconds, wet, dry, previous, error);
}

}  // namespace zel
