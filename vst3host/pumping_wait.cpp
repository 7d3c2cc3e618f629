/*
 * Implements both waits as loops of short message-aware waits, each followed by draining the
 * thread's queue, so windows owned by the waiting thread keep being serviced.
 */
#include "vst3host/pumping_wait.h"

namespace vst3host {

namespace {
constexpr DWORD kSliceMs = 20;
// QS_ALLINPUT | QS_ALLPOSTMESSAGE as one mask.
constexpr DWORD kWakeMask = 0x1CFF;
}  // namespace

void pumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool pumpingWait(HANDLE event, std::uint32_t timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, kSliceMs, kWakeMask);
        pumpMessages();
        if (r == WAIT_OBJECT_0 || WaitForSingleObject(event, 0) == WAIT_OBJECT_0) return true;
        if (r == WAIT_FAILED) return false;
        // Unsigned subtraction keeps the elapsed time correct across a wrap of the tick count.
        if (GetTickCount() - start > timeoutMs) return false;
    }
}

}  // namespace vst3host
