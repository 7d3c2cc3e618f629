// Stereo delay lines for keeping parallel paths in time: a ring that holds
// the recent history of one signal, and a tap that reads it a set number of
// samples late. When a tap's delay changes it fades from the old delay to the
// new one over kAlignFadeFrames, so that a re-alignment never clicks.
//
// Rings are sized off the audio thread (when the graph's or the mixer's
// delays are planned); the audio thread only writes and reads them, and
// grows one only for a block longer than any planned for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel {

// Samples over which a tap moves from one delay to another.
constexpr std::uint32_t kAlignFadeFrames = 512;

// Where a consumer reads a ring: its delay, and while a change fades in, the
// delay it comes from and how many samples of the fade are left.
struct DelayTap {
    std::uint32_t delay = 0;
    std::uint32_t previous = 0;
    std::uint32_t fadeLeft = 0;

    // The delays the ring must hold for this tap.
    std::uint32_t longest() const { return fadeLeft > 0 && previous > delay ? previous : delay; }
    bool active() const { return delay > 0 || fadeLeft > 0; }
    // A new delay: faded in from the current one (not on the audio thread).
    void retarget(std::uint32_t to) {
        if (to == delay) return;
        previous = delay;
        delay = to;
        fadeLeft = kAlignFadeFrames;
    }
};

class DelayRing {
public:
    // Sizes the ring for taps up to `longestDelay` read after blocks of up to
    // `blockFrames`; a longest delay of 0 frees it (nothing reads it). The
    // newest history is kept. Not on the audio thread.
    void plan(std::uint32_t longestDelay, std::size_t blockFrames);
    std::uint32_t longestDelay() const { return longest_; }
    bool inUse() const { return longest_ > 0; }
    std::size_t capacity() const { return left_.size(); }

    // Audio thread. Appends a block (right may equal left); grows the ring
    // only for a block longer than any it was planned for.
    void write(const float* left, const float* right, std::size_t frames);
    // Audio thread. The block just written, `tap` samples late, into out
    // (which must not be the ring's own memory); advances the tap's fade.
    void read(DelayTap& tap, float* outLeft, float* outRight, std::size_t frames);

private:
    // Room for `frames` samples per side, keeping the newest history.
    void reserve(std::size_t frames);
    void ensureRoom(std::size_t frames, std::uint32_t delay) {
        if (capacity() < frames + delay) reserve(frames + delay);
    }
    void readAt(std::uint32_t delay, float* outLeft, float* outRight, std::size_t frames) const;

    std::vector<float> left_, right_;
    std::size_t write_ = 0;  // next position written
    std::uint32_t longest_ = 0;
};

}  // namespace zel
