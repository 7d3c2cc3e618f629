// A repeating timer served by the calling thread's message loop (the host's
// UI thread), for the controller's periodic work that must never run on the
// audio thread. Where there are no windows it does not exist.
#pragma once

namespace zel {

using IdleTick = void (*)(void* owner);

// Null when no timer could be made (or the build has no windows).
void* startIdleTimer(IdleTick tick, void* owner, unsigned intervalMs);
// Stops a timer from startIdleTimer on the thread that started it; null is ignored.
void stopIdleTimer(void* timer);

}  // namespace zel
