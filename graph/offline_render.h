// The offline render: the newest captured seconds are measured, run once more
// through an instance's graph while its live output is held silent, and
// measured again, so the result can be compared with the input and with the
// instance's previous render.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "analysis/feature_record.h"

namespace zel {

class CaptureBuffer;
class NodeGraph;

// Time given to the audio thread to finish the block in progress after the
// hold is set.
constexpr int kRenderSettleMs = 80;
// The graph runs over the copy in chunks of at most this many frames.
constexpr std::int32_t kRenderChunkFrames = 512;
// Fewer captured frames than this are not rendered.
constexpr std::uint64_t kRenderMinFrames = 8192;

struct RenderResult {
    FeatureRecord features;
    bool hasData = false;
    double seconds = 0.0;  // frames / sample rate

    bool operator==(const RenderResult&) const = default;
};

// What a render needs of one instance. The processor fills it from itself.
struct RenderTarget {
    // The instance's context: its entry in the render memory.
    const void* key = nullptr;
    // The instance's graph; null when the instance has no audio processor.
    NodeGraph* graph = nullptr;
    // The processor's sample rate (not positive counts as 48000).
    double sampleRate = 0.0;
    // Sets (true) or clears (false) the processor's render hold with an
    // atomic exchange; while set, its process outputs silence and captures
    // nothing.
    std::function<void(bool)> exchangeHold;
};

extern const char* const kRenderNoProcessorText;
extern const char* const kRenderNotEnoughAudioText;

// Renders the newest `seconds` of the process-wide capture through the
// target's graph on the calling thread. `wet`, `dry` and `previous` are
// optional. False with `error` (if given) set when there is no processor or
// too little captured audio; the render memory is then unchanged.
bool renderCapture(const RenderTarget* target, double seconds, RenderResult* wet, RenderResult* dry,
                   RenderResult* previous, std::string* error);
// The same on a given capture.
bool renderCapture(CaptureBuffer& capture, const RenderTarget* target, double seconds, RenderResult* wet,
                   RenderResult* dry, RenderResult* previous, std::string* error);

}  // namespace zel
