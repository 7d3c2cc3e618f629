// Helpers of the capture tests: numbered frames that show where every frame
// came from, their integrity check, and a stand-in for the processor's audio
// path (render hold, graph, capture).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "graph/capture_buffer.h"
#include "graph/node_graph.h"
#include "graph/offline_render.h"
#include "graph/render_graph.h"

namespace captest {

constexpr std::int32_t kBlock = 64;
// Frame k of writer w holds k on the left and w * kWriterStride + k on the
// right; both are exact in a float for k below kWriterStride and w below 4.
constexpr std::uint64_t kWriterStride = 4000000;

// Appends writer `writer`'s frames first .. first + count - 1 in blocks of `block`.
void appendNumbered(zel::CaptureBuffer& capture, std::uint64_t first, std::uint64_t count, int writer = 1,
                    std::int32_t block = 512);

// Fills one block of writer `writer` starting at its frame `first`.
void numberedBlock(std::vector<float>& left, std::vector<float>& right, std::uint64_t first, int writer);

// Checks a copy of numbered frames: every frame is a written one of some
// writer and each writer's frames follow one another without gaps. Empty when
// that holds, else the first fault.
std::string checkNumbered(const float* left, const float* right, std::uint64_t frames);
// The same for frames written in blocks of kBlock by several writers, and:
// writers change only at block boundaries, the copy ends with a whole block,
// and frames of `earlier` (a writer that finished before the others began)
// come only before all others.
std::string checkWholeBlocks(const float* left, const float* right, std::uint64_t frames, int earlier);

// What the processor does on each block, reduced to the parts the capture
// sees: silence while an offline render holds it, else the graph over the
// block and the block into the capture.
struct FakeProcessor {
    explicit FakeProcessor(zel::CaptureBuffer& c) : capture(c) {}

    // True when the block was captured.
    bool process(float* left, float* right, std::int32_t frames) {
        if (hold.load(std::memory_order_acquire) != 0) {
            for (std::int32_t i = 0; i < frames; ++i) left[i] = right[i] = 0.0f;
            return false;
        }
        zel::renderGraph(graph, left, right, frames);
        capture.append(left, right, frames);
        return true;
    }

    zel::RenderTarget target(const void* key) {
        zel::RenderTarget t;
        t.key = key;
        t.graph = &graph;
        t.sampleRate = sampleRate;
        t.exchangeHold = [this](bool on) { hold.exchange(on ? 1 : 0, std::memory_order_acq_rel); };
        return t;
    }

    zel::CaptureBuffer& capture;
    zel::NodeGraph graph;
    std::atomic<std::uint8_t> hold{0};
    double sampleRate = 48000.0;
};

// Runs `block(n)` for n = 0, 1, 2, ... on a thread of its own, each call due
// `frames` / `rate` seconds after the one before (real-time pace; late calls
// catch up), until stopped.
class PacedThread {
public:
    PacedThread(std::function<void(std::uint64_t)> block, std::int32_t frames = kBlock, double rate = 48000.0);
    ~PacedThread() { stop(); }
    PacedThread(const PacedThread&) = delete;
    PacedThread& operator=(const PacedThread&) = delete;
    void stop();
    std::uint64_t blocks() const { return count_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> count_{0};
    std::thread thread_;
};

}  // namespace captest
