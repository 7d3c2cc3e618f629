// Thread timers (no window): the message loop of the thread that set one
// dispatches its WM_TIMER to timerProc, which finds the owner by the id.
#include "shell/idle_timer.h"

#include <windows.h>

#include <map>
#include <mutex>

namespace zel {

namespace {

struct IdleTimer {
    UINT_PTR id = 0;
    IdleTick tick = nullptr;
    void* owner = nullptr;
};

std::mutex& timersLock() {
    static std::mutex lock;
    return lock;
}

std::map<UINT_PTR, IdleTimer*>& timers() {
    static std::map<UINT_PTR, IdleTimer*> map;
    return map;
}

void CALLBACK timerProc(HWND, UINT, UINT_PTR id, DWORD) {
    IdleTimer* timer = nullptr;
    {
        std::lock_guard<std::mutex> guard(timersLock());
        const auto it = timers().find(id);
        if (it != timers().end()) timer = it->second;
    }
    // Timers are stopped on the thread that serves them, so the record
    // outlives this call.
    if (timer != nullptr) timer->tick(timer->owner);
}

}  // namespace

void* startIdleTimer(IdleTick tick, void* owner, unsigned intervalMs) {
    auto* timer = new IdleTimer{0, tick, owner};
    timer->id = SetTimer(nullptr, 0, intervalMs, &timerProc);
    if (timer->id == 0) {
        delete timer;
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(timersLock());
    timers()[timer->id] = timer;
    return timer;
}

void stopIdleTimer(void* handle) {
    auto* timer = static_cast<IdleTimer*>(handle);
    if (timer == nullptr) return;
    KillTimer(nullptr, timer->id);
    {
        std::lock_guard<std::mutex> guard(timersLock());
        timers().erase(timer->id);
    }
    delete timer;
}

}  // namespace zel
