// Builds without windows have no message loop to serve a timer; the owner's
// periodic work is then called directly (tests do).
#include "shell/idle_timer.h"

namespace zel {

void* startIdleTimer(IdleTick, void*, unsigned) { return nullptr; }
void stopIdleTimer(void*) {}

}  // namespace zel
