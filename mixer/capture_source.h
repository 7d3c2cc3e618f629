// Which instance feeds the process-wide capture. The capture describes one
// signal, so one instance at a time appends to it: the instance the user works
// with, else a summing instance, else the lowest processing channel. Each
// processing instance asks once per block, on its audio thread; the choice is
// a few atomics, takes no lock and allocates nothing. An instance that stops
// processing gives the capture up; one that stops without saying so loses it
// when it has not fed it for kCaptureSourceStaleMs. Whoever takes the capture
// over resets it, so no measurement mixes two tracks.
#pragma once

#include <atomic>
#include <cstdint>

namespace zel {

constexpr std::uint32_t kCaptureSourceStaleMs = 500;

// Lower ranks win: 0 for the instance the user works with, 1 for a summing
// instance, 2 + channel for a channel instance, 20 for any other.
std::int32_t captureRank(bool current, std::int32_t role, std::int32_t channel);

class CaptureSource {
public:
    enum class Claim { Skip, Feed, TookOver };

    // Audio thread, once per block: whether the instance `key` (non-zero,
    // stable for its life) with `rank` feeds the capture with this block.
    // TookOver: it has just become the source and must reset the capture
    // before appending.
    Claim claim(std::uint64_t key, std::int32_t rank, std::uint32_t nowMs);
    // The instance stops processing: the next claimer takes over.
    void release(std::uint64_t key);
    // The feeding instance's key (0: none).
    std::uint64_t source() const { return key_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> key_{0};
    std::atomic<std::int32_t> rank_{0};
    std::atomic<std::uint32_t> beatMs_{0};
};

// The process-wide choice.
CaptureSource& captureSource();

}  // namespace zel
