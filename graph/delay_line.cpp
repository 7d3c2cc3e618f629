/*
 * Keeps each ring as two float vectors that share one write position. A write copies a block in at
 * most two memcpy runs across the wrap, and a read finds a tap's start by stepping back frames
 * plus delay from the write position. Planning sizes a ring for its longest tap plus one block and
 * frees it when nothing is delayed. Growing keeps the history in time order. While a tap's fade
 * runs, the read mixes the old delay's samples into the new delay's output, one sample at a time.
 */
#include "graph/delay_line.h"

#include <algorithm>
#include <cstring>

namespace zel {

void DelayRing::reserve(std::size_t frames) {
    const std::size_t old = capacity();
    if (frames <= old) return;
    // The history in time order first, the newest last; the rest reads as
    // silence from before the ring knew anything.
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    for (std::size_t i = 0; i < old; ++i) {
        // Unrolls the old ring from write_, its oldest sample. Example with old 4 and write_ 1:
        // indexes 1, 2, 3, 0 become 0..3.
        const std::size_t from = (write_ + i) % old;
        left[i] = left_[from];
        right[i] = right_[from];
    }
    left_.swap(left);
    right_.swap(right);
    // frames exceeds old here, so this is old itself. Writing goes on after the newest copied
    // sample, and the zeros beyond it read as the oldest history.
    write_ = old % frames;
}

void DelayRing::plan(std::uint32_t longestDelay, std::size_t blockFrames) {
    longest_ = longestDelay;
    if (longestDelay == 0) {
        std::vector<float>().swap(left_);
        std::vector<float>().swap(right_);
        write_ = 0;
        return;
    }
    // Room for the longest delay plus one block, so readAt's start never passes the write
    // position.
    reserve(std::size_t{longestDelay} + blockFrames);
}

void DelayRing::write(const float* left, const float* right, std::size_t frames) {
    if (longest_ == 0) return;
    ensureRoom(frames, longest_);
    const std::size_t size = capacity();
    const std::size_t first = std::min(frames, size - write_);
    std::memcpy(left_.data() + write_, left, first * sizeof(float));
    std::memcpy(right_.data() + write_, right, first * sizeof(float));
    // Copies the part of the block that wraps to the ring's start; this copies zero bytes when the
    // block fits before the end.
    std::memcpy(left_.data(), left + first, (frames - first) * sizeof(float));
    std::memcpy(right_.data(), right + first, (frames - first) * sizeof(float));
    write_ = (write_ + frames) % size;
}

void DelayRing::readAt(std::uint32_t delay, float* outLeft, float* outRight, std::size_t frames) const {
    const std::size_t size = capacity();
    // Adding 2 * size keeps the unsigned sum from dropping below zero before the modulo. Example
    // with size 1000, write_ 100, frames 256 and delay 300: (100 + 2000 - 556) % 1000 = 544.
    const std::size_t start = (write_ + 2 * size - frames - delay) % size;  // size >= frames + delay
    const std::size_t first = std::min(frames, size - start);
    std::memcpy(outLeft, left_.data() + start, first * sizeof(float));
    std::memcpy(outRight, right_.data() + start, first * sizeof(float));
    std::memcpy(outLeft + first, left_.data(), (frames - first) * sizeof(float));
    std::memcpy(outRight + first, right_.data(), (frames - first) * sizeof(float));
}

void DelayRing::read(DelayTap& tap, float* outLeft, float* outRight, std::size_t frames) {
    if (capacity() < frames + tap.longest()) {  // not planned for this tap: silence
        std::memset(outLeft, 0, frames * sizeof(float));
        std::memset(outRight, 0, frames * sizeof(float));
        return;
    }
    readAt(tap.delay, outLeft, outRight, frames);
    if (tap.fadeLeft == 0) return;
    // Linear crossfade from the old delay to the new one, sample by sample.
    const std::size_t size = capacity();
    std::size_t from = (write_ + 2 * size - frames - tap.previous) % size;
    const std::size_t fading = std::min<std::size_t>(frames, tap.fadeLeft);
    for (std::size_t i = 0; i < fading; ++i) {
        // Example: on the fade's first sample (fadeLeft 512, i 0) the new delay gets 1/513. On its
        // last sample it gets 512/513, and the next sample uses the new delay alone.
        const float newShare =
            static_cast<float>(kAlignFadeFrames - tap.fadeLeft + i + 1) / static_cast<float>(kAlignFadeFrames + 1);
        outLeft[i] = left_[from] + (outLeft[i] - left_[from]) * newShare;
        outRight[i] = right_[from] + (outRight[i] - right_[from]) * newShare;
        from = from + 1 == size ? 0 : from + 1;
    }
    tap.fadeLeft -= static_cast<std::uint32_t>(fading);
}

}  // namespace zel
