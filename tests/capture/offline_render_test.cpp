#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/file_io.h"
#include "base/log.h"
#include "graph/builtin_param.h"
#include "graph/capture_buffer.h"
#include "graph/offline_render.h"
#include "tests/capture/capture_fixtures.h"
#include "tests/support/fake_hosting.h"

namespace {

using captest::FakeProcessor;
using zel::RenderResult;

constexpr double kPi = 3.14159265358979323846;

// `frames` frames of a 997 Hz sine of peak 0.5 on both channels, in blocks.
void appendSine(zel::CaptureBuffer& capture, std::uint64_t frames, double rate = 48000.0) {
    std::vector<float> block(512);
    for (std::uint64_t done = 0; done < frames; done += block.size()) {
        const std::size_t n = std::min<std::uint64_t>(block.size(), frames - done);
        for (std::size_t i = 0; i < n; ++i) {
            block[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 997.0 * static_cast<double>(done + i) / rate));
        }
        capture.append(block.data(), block.data(), static_cast<std::int32_t>(n));
    }
}

// A processor whose graph is one gain node at `db`, wired in series.
void gainChain(FakeProcessor& p, double db) {
    ASSERT_TRUE(p.graph.insertBuiltin(-1, zel::kGainNode));
    ASSERT_TRUE(p.graph.addCable(zel::kAudioInput, 0));
    ASSERT_TRUE(p.graph.addCable(0, zel::kAudioOutput));
    ASSERT_TRUE(p.graph.setParam(0, 0, (db / zel::kGainRangeDb + 1.0) / 2.0));
}

class Render : public ::testing::Test {
protected:
    std::unique_ptr<zel::CaptureBuffer> capture = std::make_unique<zel::CaptureBuffer>();
    FakeProcessor processor{*capture};
};

TEST_F(Render, WithoutAProcessorFails) {
    zel::RenderTarget noGraph = processor.target(this);
    noGraph.graph = nullptr;
    zel::RenderTarget noHold = processor.target(this);
    noHold.exchangeHold = nullptr;
    appendSine(*capture, 48000);
    const zel::RenderTarget* targets[] = {nullptr, &noGraph, &noHold};
    for (const zel::RenderTarget* target : targets) {
        std::string error;
        RenderResult wet;
        EXPECT_FALSE(zel::renderCapture(*capture, target, 8.0, &wet, nullptr, nullptr, &error));
        EXPECT_EQ(error, "this instance has no audio processor (open the editor once)");
        EXPECT_FALSE(wet.hasData);
    }
}

TEST_F(Render, TooLittleAudioFailsAndLeavesTheMemoryAlone) {
    static const int key = 0;
    gainChain(processor, 0.0);
    const zel::RenderTarget target = processor.target(&key);
    appendSine(*capture, 20000);
    RenderResult first;
    ASSERT_TRUE(zel::renderCapture(*capture, &target, 8.0, &first, nullptr, nullptr, nullptr));

    struct Case {
        std::uint64_t frames;
        double captureRate;
    };
    // 5000 frames; and 20000 frames of which half a second at 8 kHz is only 4000.
    for (const Case& c : {Case{5000, 48000.0}, Case{20000, 8000.0}}) {
        capture->reset(c.captureRate);
        appendSine(*capture, c.frames, c.captureRate);
        std::string error;
        RenderResult wet, previous;
        EXPECT_FALSE(zel::renderCapture(*capture, &target, 0.5, &wet, nullptr, &previous, &error));
        EXPECT_EQ(error,
                  "not enough captured audio yet - play the track through this plug-in first (the capture fills "
                  "while the transport runs)");
        EXPECT_FALSE(previous.hasData);  // not even read
    }

    capture->reset(48000.0);
    appendSine(*capture, 30000);
    RenderResult wet, previous;
    ASSERT_TRUE(zel::renderCapture(*capture, &target, 8.0, &wet, nullptr, &previous, nullptr));
    EXPECT_EQ(previous, first);
}

TEST_F(Render, MeasuresDryAndWetAndRemembersThePreviousWet) {
    static const int key = 0;
    gainChain(processor, -6.0);
    processor.sampleRate = 44100.0;  // the processor's rate is the one measured at
    const zel::RenderTarget target = processor.target(&key);
    appendSine(*capture, 3 * 48000);

    RenderResult wet1, dry1, previous1;
    ASSERT_TRUE(zel::renderCapture(*capture, &target, 2.0, &wet1, &dry1, &previous1, nullptr));
    EXPECT_FALSE(previous1.hasData);
    ASSERT_TRUE(wet1.hasData && dry1.hasData);
    EXPECT_EQ(dry1.features.frames, 96000u);
    EXPECT_EQ(dry1.features.sampleRate, 44100.0);
    EXPECT_DOUBLE_EQ(wet1.seconds, 96000.0 / 44100.0);
    EXPECT_DOUBLE_EQ(dry1.seconds, wet1.seconds);
    EXPECT_NEAR(wet1.features.samplePeakDb - dry1.features.samplePeakDb, -6.0, 0.01);
    EXPECT_NEAR(wet1.features.integratedLufs - dry1.features.integratedLufs, -6.0, 0.01);

    RenderResult wet2, previous2;
    ASSERT_TRUE(zel::renderCapture(*capture, &target, 2.0, &wet2, nullptr, &previous2, nullptr));
    EXPECT_EQ(previous2, wet1);
    EXPECT_EQ(wet2, wet1);  // the same audio through the same graph

    // Another instance has its own memory.
    static const int otherKey = 0;
    const zel::RenderTarget other = processor.target(&otherKey);
    RenderResult previousOther;
    ASSERT_TRUE(zel::renderCapture(*capture, &other, 2.0, nullptr, nullptr, &previousOther, nullptr));
    EXPECT_FALSE(previousOther.hasData);
}

TEST_F(Render, LogsTheComparisonWhenWetAndDryAreAsked) {
    const auto folder = std::filesystem::current_path() / "render_log_tmp";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string oldTemp = zel::envVar("TEMP").value_or("");
    zel::setEnvVar("TEMP", folder.string().c_str());

    static const int key = 0;
    gainChain(processor, 0.0);
    const zel::RenderTarget target = processor.target(&key);
    appendSine(*capture, 48000);
    RenderResult wet, dry;
    ASSERT_TRUE(zel::renderCapture(*capture, &target, 8.0, &wet, nullptr, nullptr, nullptr));
    ASSERT_TRUE(zel::renderCapture(*capture, &target, 8.0, &wet, &dry, nullptr, nullptr));
    zel::flushLog();
    std::string text;
    zel::readFile((folder / "zel_wire.log").string(), text);
    zel::setEnvVar("TEMP", oldTemp.empty() ? nullptr : oldTemp.c_str());

    char expected[200];
    std::snprintf(expected, sizeof expected, " render: 1.0s wet=%.2f LUFS dry=%.2f LUFS tilt %.2f->%.2f corr %.2f->%.2f\n",
                  wet.features.integratedLufs, dry.features.integratedLufs, dry.features.tiltDbPerOctave,
                  wet.features.tiltDbPerOctave, dry.features.correlation, wet.features.correlation);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(text.find("render: "), text.rfind("render: "));  // the render without dry logs nothing
}

// Waits up to ten seconds for `done`.
template <typename Done>
bool waitFor(Done done) {
    for (int i = 0; i < 10000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// While the graph renders the copy, the instance's audio thread is held: its
// blocks are silent, it neither renders the graph nor captures, and it
// resumes afterwards. Halfway through, the render waits in its chunk until the
// audio thread has run a few blocks, so the hold is seen at work, not only set.
TEST_F(Render, HoldsTheInstanceForTheWholeRender) {
    ASSERT_TRUE(processor.graph.insertPlugin(-1, "fake:tap", "Tap", "Test", {}));
    ASSERT_TRUE(processor.graph.addCable(zel::kAudioInput, 0));
    ASSERT_TRUE(processor.graph.addCable(0, zel::kAudioOutput));
    appendSine(*capture, 48000);

    constexpr int kChunks = (48000 + 511) / 512;
    constexpr int kBlocksMidRender = 4;
    const std::thread::id renderThread = std::this_thread::get_id();
    std::atomic<int> chunksBegun{0}, audioBlocks{0};
    std::atomic<bool> sawAudioMidRender{false};
    std::mutex mutex;
    int unheldChunks = 0, audioGraphCallsInRender = 0;
    std::uint64_t capturedAtFirstChunk = 0, capturedAtLastChunk = 0;
    fakehost::setTapCallback([&](float*, float*, std::int32_t) {
        std::lock_guard<std::mutex> guard(mutex);
        if (std::this_thread::get_id() != renderThread) {
            const int begun = chunksBegun.load();
            if (begun > 0 && begun < kChunks) ++audioGraphCallsInRender;
            return;
        }
        const int chunk = chunksBegun.fetch_add(1);
        if (chunk == 0) capturedAtFirstChunk = capture->publishedFrames();
        capturedAtLastChunk = capture->publishedFrames();
        if (processor.hold.load() == 0) ++unheldChunks;
        if (chunk == kChunks / 2) {
            const int from = audioBlocks.load();
            sawAudioMidRender = waitFor([&] { return audioBlocks.load() >= from + kBlocksMidRender; });
        }
    });

    // Blocks that began after the render's first chunk and ended before its
    // last one, and those of them that were not silent.
    std::atomic<int> blocksInRender{0}, loudBlocksInRender{0};
    captest::PacedThread audio([&](std::uint64_t) {
        std::vector<float> left(captest::kBlock, 0.25f), right(captest::kBlock, 0.25f);
        const int begunBefore = chunksBegun.load();
        processor.process(left.data(), right.data(), captest::kBlock);
        const int begunAfter = chunksBegun.load();
        if (begunBefore > 0 && begunAfter < kChunks) {
            ++blocksInRender;
            if (left[0] != 0.0f || right[captest::kBlock - 1] != 0.0f) ++loudBlocksInRender;
        }
        ++audioBlocks;
    });
    ASSERT_TRUE(waitFor([&] { return audioBlocks.load() >= kBlocksMidRender; }));

    const zel::RenderTarget target = processor.target(this);
    RenderResult wet;
    ASSERT_TRUE(zel::renderCapture(*capture, &target, 1.0, &wet, nullptr, nullptr, nullptr));
    const std::uint64_t afterRender = capture->publishedFrames();
    const bool capturesAgain = waitFor([&] { return capture->publishedFrames() > afterRender; });
    audio.stop();
    fakehost::setTapCallback(nullptr);

    EXPECT_EQ(chunksBegun.load(), kChunks);
    EXPECT_EQ(unheldChunks, 0);
    EXPECT_TRUE(sawAudioMidRender.load());
    EXPECT_GE(blocksInRender.load(), kBlocksMidRender);
    EXPECT_EQ(loudBlocksInRender.load(), 0);
    EXPECT_EQ(audioGraphCallsInRender, 0);
    EXPECT_EQ(capturedAtLastChunk, capturedAtFirstChunk);
    EXPECT_EQ(processor.hold.load(), 0);
    EXPECT_TRUE(capturesAgain);  // the instance captures again
}

}  // namespace
