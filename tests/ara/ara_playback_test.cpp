// The playback renderer against what a host may send: hostile counts, sizes
// and rates, and the regions it plays.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "araplugin/arrangement_access.h"
#include "araplugin/playback_binding.h"
#include "base/file_io.h"
#include "base/log.h"
#include "tests/ara/fake_ara_host.h"

namespace {

using namespace ARA;
using aratest::Document;
using aratest::FakeHost;

std::string eventLog() {
    // Flushing first lets entries written so far reach the file before it is read.
    zel::flushLog();
    std::string text;
    zel::readFile((std::filesystem::path(zel::tempFolder()) / "zel_wire.log").string(), text);
    return text;
}

// The largest absolute sample, or 0 for an empty vector.
double peakOf(const std::vector<float>& v) {
    double p = 0.0;
    for (float x : v) p = std::max(p, std::fabs(static_cast<double>(x)));
    return p;
}

// One sine source with one region, assigned to a playback renderer binding;
// torn down the way a host does.
struct PlayingRegion {
    FakeHost host;
    aratest::HostSource* sine;
    Document doc{host, "doc"};
    ARAAudioSourceRef source = nullptr;
    ARAPlaybackRegionRef region = nullptr;
    // Declared last so it is destroyed first, before the document and the host it reads from. The
    // destructor also unbinds it explicitly before removing the region and source.
    araplugin::PlaybackBinding binding;

    PlayingRegion(double seconds, double rate, double hz, double start, double duration)
        : sine(aratest::addSine(host, "sine", seconds, rate, hz, -6.0)) {
        doc.begin();
        source = doc.addSource(sine);
        region = doc.addRegion(doc.addModification(source, "mod"), start, duration, "r");
        doc.end();
        const ARAPlugInExtensionInstance* ext =
            binding.bind(doc.ref(), kARAPlaybackRendererRole, kARAPlaybackRendererRole);
        EXPECT_NE(ext, nullptr);
        // If binding fails, the EXPECT records it and the region is not added.
        if (ext != nullptr) ext->playbackRendererInterface->addPlaybackRegion(ext->playbackRendererRef, region);
    }
    ~PlayingRegion() {
        binding.unbind();
        doc.begin();
        doc.dc().destroyPlaybackRegion(doc.ref(), region);
        doc.destroySource(source);
        doc.end();
    }
};

TEST(AraPlaybackHostile, CountsSizesAndRatesAreBoundedBeforeUse) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::int32_t channels;
        std::int64_t sampleCount;
        double sourceRate;
        double processingRate;
        double regionSeconds;
        bool sounds;
        const char* logText;
    } cases[] = {
        {"0 channels", 0, 48000, 48000.0, 48000.0, 1.0, false, "source of 0 channels"},
        {"-1 channels", -1, 48000, 48000.0, 48000.0, 1.0, false, "source of 0 channels"},
        {"10^6 channels", 1000000, 48000, 48000.0, 48000.0, 1.0, false, "source of 1000000 channels"},
        {"samples beyond the file", 2, std::int64_t(1) << 40, 48000.0, 48000.0, 3.0, true, "prepared regions=1 of 1"},
        {"source rate 0", 2, 48000, 0.0, 48000.0, 1.0, false, "at 0 Hz"},
        {"source rate NaN", 2, 48000, nan, 48000.0, 1.0, false, "at 0 Hz"},
        {"source rate 10^9", 2, 48000, 1.0e9, 48000.0, 1.0, false, "at 1e+09 Hz"},
        {"processing rate 0", 2, 48000, 48000.0, 0.0, 1.0, false, "processing rate 0 is out of range"},
        {"processing rate NaN", 2, 48000, 48000.0, nan, 1.0, false, "processing rate nan is out of range"},
        {"processing rate 10^9", 2, 48000, 48000.0, 1.0e9, 1.0, false, "processing rate 1e+09 is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh 1 s, 48 kHz source, then overwrites its properties through the
        // controller. The rendered result must follow those properties, not the real audio length.
        PlayingRegion p(1.0, 48000.0, 1000.0, 0.0, c.regionSeconds);
        p.doc.begin();
        ARAAudioSourceProperties props{};
        props.structSize = sizeof(props);
        props.name = "sine";
        props.sampleCount = c.sampleCount;
        props.sampleRate = c.sourceRate;
        props.channelCount = c.channels;
        p.doc.dc().updateAudioSourceProperties(p.doc.ref(), p.source, &props);
        p.doc.end();
        p.binding.prepare(c.processingRate);
        // The wait must succeed even when preparation rejected the source, so the render always
        // runs.
        ASSERT_TRUE(p.binding.waitUntilLoaded(0, 512, 10000));
        std::vector<float> l(512, 0.5f), r(512, 0.5f);
        ASSERT_TRUE(p.binding.render(true, 0, l.data(), r.data(), 512));
        // The input is 0.5 while the sine peaks near 0.501, and 512 samples at 1 kHz cover over
        // ten periods. A peak above 0.1 therefore means the region played; silence gives 0. With
        // 2^40 samples claimed over 1 s of audio, the first 512 frames still exist, so that case
        // sounds.
        EXPECT_EQ(peakOf(l) > 0.1, c.sounds);
        EXPECT_NE(eventLog().find(c.logText), std::string::npos) << c.logText;
    }
}

// Activation does not read the audio: before the loader has read it a region
// plays silence, the event log says so and the arrangement reports it "not
// loaded yet"; once read, it plays.
TEST(AraPlayback, RegionNotReadYetPlaysSilenceAndIsReported) {
    PlayingRegion p(2.0, 48000.0, 1000.0, 0.0, 2.0);
    // Delaying the host's reads by 150 makes the first render happen before loading completes.
    p.sine->readDelayMs = 150;
    p.binding.prepare(48000.0);
    std::vector<float> l(512), r(512);
    ASSERT_TRUE(p.binding.render(true, 0, l.data(), r.data(), 512));
    EXPECT_EQ(peakOf(l), 0.0);
    araplugin::AraDocumentSnapshot snap;
    ASSERT_TRUE(araplugin::snapshotDocument(snap));
    ASSERT_EQ(snap.regions.size(), 1u);
    EXPECT_TRUE(snap.regions[0].loading);

    ASSERT_TRUE(p.binding.waitUntilLoaded(0, 512, 10000));
    ASSERT_TRUE(p.binding.render(true, 0, l.data(), r.data(), 512));
    EXPECT_GT(peakOf(l), 0.1);
    bool logged = false;
    // The log line is polled for up to 200 × 10 ms rather than read once.
    for (int i = 0; i < 200 && !logged; ++i) {
        logged = eventLog().find("ara: region at 0.000 s not loaded yet") != std::string::npos;
        if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(logged);
    // The delay is reset so the teardown reads are not slowed.
    p.sine->readDelayMs = 0;
}

// A 44.1 kHz recording in a 48 kHz project plays converted: the rendered
// region is the same sine sampled at 48 kHz, from the region's start on.
TEST(AraPlayback, SourceAtAnotherRateIsConverted) {
    struct Case {
        double sourceRate, projectRate, hz;
    } cases[] = {{44100.0, 48000.0, 1000.0}, {96000.0, 44100.0, 15000.0}, {22050.0, 48000.0, 9000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceRate) + "->" + std::to_string(c.projectRate));
        PlayingRegion p(2.0, c.sourceRate, c.hz, 0.5, 1.0);
        p.binding.prepare(c.projectRate);
        // One second of project time from 0.75 s on: the region's middle.
        const auto at = static_cast<std::int64_t>(0.75 * c.projectRate);
        const int frames = static_cast<int>(0.5 * c.projectRate);
        std::vector<float> l(static_cast<std::size_t>(frames)), r(static_cast<std::size_t>(frames));
        ASSERT_TRUE(p.binding.waitUntilLoaded(at, frames, 10000));
        ASSERT_TRUE(p.binding.render(true, at, l.data(), r.data(), frames));
        const double amplitude = std::pow(10.0, -6.0 / 20.0);
        double err = 0.0, sig = 0.0;
        for (int n = 0; n < frames; ++n) {
            // The region places the source's start at 0.5 s, so that offset is subtracted to find
            // the source time.
            const double t = static_cast<double>(at + n) / c.projectRate - 0.5;  // time in the source
            const double ideal = amplitude * std::sin(2.0 * 3.14159265358979323846 * c.hz * t);
            err += (l[static_cast<std::size_t>(n)] - ideal) * (l[static_cast<std::size_t>(n)] - ideal);
            sig += ideal * ideal;
            ASSERT_EQ(l[static_cast<std::size_t>(n)], r[static_cast<std::size_t>(n)]);
        }
        // Error energy over signal energy, in dB. The added 1e-30 keeps log10 finite when the
        // error is exactly zero.
        const double db = 10.0 * std::log10(err / sig + 1e-30);
        std::printf("region %.0f -> %.0f Hz: error %.1f dB\n", c.sourceRate, c.projectRate, db);
        EXPECT_LT(db, -90.0);
    }
}

// A region moved by one second while playing: the next block after the end
// of the editing cycle fades to the new position, the one after plays it,
// and no step between samples is larger than the sine's own. In a source
// longer than the cache holds, the audio a second behind and ahead of the
// playhead is still there.
TEST(AraPlayback, EditsAtTheEndOfAnEditingCycleAreHeardAtTheNextBlock) {
    const double hz = 1000.0, rate = 48000.0;
    const struct {
        double sourceSeconds, playFrom, moveTo;
    } cases[] = {{4.0, 0.5, 1.0}, {60.0, 20.0, 1.0}, {60.0, 20.0, -1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceSeconds) + " s source moved to " + std::to_string(c.moveTo));
        PlayingRegion p(c.sourceSeconds, rate, hz, 0.0, c.sourceSeconds);
        p.binding.prepare(rate);

        constexpr int kBlock = 256;
        std::vector<float> played, r(kBlock);
        // At 1 kHz and 48 kHz a period is 48 samples. Starting 37 samples in keeps block starts
        // off the sine's zero crossings.
        const std::int64_t first = static_cast<std::int64_t>(c.playFrom * rate) + 37;  // not on a whole period
        std::int64_t at = first;
        const int editAfter = 8, blocks = 16;
        const auto second = static_cast<std::int64_t>(rate);
        // The wait covers from a second before the first block, clamped at 0, through the 16
        // blocks plus two seconds.
        ASSERT_TRUE(p.binding.waitUntilLoaded(std::max<std::int64_t>(0, at - second), blocks * kBlock + 2 * second,
                                              10000));
        for (int b = 0; b < blocks; ++b) {
            // The move is applied between rendering block 7 and block 8. Block 8 is the fade and
            // is checked only by the step limit; blocks 0–7 must match the old position and 9–15
            // the new.
            if (b == editAfter) {
                p.doc.begin();
                ARAPlaybackRegionProperties props{};
                props.structSize = sizeof(props);
                props.startInModificationTime = 0.0;
                props.durationInModificationTime = c.sourceSeconds;
                props.startInPlaybackTime = c.moveTo;
                props.durationInPlaybackTime = c.sourceSeconds;
                props.name = "r";
                p.doc.dc().updatePlaybackRegionProperties(p.doc.ref(), p.region, &props);
                p.doc.end();
            }
            std::vector<float> l(kBlock);
            ASSERT_TRUE(p.binding.render(true, at, l.data(), r.data(), kBlock));
            played.insert(played.end(), l.begin(), l.end());
            at += kBlock;
        }
        const auto expected = [&](std::int64_t t, double start) {
            // k is the source sample heard at project frame t when the region starts at start
            // seconds; before the region, the expected sample is 0. For moveTo = -1, k = t +
            // 48000.
            const auto k = t - static_cast<std::int64_t>(start * rate);
            return k < 0 ? 0.0f : p.sine->channels[0][static_cast<std::size_t>(k)];
        };
        for (int n = 0; n < editAfter * kBlock; ++n)
            ASSERT_EQ(played[static_cast<std::size_t>(n)], expected(first + n, 0.0)) << n;
        for (int n = (editAfter + 1) * kBlock; n < blocks * kBlock; ++n)
            ASSERT_EQ(played[static_cast<std::size_t>(n)], expected(first + n, c.moveTo)) << n;
        const double amplitude = std::pow(10.0, -6.0 / 20.0);
        // The sine's largest change per sample is about 2π·hz/rate·amplitude: 2π·1000/48000·0.501
        // ≈ 0.0656. The fade may step at most 5% beyond that.
        const double ownStep = 2.0 * 3.14159265358979323846 * hz / rate * amplitude;
        double worst = 0.0;
        for (std::size_t n = 1; n < played.size(); ++n)
            worst = std::max(worst, std::fabs(static_cast<double>(played[n]) - played[n - 1]));
        std::printf("largest step %.4f, the sine's own %.4f\n", worst, ownStep);
        EXPECT_LT(worst, ownStep * 1.05);
    }
}

}  // namespace
