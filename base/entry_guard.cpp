#include "base/entry_guard.h"

#include <atomic>

namespace zel {
namespace {

std::atomic<unsigned long> g_audioFailures{0};

}  // namespace

void logEntryFailure(const char* where, const char* what) noexcept {
    try {
        logLinef("%s failed: %s", where != nullptr ? where : "entry", what != nullptr ? what : "");
    } catch (...) {
        // Out of memory even for the log line: nothing more can be said.
    }
}

void noteAudioThreadFailure() noexcept { g_audioFailures.fetch_add(1, std::memory_order_relaxed); }

void reportAudioThreadFailures(const char* where) noexcept {
    const unsigned long count = g_audioFailures.exchange(0, std::memory_order_relaxed);
    if (count == 0) return;
    try {
        logLinef("%s: %lu audio blocks passed unprocessed after an exception", where, count);
    } catch (...) {
    }
}

}  // namespace zel
