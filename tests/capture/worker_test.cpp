/*
 * Tests the analysis worker, which turns audio appended to a capture buffer into feature reports
 * published to a report store, and the process-wide worker that its users start and release. The
 * fixture gives each test its own capture, store and worker. Tests append audio, call poll with a
 * millisecond clock they advance by hand, and check whether a report was published, the store's
 * generation count, the report's figures and its JSON text. The tests expect a report only when
 * new audio has arrived, the capture holds at least 4096 frames, and 800 ms have passed since the
 * previous attempt. Report serialization and the shared worker's user counting are tested
 * separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_worker.h"
#include "analysis/feature_report.h"
#include "base/json.h"
#include "graph/capture_buffer.h"
#include "tests/capture/capture_fixtures.h"

namespace {

using zel::AnalysisWorker;
using zel::FeatureReport;

// A worker on a capture and a store of its own, driven through poll().
class Worker : public ::testing::Test {
protected:
    std::unique_ptr<zel::CaptureBuffer> capture = std::make_unique<zel::CaptureBuffer>();
    zel::ReportStore store;
    // The worker is built from the capture and the store, so it must be declared after both,
    // because members are initialised in declaration order.
    AnalysisWorker worker{*capture, store};

    // Writes a 440 Hz sine at the given amplitude, as if sampled at 48 kHz, with the same block on
    // both channels; 48000 frames make one second.
    void appendSine(std::uint64_t frames, float amplitude = 0.5f) {
        std::vector<float> block(frames);
        for (std::uint64_t i = 0; i < frames; ++i) {
            block[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
        }
        // The frame count is narrowed to 32 bits, so a block must stay below 2^31 frames.
        capture->append(block.data(), block.data(), static_cast<std::int32_t>(frames));
    }
    // The left vector's size sets the frame count, so the right vector must be at least as long.
    void append(const std::vector<float>& left, const std::vector<float>& right) {
        capture->append(left.data(), right.data(), static_cast<std::int32_t>(left.size()));
    }
};

TEST_F(Worker, PublishesOnlyAfterNewAudio) {
    // An empty capture publishes nothing, whatever the clock reads, and the worker's text stays
    // the empty object.
    for (std::uint32_t now : {0u, 1000u, 5000u, 100000u}) EXPECT_FALSE(worker.poll(now));
    EXPECT_EQ(store.generation(), 0u);
    EXPECT_EQ(worker.reportText(), "{}");

    // One second at 48 kHz is well above the 4096-frame minimum.
    appendSine(48000);
    EXPECT_TRUE(worker.poll(101000));
    EXPECT_EQ(store.generation(), 1u);
    // The transport stops: nothing new, nothing published, the report stays.
    for (std::uint32_t now : {102000u, 110000u, 200000u}) EXPECT_FALSE(worker.poll(now));
    EXPECT_EQ(store.generation(), 1u);
    EXPECT_TRUE(store.read().hasData);
    // Once a report is published, the worker's text is the JSON of the stored report.
    EXPECT_EQ(worker.reportText(), zel::reportToJson(store.read()));
}

TEST_F(Worker, MeasuresTheNewestFourSecondsAndDescribesTheCapture) {
    struct Case {
        std::uint64_t captured;
        bool published;
        std::uint64_t frames;
        double captureSeconds;
        bool captureFull;
    };
    // Each case gives the frames captured, whether a report appears, how many frames it measures,
    // how long the capture lasts, and whether it is full. 4095 is one short of the minimum. 10 s
    // measures only the newest 4 s, which is 192000 frames. 31 s leaves 30 s held and flags the
    // capture full.
    const Case cases[] = {
        {4095, false, 0, 0, false},
        {4096, true, 4096, 4096.0 / 48000.0, false},
        {10 * 48000, true, 4 * 48000, 10.0, false},
        {31 * 48000, true, 4 * 48000, 30.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.captured);
        // Each case starts from an empty capture, so frame counts don't carry over between cases.
        capture->reset(48000.0);
        // Numbered frames: the window must be the newest ones.
        captest::appendNumbered(*capture, 0, c.captured);
        const std::uint64_t before = store.generation();
        // The static keeps its value across iterations, so the polls fall at 1000, 2000, 3000 and
        // 4000 ms, each more than 800 ms after the previous attempt.
        static std::uint32_t now = 0;
        now += 1000;
        EXPECT_EQ(worker.poll(now), c.published);
        if (!c.published) {
            EXPECT_EQ(store.generation(), before);
            continue;
        }
        const FeatureReport r = store.read();
        EXPECT_TRUE(r.hasData);
        EXPECT_EQ(r.frames, c.frames);
        EXPECT_DOUBLE_EQ(r.captureSeconds, c.captureSeconds);
        EXPECT_EQ(r.captureFull, c.captureFull);
        EXPECT_EQ(r.sampleRate, 48000.0);
        EXPECT_EQ(r.targetLufs, -14.0);
        EXPECT_TRUE(r.hasEnvelope);
        // The loudest frame of the window is its newest (frame numbers grow).
        const double newest = static_cast<double>(captest::kWriterStride + c.captured - 1);
        EXPECT_NEAR(r.samplePeakDb, 20.0 * std::log10(newest), 1e-9);
    }
}

TEST_F(Worker, TooLittleAudioRestartsTheSpacing) {
    appendSine(4095);
    EXPECT_FALSE(worker.poll(1000));  // attempt, no report
    appendSine(1000);
    // No report has been published yet, so it is the failed attempt at 1000 that holds this poll
    // back.
    EXPECT_FALSE(worker.poll(1700));  // within 800 ms of the attempt
    EXPECT_TRUE(worker.poll(1800));
    // The report covers 4095 + 1000 = 5095 frames, the whole capture, because that is under four
    // seconds.
    EXPECT_EQ(store.read().frames, 5095u);
}

TEST_F(Worker, ReportsAtMostEvery800Ms) {
    std::vector<std::uint32_t> published;
    for (std::uint32_t now = 100; now <= 5000; now += 100) {
        appendSine(4800);  // a block every 100 ms
        if (worker.poll(now)) published.push_back(now);
    }
    // 4800 frames every 100 ms is real time at 48 kHz. Fifty polls over 4.9 s with 800 ms spacing
    // leave room for at least five reports.
    ASSERT_GE(published.size(), 5u);
    for (std::size_t i = 1; i < published.size(); ++i) EXPECT_GE(published[i] - published[i - 1], 800u);
    // The 32-bit millisecond clock wraps after 49 days; the spacing holds across.
    appendSine(4800);
    // Unsigned subtraction carries the spacing across the wrap: 0x100 − 0xFFFFFF00 is 0x200, and
    // 0x300 − 0xFFFFFF00 is 0x400.
    EXPECT_TRUE(worker.poll(0xFFFFFF00u));
    appendSine(4800);
    EXPECT_FALSE(worker.poll(0x100u));  // 512 ms later
    EXPECT_TRUE(worker.poll(0x300u));   // 1024 ms later
}

TEST_F(Worker, DerivedFigures) {
    // Silence: no loudness, so no PLR and PSR.
    append(std::vector<float>(48000, 0.0f), std::vector<float>(48000, 0.0f));
    ASSERT_TRUE(worker.poll(1000));
    FeatureReport r = store.read();
    // Silence measures −120 LUFS integrated, unlike the empty report's minus infinity, and the
    // figures that need loudness stay at zero.
    EXPECT_EQ(r.integratedLufs, -120.0);
    EXPECT_EQ(r.plrDb, 0.0);
    EXPECT_EQ(r.psrDb, 0.0);
    EXPECT_TRUE(r.silent);
    const std::string text = worker.reportText();
    EXPECT_NE(text.find("\"silent\":true"), std::string::npos) << text;
    EXPECT_NE(text.find("\"pitched\":false"), std::string::npos) << text;
    // The text must parse and carry eight numeric band levels, even for silence.
    const zel::JsonValue parsed = zel::parseJson(text);
    const zel::JsonValue* bands = zel::arrayMember(parsed, "bandsDb8");
    ASSERT_NE(bands, nullptr);
    ASSERT_EQ(bands->items.size(), 8u);
    for (const zel::JsonValue& band : bands->items) EXPECT_TRUE(band.isNumber());

    // Two clipped runs, on four seconds of tone (so short-term loudness is measured too).
    capture->reset(48000.0);
    // An amplitude of 0.3 stays clear of full scale, so only the samples forced below clip.
    std::vector<float> left(4 * 48000), right(4 * 48000);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = right[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
    }
    // Three samples at +1 on the left from frame 1000 and five at −1 on the right from frame 9000
    // give one run in each channel.
    for (std::size_t i = 1000; i < 1003; ++i) left[i] = 1.0f;
    for (std::size_t i = 9000; i < 9005; ++i) right[i] = -1.0f;
    append(left, right);
    ASSERT_TRUE(worker.poll(2000));
    r = store.read();
    EXPECT_EQ(r.clippedRunCount, 2);
    EXPECT_EQ(r.clippedSampleCount, 6);
    EXPECT_FALSE(r.silent);
    // PLR is true peak minus integrated loudness; PSR is true peak minus the loudest short-term
    // loudness.
    EXPECT_DOUBLE_EQ(r.plrDb, r.truePeakDbtp - r.integratedLufs);
    EXPECT_DOUBLE_EQ(r.psrDb, r.truePeakDbtp - r.shortTermMaxLufs);
}

TEST_F(Worker, PeakEnvelopeOf192Segments) {
    // 4096 frames: segments of 21 frames; the last 64 frames are not used.
    std::vector<float> left(4096, 0.0f), right(4096, 0.0f);
    left[5 * 21] = -0.8f;         // first frame of segment 5
    right[7 * 21 + 20] = 0.6f;    // last frame of segment 7
    left[7 * 21 + 3] = 0.4f;
    left[191 * 21 + 20] = 0.2f;   // last used frame
    right[192 * 21] = 0.9f;       // after the last segment
    append(left, right);
    ASSERT_TRUE(worker.poll(1000));
    const FeatureReport r = store.read();
    // Each of the 192 points is the largest absolute value in its 21 frames, covering 192 × 21 =
    // 4032 frames. Segment 7 keeps 0.6 over 0.4, and the 0.9 at frame 4032 lies outside every
    // segment.
    for (std::size_t j = 0; j < zel::kPeakEnvelopePoints; ++j) {
        const float expected = j == 5 ? 0.8f : j == 7 ? 0.6f : j == 191 ? 0.2f : 0.0f;
        EXPECT_EQ(r.peakEnvelope[j], expected) << j;
    }
}

TEST_F(Worker, HandsEveryReportToTheSink) {
    // These are static because the sink lambda captures nothing, and they record what the sink
    // saw.
    static int calls = 0;
    static std::uint64_t framesSeen = 0;
    zel::setReportSink([](const FeatureReport& r) {
        ++calls;
        framesSeen = r.frames;
    });
    // 10000 frames is under four seconds, so the whole capture is measured.
    appendSine(10000);
    ASSERT_TRUE(worker.poll(1000));
    // The sink is cleared right after the poll, so reports from later tests don't reach these
    // counters.
    zel::setReportSink(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(framesSeen, 10000u);
}

// Until the worker has measured something, readers get the empty report:
// nothing measured, levels at the floor, a neutral stereo image and the
// worker's loudness target; too little audio does not change that.
TEST_F(Worker, ReadersGetTheEmptyReportUntilTheFirstAnalysis) {
    // 4095 frames is one short of what a report needs.
    appendSine(4095);
    EXPECT_FALSE(worker.poll(1000));
    EXPECT_EQ(store.generation(), 0u);
    const FeatureReport r = store.read();
    EXPECT_FALSE(r.hasData);
    EXPECT_EQ(r.sampleRate, 48000.0);
    EXPECT_EQ(r.frames, 0u);
    // Integrated loudness starts at minus infinity, while the other levels start at the −120
    // floor.
    EXPECT_EQ(r.integratedLufs, -std::numeric_limits<double>::infinity());
    for (double level : {r.shortTermMaxLufs, r.momentaryMaxLufs, r.truePeakDbtp, r.samplePeakDb, r.rmsDb, r.headroomDb}) {
        EXPECT_EQ(level, -120.0);
    }
    EXPECT_EQ(r.rangeLu, 0.0);
    EXPECT_EQ(r.correlation, 1.0);
    EXPECT_EQ(r.targetLufs, -14.0);
    EXPECT_EQ(r.captureSeconds, 0.0);
    EXPECT_FALSE(r.hasEnvelope || r.captureFull || r.silent || r.pitched);
    EXPECT_EQ(worker.reportText(), "{}");
}

TEST(Report, JsonMembersInOrder) {
    FeatureReport r;
    r.hasData = true;
    r.frames = 192000;
    r.captureSeconds = 12.5;
    r.integratedLufs = -18.25;
    r.pitched = true;
    r.transientCount = 7;
    r.clippedRunCount = 2;
    r.bandsDb8 = {-1, -2, -3, -4, -5, -6, -7, -8};
    // Role 1 with channel 3 is written as a captureTrack object naming the channel role and the
    // channel.
    r.captureRole = 1;
    r.captureChannel = 3;
    const std::string text = zel::reportToJson(r);
    const zel::JsonValue parsed = zel::parseJson(text);
    ASSERT_TRUE(parsed.isObject()) << text;
    std::vector<std::string> keys;
    for (const auto& member : parsed.members) keys.push_back(member.first);
    // The JSON keeps this fixed member order; fields such as the peak envelope and the clipped
    // sample count are not written.
    const std::vector<std::string> expected = {
        "hasData",      "frames",          "captureSeconds", "captureFull",   "sampleRate",       "integratedLufs",
        "shortTermMaxLufs", "momentaryMaxLufs", "rangeLu",   "truePeakDbtp",  "rmsDb",            "plrDb",
        "psrDb",        "headroomDb",      "centroidHz",     "rolloff85Hz",   "flatness",         "f0Hz",
        "pitched",      "harmonicityRatio", "transientCount", "crestDb",      "correlation",      "width",
        "dcOffset",     "clippedRunCount", "silent",         "bandsDb8",      "captureTrack"};
    EXPECT_EQ(keys, expected);
    // The compact form has no space anywhere, not even after colons and commas.
    EXPECT_EQ(text.find(' '), std::string::npos);  // compact
    EXPECT_TRUE(zel::boolMember(parsed, "hasData", false));
    EXPECT_EQ(zel::numberMember(parsed, "frames", 0), 192000.0);
    EXPECT_EQ(zel::numberMember(parsed, "captureSeconds", 0), 12.5);
    EXPECT_EQ(zel::numberMember(parsed, "integratedLufs", 0), -18.25);
    EXPECT_EQ(zel::numberMember(parsed, "transientCount", 0), 7.0);
    EXPECT_EQ(zel::numberMember(parsed, "clippedRunCount", 0), 2.0);
    EXPECT_NE(text.find("\"bandsDb8\":[-1,-2,-3,-4,-5,-6,-7,-8],"), std::string::npos) << text;
    EXPECT_NE(text.find("\"captureTrack\":{\"role\":\"channel\",\"channel\":3}}"), std::string::npos) << text;
}

// The process-wide worker runs while any user holds it.
TEST(WorkerUsers, RunsUntilTheLastUserReleases) {
    // Only the addresses of these locals are used, as user identities.
    int a = 0, b = 0, stranger = 0;
    zel::AnalysisWorker& worker = zel::analysisWorker();
    zel::startWorker(48000.0, &a);
    zel::startWorker(44100.0, &b);
    zel::startWorker(44100.0, &b);  // a second set-up of the same user
    EXPECT_TRUE(worker.running());
    // User b, set up twice, counts once, so there are two users.
    EXPECT_EQ(zel::workerUserCount(), 2u);
    // The rate of the latest start wins.
    EXPECT_EQ(zel::captureBuffer().sampleRate(), 44100.0);

    zel::releaseWorker(&a);
    zel::releaseWorker(&stranger);  // never started it
    zel::releaseWorker(&a);         // already released
    // Neither the stranger's release nor the repeated release removes b, so the worker keeps
    // running.
    EXPECT_TRUE(worker.running());
    zel::releaseWorker(&b);
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(zel::workerUserCount(), 0u);

    // A rate of zero leaves the capture at 48000 Hz, not at the 44100 Hz set before.
    zel::startWorker(0.0, &a);
    EXPECT_TRUE(worker.running());
    EXPECT_EQ(zel::captureBuffer().sampleRate(), 48000.0);
    // Stops the worker and drops every user at once, whoever still holds it.
    zel::stopWorkerAtExit();
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(zel::workerUserCount(), 0u);
}

TEST(WorkerUsers, TheRunningWorkerPublishesCapturedAudio) {
    int user = 0;
    // Clears the shared capture, so the report counts only the frames appended here.
    zel::resetCapture(48000.0);
    // The generation before starting is what the wait compares against.
    const std::uint64_t seen = zel::latestReportStore().generation();
    zel::startWorker(48000.0, &user);
    std::vector<float> block(512, 0.1f);
    // 20 blocks of 512 make 10240 frames, over the 4096 needed.
    for (int i = 0; i < 20; ++i) zel::appendCapture(block.data(), block.data(), 512);
    // Waits up to 3000 ms for a generation newer than the one seen.
    const bool published = zel::latestReportStore().waitNewer(seen, 3000);
    // Released before the assertion, so a failed wait still stops the worker for later tests.
    zel::releaseWorker(&user);
    ASSERT_TRUE(published);
    const FeatureReport r = zel::readLatestReport();
    EXPECT_EQ(r.frames, 20u * 512u);
    EXPECT_EQ(zel::workerReportText(), zel::reportToJson(r));
}

}  // namespace
