// Two instances' audio threads append numbered 64-frame blocks at real-time
// pace while the analysis worker, a reader and offline renders read the
// capture. Every copy any reader makes must consist of whole, published
// blocks in the order they were written.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis_worker.h"
#include "graph/capture_buffer.h"
#include "graph/offline_render.h"
#include "tests/capture/capture_fixtures.h"
#include "tests/support/fake_hosting.h"

namespace {

using captest::checkWholeBlocks;
using captest::kBlock;

constexpr int kPrefillWriter = 3;
constexpr std::uint64_t kPrefillFrames = zel::kCaptureCapacity - 2048;

// Keeps the first fault any thread found.
struct Faults {
    std::mutex mutex;
    std::string first;
    void note(const std::string& where, const std::string& fault) {
        if (fault.empty()) return;
        std::lock_guard<std::mutex> guard(mutex);
        if (first.empty()) first = where + ": " + fault;
    }
};

TEST(CaptureStress, ReadersSeeOnlyWholePublishedBlocks) {
    auto capture = std::make_unique<zel::CaptureBuffer>();
    // Almost a whole ring of older audio, so the writers overwrite its oldest
    // frames while readers copy all thirty seconds.
    captest::appendNumbered(*capture, 0, kPrefillFrames, kPrefillWriter, kBlock);

    captest::FakeProcessor processor(*capture);
    ASSERT_TRUE(processor.graph.insertPlugin(-1, "fake:tap", "Tap", "Test", {}));
    ASSERT_TRUE(processor.graph.addCable(zel::kAudioInput, 0));
    ASSERT_TRUE(processor.graph.addCable(0, zel::kAudioOutput));

    Faults faults;
    const std::thread::id renderThread = std::this_thread::get_id();
    std::vector<float> renderedLeft, renderedRight;  // touched by the render thread only
    // Set from a render's first chunk to its last. The graph's lock orders the
    // tap calls of both threads, so an audio block seen in between ran the
    // graph in the middle of a render. (The block that was already under way
    // when a render set the hold may still finish its graph after the hold:
    // the render's settling time is there for it.)
    constexpr std::size_t kRenderFrames = 2u * 48000u;
    std::atomic<bool> rendering{false};
    std::atomic<int> audioCallsInRenders{0};
    fakehost::setTapCallback([&](float* left, float* right, std::int32_t frames) {
        if (std::this_thread::get_id() != renderThread) {
            if (rendering.load()) ++audioCallsInRenders;
            return;
        }
        if (renderedLeft.empty()) rendering = true;
        renderedLeft.insert(renderedLeft.end(), left, left + frames);
        renderedRight.insert(renderedRight.end(), right, right + frames);
        if (renderedLeft.size() >= kRenderFrames) rendering = false;
    });

    zel::ReportStore store;
    zel::AnalysisWorker worker(*capture, store);
    worker.start(48000.0);

    // Writer 1: an instance with a graph and a render hold. Writer 2: another
    // instance appending straight to the capture.
    std::uint64_t next1 = 0, next2 = 0;
    captest::PacedThread audio1([&](std::uint64_t) {
        std::vector<float> left(kBlock), right(kBlock);
        captest::numberedBlock(left, right, next1, 1);
        if (processor.process(left.data(), right.data(), kBlock)) next1 += kBlock;
    });
    captest::PacedThread audio2([&](std::uint64_t) {
        float left[kBlock], right[kBlock];
        for (int i = 0; i < kBlock; ++i) {
            left[i] = static_cast<float>(next2 + i);
            right[i] = static_cast<float>(2 * captest::kWriterStride + next2 + i);
        }
        capture->append(left, right, kBlock);
        next2 += kBlock;
    });

    std::atomic<bool> stopReader{false};
    std::atomic<int> readerCopies{0}, shortCopies{0};
    std::thread reader([&] {
        std::vector<float> left(4 * 48000), right(4 * 48000), allLeft, allRight;
        while (!stopReader.load()) {
            const std::uint64_t n = capture->copyNewest(left.size(), left.data(), right.data());
            faults.note("reader, newest four seconds", checkWholeBlocks(left.data(), right.data(), n, kPrefillWriter));
            const std::uint64_t all = capture->copyRecent(60.0, allLeft, allRight);
            if (all < zel::kCaptureCapacity) ++shortCopies;
            faults.note("reader, whole ring", checkWholeBlocks(allLeft.data(), allRight.data(), all, kPrefillWriter));
            ++readerCopies;
        }
    });

    const auto start = std::chrono::steady_clock::now();
    int renders = 0;
    // About 2.5 s; longer only when a slow machine (or a sanitizer) has not
    // yet let every reader work a few times.
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    while ((elapsed() < std::chrono::milliseconds(2500) || renders < 3 || readerCopies.load() < 3 ||
            store.generation() < 2) &&
           elapsed() < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const zel::RenderTarget target = processor.target(&processor);
        renderedLeft.clear();
        renderedRight.clear();
        zel::RenderResult wet;
        std::string error;
        const bool rendered = zel::renderCapture(*capture, &target, 2.0, renders % 2 ? &wet : nullptr, nullptr,
                                                 nullptr, &error);
        rendering = false;
        ++renders;
        if (!rendered || renderedLeft.size() != kRenderFrames) {
            faults.note("render " + std::to_string(renders), rendered ? "not two seconds long" : error);
            break;
        }
        faults.note("render " + std::to_string(renders),
                    checkWholeBlocks(renderedLeft.data(), renderedRight.data(), renderedLeft.size(), kPrefillWriter));
    }

    stopReader.store(true);
    reader.join();
    audio1.stop();
    audio2.stop();
    worker.stop();
    fakehost::setTapCallback(nullptr);

    EXPECT_EQ(faults.first, "");
    EXPECT_EQ(audioCallsInRenders.load(), 0);
    EXPECT_GE(renders, 3);
    EXPECT_GE(readerCopies.load(), 3);
    EXPECT_GE(store.generation(), 2u);
    // Everything both writers appended is published, in whole blocks.
    EXPECT_EQ(capture->publishedFrames(), kPrefillFrames + next1 + next2);
    std::vector<float> left(zel::kCaptureCapacity), right(zel::kCaptureCapacity);
    const std::uint64_t n = capture->copyNewest(zel::kCaptureCapacity, left.data(), right.data());
    EXPECT_EQ(n, zel::kCaptureCapacity);
    EXPECT_EQ(checkWholeBlocks(left.data(), right.data(), n, kPrefillWriter), "");
    std::printf("stress: %d renders, %d reader copies (%d of the whole ring came out shorter), %llu + %llu frames written\n",
                renders, readerCopies.load(), shortCopies.load(), static_cast<unsigned long long>(next1),
                static_cast<unsigned long long>(next2));
}

// Two writers appending as fast as they can, so that their appends overlap
// all the time, while a reader copies the newest frames.
TEST(CaptureStress, OverlappingAppendsPublishWholeBlocksInOrder) {
    auto capture = std::make_unique<zel::CaptureBuffer>();
    constexpr std::uint64_t kFramesPerWriter = 3900000;  // keeps the numbers exact in a float
    std::atomic<int> running{2};
    std::atomic<bool> enough{false};
    std::uint64_t written[3] = {};
    auto writer = [&](int id) {
        float left[kBlock], right[kBlock];
        std::uint64_t next = 0;
        for (; next < kFramesPerWriter && !enough.load(); next += kBlock) {
            for (int i = 0; i < kBlock; ++i) {
                left[i] = static_cast<float>(next + i);
                right[i] = static_cast<float>(id * captest::kWriterStride + next + i);
            }
            capture->append(left, right, kBlock);
        }
        written[id] = next;
        --running;
    };
    std::thread first(writer, 1), second(writer, 2);
    Faults faults;
    int copies = 0;
    std::vector<float> left(8192), right(8192);
    const auto start = std::chrono::steady_clock::now();
    while (running.load() > 0) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500)) enough.store(true);
        const std::uint64_t n = capture->copyNewest(left.size(), left.data(), right.data());
        faults.note("copy " + std::to_string(copies), checkWholeBlocks(left.data(), right.data(), n, 0));
        ++copies;
    }
    first.join();
    second.join();
    EXPECT_EQ(faults.first, "");
    EXPECT_EQ(capture->publishedFrames(), written[1] + written[2]);
    const std::uint64_t n = capture->copyNewest(left.size(), left.data(), right.data());
    EXPECT_EQ(n, left.size());
    EXPECT_EQ(checkWholeBlocks(left.data(), right.data(), n, 0), "");
    std::printf("overlap: %d copies checked\n", copies);
}

}  // namespace
