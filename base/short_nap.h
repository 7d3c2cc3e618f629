// A sleep of some tens of microseconds that needs no wineserver: for the
// block hand-off with ZELPluginHost.exe (vst3host/isolation_block.h), and for
// an audio thread's bounded wait for a lock (base/audio_thread.h).
//
// Under Wine every wait on an event is a round trip through the wineserver
// for the side that sets it and for the side that wakes, a few hundred
// microseconds on a busy machine. Wine serves a non-alertable
// NtDelayExecution with a plain timed sleep of the calling thread instead, so
// a thread that polls a sequence number with short naps hears of a block
// within one nap (its length plus Linux's timer slack, about 50 us). Windows
// rounds such a sleep up to a timer tick; there `shortNap()` is null and the
// hand-off sleeps on its events, which Windows wakes within microseconds.
// Elsewhere (the native build) it is a plain 20 us sleep.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace zel {

using ShortNap = void (*)();

#ifdef _WIN32
namespace nap_detail {
using DelayExecution = LONG(NTAPI*)(BOOLEAN alertable, const LARGE_INTEGER* interval);
inline DelayExecution delayExecution() {
    static const DelayExecution delay = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return DelayExecution{};
        return reinterpret_cast<DelayExecution>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDelayExecution")));
    }();
    return delay;
}
inline void nap() {
    LARGE_INTEGER length;
    length.QuadPart = -200;  // 20 us, relative
    delayExecution()(FALSE, &length);
}
}  // namespace nap_detail

// The nap under Wine; null on Windows. Resolved once; any thread.
inline ShortNap shortNap() { return nap_detail::delayExecution() != nullptr ? &nap_detail::nap : nullptr; }
#else
namespace nap_detail {
inline void nap() {
    const timespec length{0, 20000};
    nanosleep(&length, nullptr);
}
}  // namespace nap_detail

inline ShortNap shortNap() { return &nap_detail::nap; }
#endif

}  // namespace zel
