// Builds without windows: no instance gets a wake-up window, so queued edits
// are applied only by explicit drains.
#include "mixer/wake_window.h"

namespace zel {

void* createWakeWindow(std::uint64_t) { return nullptr; }
bool wakeWindowOnThisThread(void*) { return false; }
bool postWake(void*) { return false; }
void closeWakeWindow(void*) {}

}  // namespace zel
