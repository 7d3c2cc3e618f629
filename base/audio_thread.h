// A thread-local marker that tells code it runs inside the host's audio callback.
// The processor sets it for the duration of each process call; logging and the
// session read it to keep blocking work off the audio thread.
#pragma once

#include <cstdint>
#include <mutex>

namespace zel {

bool inAudioCallback();
void setInAudioCallback(bool inside);

// Tries `lock`, yielding and then napping between tries (base/short_nap.h),
// for at most `waitNs` nanoseconds of the monotonic clock: the audio thread's
// only way to take a lock.
bool lockWithin(std::mutex& lock, std::int64_t waitNs);

// A block the audio thread gave up because a lock stayed busy beyond its
// bounded wait: counted process-wide and logged (without waiting or
// formatting on the audio thread). `where` is a literal naming the lock.
void countSkippedBlock(const char* where);
// Blocks given up so far in this process.
std::uint64_t skippedBlockCount();

// Sets the marker for a scope and clears it on every way out.
class AudioCallbackScope {
public:
    AudioCallbackScope() : previous_(inAudioCallback()) { setInAudioCallback(true); }
    ~AudioCallbackScope() { setInAudioCallback(previous_); }
    AudioCallbackScope(const AudioCallbackScope&) = delete;
    AudioCallbackScope& operator=(const AudioCallbackScope&) = delete;

private:
    bool previous_;
};

}  // namespace zel
