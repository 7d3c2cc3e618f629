/*
 * Tests CaptureBuffer, a stereo ring of kCaptureCapacity frames. copyRecent copies the newest
 * frames for a span of seconds, never less than half a second, and copies nothing below 2048
 * frames. The fill count saturates as the oldest frames are overwritten, missing channels are
 * stored as silence, reset clears the buffer and sets the rate, and copyNewest reports the fill it
 * used. appendNumbered stores each frame's number as the left value, so expectFrames can check
 * position and order. The last two tests split an append into claim, write and finish through
 * CaptureTestAccess, showing that frames publish only in claim order and that copies skip frames a
 * claim may overwrite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "graph/capture_buffer.h"
#include "tests/capture/capture_fixtures.h"

namespace {

using captest::appendNumbered;
using zel::CaptureBuffer;
using zel::kCaptureCapacity;

constexpr std::uint64_t kRate = 48000;

// Each test gets its own ring (the process-wide one is shared).
class Capture : public ::testing::Test {
protected:
    std::unique_ptr<CaptureBuffer> capture = std::make_unique<CaptureBuffer>();
    std::vector<float> left, right;

    // Checks the count and both sizes, that the first and last left values equal the expected
    // frame numbers, and that every frame in between is in order.
    void expectFrames(std::uint64_t copied, std::uint64_t firstFrame, std::uint64_t count) {
        ASSERT_EQ(copied, count);
        ASSERT_EQ(left.size(), count);
        ASSERT_EQ(right.size(), count);
        EXPECT_EQ(left.front(), static_cast<float>(firstFrame));
        EXPECT_EQ(left.back(), static_cast<float>(firstFrame + count - 1));
        EXPECT_EQ(captest::checkNumbered(left.data(), right.data(), count), "");
    }
};

TEST_F(Capture, CopiesTheNewestFrames) {
    // 8 seconds are asked for but only one is held, so all 48000 frames are copied.
    appendNumbered(*capture, 0, kRate);  // one second
    EXPECT_EQ(capture->fillCount(), kRate);
    expectFrames(capture->copyRecent(8.0, left, right), 0, kRate);

    appendNumbered(*capture, kRate, kRate / 2);
    // 72000 frames are now held, so a one-second copy starts at frame 24000.
    expectFrames(capture->copyRecent(1.0, left, right), kRate / 2, kRate);
}

TEST_F(Capture, AskingForLessThanHalfASecondCopiesHalfASecond) {
    appendNumbered(*capture, 0, kCaptureCapacity);
    // Half a second is 24000 frames at 48 kHz.
    const std::uint64_t newestHalf = kCaptureCapacity - kRate / 2;
    // A small, zero, negative or NaN span is raised to half a second.
    const double asked[] = {0.1, 0.0, -3.0, std::numeric_limits<double>::quiet_NaN()};
    for (double seconds : asked) {
        SCOPED_TRACE(seconds);
        expectFrames(capture->copyRecent(seconds, left, right), newestHalf, kRate / 2);
    }
    // An infinite span copies the whole ring from frame 0.
    expectFrames(capture->copyRecent(std::numeric_limits<double>::infinity(), left, right), 0, kCaptureCapacity);
}

TEST_F(Capture, SaturatesAfterThirtySecondsAndOverwritesTheOldest) {
    // That is 1488100 frames. The write position wraps to total modulo the capacity, and a
    // 40-second copy starts at total minus the capacity.
    const std::uint64_t total = 31 * kRate + 100;
    appendNumbered(*capture, 0, total);
    EXPECT_EQ(capture->fillCount(), kCaptureCapacity);
    EXPECT_EQ(capture->writePosition(), total % kCaptureCapacity);
    expectFrames(capture->copyRecent(40.0, left, right), total - kCaptureCapacity, kCaptureCapacity);
}

TEST_F(Capture, FewerThan2048FramesCopyNothing) {
    struct Case {
        std::uint64_t captured;
        double rate;
        double seconds;
        std::uint64_t expected;
    };
    // Both the held frames and the span in frames at the given rate must reach 2048. At 2 kHz half
    // a second is 1000 frames, so nothing is copied; at 4096 Hz it is exactly 2048.
    const Case cases[] = {
        {2047, 48000, 8, 0},
        {2048, 48000, 8, 2048},
        {100000, 2000, 0.5, 0},         // half a second is only 1000 frames at 2 kHz
        {100000, 4096, 0.5, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.captured << " frames at " << c.rate);
        capture->reset(c.rate);
        appendNumbered(*capture, 0, c.captured);
        // Filled with 7 so a copy of nothing can be shown to leave the vectors untouched.
        left.assign(3, 7.0f);
        right.assign(3, 7.0f);
        const std::uint64_t copied = capture->copyRecent(c.seconds, left, right);
        EXPECT_EQ(copied, c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(left, std::vector<float>(3, 7.0f));  // untouched
        } else {
            expectFrames(copied, c.captured - c.expected, c.expected);
        }
    }
}

TEST_F(Capture, MissingChannelsAreCapturedAsSilence) {
    std::vector<float> ones(4096, 1.0f);
    // The missing channel is stored as zeros: the first 2048 frames have silent right samples, and
    // the next 2048 have silent left samples.
    capture->append(ones.data(), nullptr, 2048);
    capture->append(nullptr, ones.data(), 2048);
    ASSERT_EQ(capture->copyRecent(1.0, left, right), 4096u);
    EXPECT_EQ(left[0], 1.0f);
    EXPECT_EQ(right[0], 0.0f);
    EXPECT_EQ(left[4095], 0.0f);
    EXPECT_EQ(right[4095], 1.0f);
}

TEST_F(Capture, ResetForgetsTheFramesAndTakesTheRate) {
    appendNumbered(*capture, 0, 10000);
    EXPECT_TRUE(capture->hasNewData());

    // A rate of 0 falls back to 48000.
    capture->reset(0.0);
    EXPECT_EQ(capture->sampleRate(), 48000.0);
    EXPECT_EQ(capture->fillCount(), 0u);
    EXPECT_FALSE(capture->hasNewData());
    EXPECT_EQ(capture->copyRecent(8.0, left, right), 0u);

    capture->reset(44100.0);
    EXPECT_EQ(capture->sampleRate(), 44100.0);
    // The stored values start at 500000 even though the ring was just emptied; the copy checks
    // those values.
    appendNumbered(*capture, 500000, 3000);
    EXPECT_TRUE(capture->hasNewData());
    EXPECT_EQ(capture->fillCount(), 3000u);
    expectFrames(capture->copyRecent(8.0, left, right), 500000, 3000);

    // takeNewData reports the flag and clears it.
    EXPECT_TRUE(capture->takeNewData());
    EXPECT_FALSE(capture->takeNewData());
}

TEST_F(Capture, CopyNewestReportsTheFillItUsed) {
    appendNumbered(*capture, 0, 5000);
    std::vector<float> l(8000), r(8000);
    std::uint64_t fill = 0;
    // 8000 frames are asked for but only 5000 are held, so 5000 are copied and 5000 is reported as
    // the fill.
    EXPECT_EQ(capture->copyNewest(8000, l.data(), r.data(), &fill), 5000u);
    EXPECT_EQ(fill, 5000u);
    EXPECT_EQ(capture->copyNewest(64, l.data(), r.data()), 64u);
    // The newest 64 of 5000 frames start at 5000 - 64 = 4936.
    EXPECT_EQ(l[0], 4936.0f);
    EXPECT_EQ(captest::checkNumbered(l.data(), r.data(), 64), "");
}

TEST(CaptureProcessWide, FunctionsReachOneBuffer) {
    // A negative rate also falls back to 48000, and the process-wide buffer is emptied.
    zel::resetCapture(-1.0);
    EXPECT_EQ(zel::captureBuffer().sampleRate(), 48000.0);
    appendNumbered(zel::captureBuffer(), 0, 4096);
    std::vector<float> block(64, 0.25f);
    zel::appendCapture(block.data(), block.data(), 64);
    std::vector<float> left, right;
    // 4096 numbered frames plus the 64-frame block make 4160, and the newest value is the block's
    // 0.25.
    ASSERT_EQ(zel::copyRecent(1.0, left, right), 4160u);
    EXPECT_EQ(left.back(), 0.25f);
    // Empties the shared buffer again at 48 kHz for whatever runs next.
    zel::resetCapture(48000.0);
}

}  // namespace

namespace zel {
// Exposes the three steps of an append, claim, write and finish, so a test can pause between them.
struct CaptureTestAccess {
    static std::uint64_t claim(CaptureBuffer& c, std::uint64_t count) { return c.claim(count); }
    static void write(CaptureBuffer& c, std::uint64_t first, const std::vector<float>& left,
                      const std::vector<float>& right) {
        c.write(first, left.data(), right.data(), left.size());
    }
    static void finish(CaptureBuffer& c, std::uint64_t count) { c.finish(count); }
};
}  // namespace zel

namespace {

using zel::CaptureTestAccess;

// Appends held between their steps, as when two audio threads append at once.
TEST_F(Capture, ABlockIsPublishedOnlyWhenEveryEarlierClaimIsWritten) {
    appendNumbered(*capture, 0, 4096, 1, captest::kBlock);
    std::vector<float> l1(captest::kBlock), r1(captest::kBlock), l2(captest::kBlock), r2(captest::kBlock);
    captest::numberedBlock(l1, r1, 4096, 1);
    captest::numberedBlock(l2, r2, 0, 2);

    // Claims reserve consecutive ranges in the order they are made.
    const std::uint64_t firstClaim = CaptureTestAccess::claim(*capture, captest::kBlock);
    const std::uint64_t secondClaim = CaptureTestAccess::claim(*capture, captest::kBlock);
    EXPECT_EQ(secondClaim, firstClaim + captest::kBlock);  // separate ranges: the blocks cannot interleave
    CaptureTestAccess::write(*capture, secondClaim, l2, r2);
    // Finishing only the later block publishes nothing, because the earlier claim is still
    // unwritten.
    CaptureTestAccess::finish(*capture, captest::kBlock);
    // The later block is written, but the earlier one is not: nothing new is readable.
    EXPECT_EQ(capture->publishedFrames(), 4096u);
    EXPECT_EQ(capture->fillCount(), 4096u);
    expectFrames(capture->copyRecent(8.0, left, right), 0, 4096);

    CaptureTestAccess::write(*capture, firstClaim, l1, r1);
    CaptureTestAccess::finish(*capture, captest::kBlock);
    // Once the earlier block is written and finished, both blocks publish together.
    EXPECT_EQ(capture->publishedFrames(), 4096u + 2 * captest::kBlock);
    ASSERT_EQ(capture->copyRecent(8.0, left, right), 4096u + 2 * captest::kBlock);
    EXPECT_EQ(captest::checkWholeBlocks(left.data(), right.data(), left.size(), 0), "");
    EXPECT_EQ(left[4096], 4096.0f);
    // The first frame of the second claim holds writer 2's block, so the blocks sit in claim
    // order, not in the order they finished.
    EXPECT_EQ(right[4096 + captest::kBlock], 2.0f * captest::kWriterStride);
}

TEST_F(Capture, ACopyDropsTheOldestFramesAClaimMayOverwrite) {
    appendNumbered(*capture, 0, kCaptureCapacity, 1, captest::kBlock);
    // A block is claimed (and perhaps half written) over the oldest frames.
    CaptureTestAccess::claim(*capture, captest::kBlock);
    // The copy starts kBlock frames later, leaving out the range the pending claim may overwrite.
    expectFrames(capture->copyRecent(60.0, left, right), captest::kBlock, kCaptureCapacity - captest::kBlock);
    std::vector<float> l(8192), r(8192);
    EXPECT_EQ(capture->copyNewest(8192, l.data(), r.data()), 8192u);  // the newest frames are untouched
    // The newest frame is still the last one appended.
    EXPECT_EQ(l[8191], static_cast<float>(kCaptureCapacity - 1));
}

}  // namespace
