// Calls into a plug-in that lives on an instance thread, made on that thread:
// the call is posted to the thread and the caller waits for it. While waiting
// the caller answers messages other threads send it (so a plug-in that sends
// to the caller's windows cannot deadlock it) but dispatches nothing posted,
// so the caller is not re-entered while it holds its locks.
#include <mutex>

#include "vst3host/instance_thread.h"

namespace vst3host {

namespace {

constexpr DWORD kWaitSliceMs = 20;

struct ThreadCall {
    std::mutex lock;  // guards the flags; held while the job runs
    const std::function<void(HostedInstance&)>* job = nullptr;
    bool abandoned = false;
    bool done = false;
    bool ran = false;
    HANDLE event = nullptr;
    std::atomic<int> references{2};  // the caller and the posted message
};

void releaseCall(ThreadCall* call) {
    if (call->references.fetch_sub(1) != 1) return;
    CloseHandle(call->event);
    delete call;
}

bool waitAnsweringSends(HANDLE event, std::int32_t timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, kWaitSliceMs, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0) return true;
        if (r == WAIT_OBJECT_0 + 1) {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    }
}

}  // namespace

void runThreadCall(InstanceThread& thread, LPARAM argument) {
    auto* call = reinterpret_cast<ThreadCall*>(argument);
    if (call == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(call->lock);
        if (!call->abandoned && thread.instance != nullptr) {
            (*call->job)(*thread.instance);
            call->ran = true;
        }
        call->done = true;
        SetEvent(call->event);
    }
    releaseCall(call);
}

bool runOnInstanceThread(HostedInstance& instance, const std::function<void(HostedInstance&)>& job,
                         std::int32_t timeoutMs) {
    InstanceThread* thread = instance.thread;
    if (thread == nullptr || GetCurrentThreadId() == thread->threadId.load()) {
        job(instance);
        return true;
    }
    if (threadGone(*thread)) return false;
    auto* call = new ThreadCall();
    call->job = &job;
    call->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (call->event == nullptr) {
        delete call;
        return false;
    }
    retainThreadRecord(*thread);
    if (PostThreadMessageW(thread->threadId.load(), kRunCallMessage, 0, reinterpret_cast<LPARAM>(call)))
        waitAnsweringSends(call->event, timeoutMs);
    else
        releaseCall(call);  // the message's reference: it was never posted
    bool ran = false;
    {
        std::lock_guard<std::mutex> guard(call->lock);
        if (!call->done) call->abandoned = true;
        ran = call->ran;
    }
    releaseCall(call);
    releaseThreadRecord(thread);
    return ran;
}

}  // namespace vst3host
