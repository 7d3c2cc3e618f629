/*
 * One relaxed atomic counter shared by every processor in the process; only its change matters,
 * not ordering.
 */
#include "shell/audio_block_counter.h"

#include <atomic>

namespace zel {
namespace {
std::atomic<std::uint64_t> blocks{0};
}

void countAudioBlock() { blocks.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t audioBlockCount() { return blocks.load(std::memory_order_relaxed); }

}  // namespace zel
