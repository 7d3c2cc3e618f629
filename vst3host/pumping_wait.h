// Waiting for another thread's event without starving the waiting thread's
// windows: the thread's messages are dispatched while it waits. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vst3host {

// Waits for `event` in 20 ms slices, dispatching every queued message of the
// calling thread after each slice. True when the event is signalled, false
// once more than `timeoutMs` passed.
bool pumpingWait(HANDLE event, std::uint32_t timeoutMs);

// Dispatches every message queued for the calling thread.
void pumpMessages();

}  // namespace vst3host
