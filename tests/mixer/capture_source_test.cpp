// The choice of the instance that feeds the capture, and the reset when it
// changes hands.
#include "mixer/capture_source.h"

#include <gtest/gtest.h>

#include <vector>

#include "graph/capture_buffer.h"
#include "mixer/instance_context.h"

namespace zel {
namespace {

TEST(CaptureSourceTest, RanksTheCurrentInstanceThenSummingThenLowestChannel) {
    struct Case {
        bool current;
        std::int32_t role, channel, rank;
    };
    const Case cases[] = {
        {true, kRoleChannel, 5, 0}, {true, kRoleNeither, 0, 0},   {false, kRoleSumming, 0, 1},
        {false, kRoleChannel, 0, 2}, {false, kRoleChannel, 7, 9}, {false, kRoleChannel, 9, 20},
        {false, kRoleNeither, 0, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(captureRank(c.current, c.role, c.channel), c.rank) << c.role << "/" << c.channel;
}

TEST(CaptureSourceTest, OneInstanceFeedsAndABetterOneTakesOver) {
    using Claim = CaptureSource::Claim;
    CaptureSource source;
    // Channels 2 and 1 process in turn: the first claimer feeds until the
    // lower channel asks, which takes over; the higher one then skips.
    EXPECT_EQ(source.claim(30, captureRank(false, kRoleChannel, 2), 0), Claim::TookOver);
    EXPECT_EQ(source.claim(30, captureRank(false, kRoleChannel, 2), 10), Claim::Feed);
    EXPECT_EQ(source.claim(20, captureRank(false, kRoleChannel, 1), 10), Claim::TookOver);
    EXPECT_EQ(source.claim(30, captureRank(false, kRoleChannel, 2), 20), Claim::Skip);
    EXPECT_EQ(source.claim(20, captureRank(false, kRoleChannel, 1), 20), Claim::Feed);
    // The user opens channel 2's editor: it becomes current and wins.
    EXPECT_EQ(source.claim(30, captureRank(true, kRoleChannel, 2), 30), Claim::TookOver);
    EXPECT_EQ(source.claim(20, captureRank(false, kRoleChannel, 1), 30), Claim::Skip);
    EXPECT_EQ(source.source(), 30u);
    // It stops processing without a word: after the stale time the other one
    // takes over; before it, it does not.
    EXPECT_EQ(source.claim(20, captureRank(false, kRoleChannel, 1), 30 + kCaptureSourceStaleMs), Claim::Skip);
    EXPECT_EQ(source.claim(20, captureRank(false, kRoleChannel, 1), 31 + kCaptureSourceStaleMs), Claim::TookOver);
    // A release hands over at once; releasing someone else's claim does nothing.
    source.release(30);
    EXPECT_EQ(source.source(), 20u);
    source.release(20);
    EXPECT_EQ(source.source(), 0u);
    EXPECT_EQ(source.claim(30, captureRank(false, kRoleChannel, 2), 40), Claim::TookOver);
}

TEST(CaptureSourceTest, TheCaptureHoldsOnlyTheFeedingInstancesBlocks) {
    // Two instances process interleaved blocks, as one audio thread serving
    // two tracks does; each appends only when its claim lets it, and a new
    // source resets the capture first.
    CaptureBuffer capture;
    CaptureSource source;
    const std::vector<float> one(512, 0.25f), two(512, 0.5f);
    auto block = [&](std::uint64_t key, std::int32_t rank, const std::vector<float>& samples, std::uint32_t now) {
        const CaptureSource::Claim claim = source.claim(key, rank, now);
        if (claim == CaptureSource::Claim::Skip) return;
        if (claim == CaptureSource::Claim::TookOver) {
            capture.reset(48000.0);
            capture.setSource(kRoleChannel, static_cast<std::int32_t>(key));
        }
        capture.append(samples.data(), samples.data(), 512);
    };
    for (std::uint32_t i = 0; i < 8; ++i) {
        block(2, captureRank(false, kRoleChannel, 2), two, i);
        block(1, captureRank(false, kRoleChannel, 1), one, i);
    }
    // Channel 2 fed one block, then channel 1 took over and reset.
    EXPECT_EQ(capture.fillCount(), 8u * 512u);
    EXPECT_EQ(capture.sourceChannel(), 1);
    std::vector<float> left(8 * 512), right(8 * 512);
    ASSERT_EQ(capture.copyNewest(left.size(), left.data(), right.data()), left.size());
    for (float v : left) ASSERT_EQ(v, 0.25f);
}

}  // namespace
}  // namespace zel
