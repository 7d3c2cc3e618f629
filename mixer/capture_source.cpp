/*
 * Decides which instance feeds the shared capture from a rank and a heartbeat time. Each claim by
 * the holder refreshes both. A lower rank, or a holder silent past the stale limit, is displaced
 * through one compare-exchange. A release clears the key only if the caller still holds it.
 */
#include "mixer/capture_source.h"

#include "mixer/instance_context.h"

namespace zel {

// For example, channel 3 gives 5, while a channel role with channel -1 or at least kMixerChannels
// falls to 20.
std::int32_t captureRank(bool current, std::int32_t role, std::int32_t channel) {
    if (current) return 0;
    if (role == kRoleSumming) return 1;
    if (role == kRoleChannel && channel >= 0 && channel < kMixerChannels) return 2 + channel;
    return 20;
}

CaptureSource::Claim CaptureSource::claim(std::uint64_t key, std::int32_t rank, std::uint32_t nowMs) {
    std::uint64_t holder = key_.load(std::memory_order_acquire);
    if (holder == key) {
        rank_.store(rank, std::memory_order_relaxed);
        beatMs_.store(nowMs, std::memory_order_relaxed);
        return Claim::Feed;
    }
    // Unsigned subtraction keeps the age right when the millisecond clock wraps.
    const bool free = holder == 0 || nowMs - beatMs_.load(std::memory_order_relaxed) > kCaptureSourceStaleMs;
    // An equal rank never displaces a live holder, so two equal instances do not alternate block
    // by block.
    if (!free && rank >= rank_.load(std::memory_order_relaxed)) return Claim::Skip;
    // A failed exchange means another instance changed the holder since the load; this block is
    // skipped and the next claim tries again.
    if (!key_.compare_exchange_strong(holder, key, std::memory_order_acq_rel, std::memory_order_acquire))
        return Claim::Skip;
    rank_.store(rank, std::memory_order_relaxed);
    beatMs_.store(nowMs, std::memory_order_relaxed);
    return Claim::TookOver;
}

void CaptureSource::release(std::uint64_t key) {
    std::uint64_t expected = key;
    key_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel, std::memory_order_relaxed);
}

CaptureSource& captureSource() {
    static CaptureSource source;
    return source;
}

}  // namespace zel
