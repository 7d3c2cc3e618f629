// CPU time of the calling thread and of the process, for the benches that
// report a share of one core.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace bench {

#ifdef _WIN32
inline double seconds(const FILETIME& t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
}
#else
inline double clockSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
#endif

// CPU seconds (user and kernel) the calling thread has used.
inline double threadCpuSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    return seconds(kernel) + seconds(user);
#else
    return clockSeconds(CLOCK_THREAD_CPUTIME_ID);
#endif
}

// CPU seconds (user and kernel) the whole process has used. Some Windows
// layers (Wine) report no per-thread times; a bench whose other threads sleep
// reads its measured thread from this instead.
inline double processCpuSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return seconds(kernel) + seconds(user);
#else
    return clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
#endif
}

}  // namespace bench
