// The platform part of the wake-up windows: hidden message-only windows that
// wake an instance on its own thread to apply the edits queued for its track.
// Where there are no windows every operation does nothing.
#pragma once

#include <cstdint>

namespace zel {

// Private message that asks a wake-up window to drain its instance's edits.
constexpr unsigned kWakeMessage = 0x8041;

// A message-only window on the calling thread whose timer (400 ms) and wake
// message run drainById(peerId); null when it cannot be made.
void* createWakeWindow(std::uint64_t peerId);
// The window exists and belongs to the calling thread.
bool wakeWindowOnThisThread(void* window);
// Posts the wake message; false when the window is gone.
bool postWake(void* window);
// Posts a close message to the window.
void closeWakeWindow(void* window);

}  // namespace zel
