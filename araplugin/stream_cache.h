// The block cache a playback renderer plays from: a fixed pool of blocks of
// audio at the processing rate, each holding a stretch of one source's
// timeline, filled by the renderer's loader thread and read by the audio
// thread without locks.
//
// A block is named by a key (source number and block number within that
// source's timeline; 0 names none). The loader is the only writer: it takes
// a block out of use (key 0), waits until the audio thread is not reading it
// (a block's time at most), fills it and publishes it with its new key. The
// audio thread names the block it reads before checking its key, so the
// loader never overwrites a block that is being read.
//
// Size: kStreamBlocks x kStreamBlockFrames stereo frames of 32-bit floats,
// 12 MiB, whatever the length or number of the regions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace araplugin {

constexpr std::int64_t kStreamBlockFrames = 16384;
constexpr int kStreamBlocks = 96;

class StreamCache {
public:
    StreamCache();
    StreamCache(const StreamCache&) = delete;
    StreamCache& operator=(const StreamCache&) = delete;

    static std::uint64_t keyOf(std::uint32_t source, std::int64_t block) {
        return (static_cast<std::uint64_t>(source) << 44) | (static_cast<std::uint64_t>(block) & ((1ull << 44) - 1));
    }

    // Audio thread (or any reader): the slot holding `key`, named as being
    // read until release(); -1 when no block holds it.
    int acquire(std::uint64_t key) const;
    void release(int slot) const { readers_[slot].fetch_sub(1); }
    const float* left(int slot) const { return data_.get() + static_cast<std::size_t>(slot) * 2 * kStreamBlockFrames; }
    const float* right(int slot) const { return left(slot) + kStreamBlockFrames; }
    // Whether a block holds `key` (no read follows).
    bool holds(std::uint64_t key) const;

    // Loader thread only.
    std::uint64_t keyAt(int slot) const { return keys_[slot].load(std::memory_order_relaxed); }
    // Takes the slot out of use and returns its two buffers to fill.
    float* beginWrite(int slot);
    void publish(int slot, std::uint64_t key) { keys_[slot].store(key); }

private:
    std::unique_ptr<float[]> data_;
    mutable std::atomic<std::uint64_t> keys_[kStreamBlocks];
    mutable std::atomic<int> readers_[kStreamBlocks];
};

}  // namespace araplugin
