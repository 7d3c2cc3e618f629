// The output parameter changes of a hosted plug-in on their way from its
// processing call (the audio thread) to its edit controller (the plug-in's own
// thread, off the audio path): a fixed ring of (parameter, value) pairs with
// one writer and one reader, no locks and no allocation. A change that finds
// the ring full is dropped and counted; a later change of the same parameter
// usually follows.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace vst3host {

struct OutputChange {
    std::uint32_t id = 0;
    double value = 0.0;  // normalised
};

class OutputQueue {
public:
    static constexpr std::uint32_t kRoom = 256;  // a power of two

    // Audio thread (the one writer).
    bool push(std::uint32_t id, double value) {
        const std::uint32_t write = write_.load(std::memory_order_relaxed);
        if (write - read_.load(std::memory_order_acquire) >= kRoom) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        ring_[write % kRoom] = OutputChange{id, value};
        write_.store(write + 1, std::memory_order_release);
        return true;
    }

    // The one reader at a time (the caller serialises readers).
    bool pop(OutputChange& out) {
        const std::uint32_t read = read_.load(std::memory_order_relaxed);
        if (read == write_.load(std::memory_order_acquire)) return false;
        out = ring_[read % kRoom];
        read_.store(read + 1, std::memory_order_release);
        return true;
    }

    // Any thread.
    bool waiting() const { return read_.load(std::memory_order_acquire) != write_.load(std::memory_order_acquire); }
    std::uint32_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    std::array<OutputChange, kRoom> ring_{};
    std::atomic<std::uint32_t> write_{0};
    std::atomic<std::uint32_t> read_{0};
    std::atomic<std::uint32_t> dropped_{0};
};

}  // namespace vst3host
