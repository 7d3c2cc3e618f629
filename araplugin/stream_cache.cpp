#include "araplugin/stream_cache.h"

#include <thread>

namespace araplugin {

StreamCache::StreamCache() : data_(new float[static_cast<std::size_t>(kStreamBlocks) * 2 * kStreamBlockFrames]) {
    for (int s = 0; s < kStreamBlocks; ++s) {
        keys_[s].store(0);
        readers_[s].store(0);
    }
}

// The reader counts itself in before it checks the key, and the loader
// clears the key before it checks the count (both sequentially consistent):
// either the reader sees the cleared key or the loader sees the reader.
int StreamCache::acquire(std::uint64_t key) const {
    if (key == 0) return -1;
    for (int s = 0; s < kStreamBlocks; ++s) {
        if (keys_[s].load(std::memory_order_relaxed) != key) continue;
        readers_[s].fetch_add(1);
        if (keys_[s].load() == key) return s;
        readers_[s].fetch_sub(1);
    }
    return -1;
}

bool StreamCache::holds(std::uint64_t key) const {
    if (key == 0) return false;
    for (int s = 0; s < kStreamBlocks; ++s)
        if (keys_[s].load(std::memory_order_acquire) == key) return true;
    return false;
}

float* StreamCache::beginWrite(int slot) {
    keys_[slot].store(0);
    while (readers_[slot].load() != 0) std::this_thread::yield();
    return data_.get() + static_cast<std::size_t>(slot) * 2 * kStreamBlockFrames;
}

}  // namespace araplugin
