#include "base/audio_thread.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/log_values.h"
#include "base/short_nap.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zel {

namespace {

#ifdef _WIN32
// MinGW emulates `thread_local` with a block it allocates under a global
// mutex on a thread's first access: a host's audio thread would pay that in
// its first process call. A system slot, taken when the module loads, costs
// neither (TlsGetValue and TlsSetValue never allocate for the first 64 slots).
const DWORD audioSlot = TlsAlloc();
#else
thread_local bool tInAudioCallback = false;
#endif

std::atomic<std::uint64_t> skippedBlocks{0};

// How long a bounded lock wait yields before it naps, and the nap: resolved
// when the module loads, so that no audio thread pays for it.
constexpr std::int64_t kYieldNs = 30000;
const ShortNap lockNap = shortNap();

}  // namespace

#ifdef _WIN32
bool inAudioCallback() { return audioSlot != TLS_OUT_OF_INDEXES && TlsGetValue(audioSlot) != nullptr; }
void setInAudioCallback(bool inside) {
    if (audioSlot != TLS_OUT_OF_INDEXES) TlsSetValue(audioSlot, inside ? reinterpret_cast<LPVOID>(1) : nullptr);
}
#else
bool inAudioCallback() { return tInAudioCallback; }
void setInAudioCallback(bool inside) { tInAudioCallback = inside; }
#endif

bool lockWithin(std::mutex& lock, std::int64_t waitNs) {
    if (lock.try_lock()) return true;
    // The holder is mostly another audio thread a few microseconds from done,
    // so the wait yields at first. A holder still busy after kYieldNs has
    // likely been preempted; where a nap of microseconds exists the wait naps
    // from then on, so that this core goes idle and the scheduler can move
    // the holder here, where a thread that only yields keeps the core busy
    // and the holder waits behind whatever took its own.
    const ShortNap nap = lockNap;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto waited = std::chrono::steady_clock::now() - start;
        if (nap != nullptr && waited >= std::chrono::nanoseconds(kYieldNs))
            nap();
        else
            std::this_thread::yield();
        if (lock.try_lock()) return true;
        if (std::chrono::steady_clock::now() - start >= std::chrono::nanoseconds(waitNs)) return false;
    }
}

void countSkippedBlock(const char* where) {
    const std::uint64_t total = skippedBlocks.fetch_add(1, std::memory_order_relaxed) + 1;
    logValues("proc: block skipped, %s lock busy beyond its bounded wait (%llu so far)", where,
              static_cast<unsigned long long>(total));
}

std::uint64_t skippedBlockCount() { return skippedBlocks.load(std::memory_order_relaxed); }

}  // namespace zel
