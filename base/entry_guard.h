// The boundary between the host (or any caller across a module boundary) and
// the plug-in: no C++ exception may cross it. Every entry point the host calls
// runs its body through `guardEntry`, which turns an exception into the entry's
// documented failure answer and one line in the event log.
//
// Not for the audio thread (logging there only queues, but what() may have
// been built with allocations the thread must not free): `process` catches on
// its own and reports through `noteAudioThreadFailure`.
#pragma once

#include <exception>
#include <new>

#include "base/log.h"

namespace zel {

// Logs "<where> failed: <what>" (once per failure) and returns nothing.
void logEntryFailure(const char* where, const char* what) noexcept;

template <class Result, class Body>
Result guardEntry(const char* where, Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        logEntryFailure(where, e.what());
    } catch (...) {
        logEntryFailure(where, "unknown exception");
    }
    return failure;
}

// For entries that answer nothing.
template <class Body>
void guardVoidEntry(const char* where, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        logEntryFailure(where, e.what());
    } catch (...) {
        logEntryFailure(where, "unknown exception");
    }
}

// The audio thread's record of a caught exception: counted without logging,
// reported later from a non-realtime thread by `reportAudioThreadFailures`.
void noteAudioThreadFailure() noexcept;
void reportAudioThreadFailures(const char* where) noexcept;

}  // namespace zel
