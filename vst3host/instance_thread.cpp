// Instance threads: each loads one hosted plug-in, owns it and runs a message
// loop for its editor window until it is told to quit. One such load runs in
// the process at a time. At module shutdown every thread is asked to quit and
// waited for together.
#include "vst3host/instance_thread.h"

#include <objbase.h>
#include <process.h>

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "vst3host/editor_window.h"
#include "vst3host/pumping_wait.h"

namespace vst3host {

namespace {

thread_local bool instanceThreadFlag = false;

// Only one loadOnInstanceThread at a time in the process.
std::atomic<bool> loadRunning{false};

constexpr DWORD kStopSliceMs = 20;
constexpr std::size_t kMaxStopWaits = 60;

struct ThreadList {
    std::mutex lock;
    std::vector<InstanceThread*> threads;
};

ThreadList& threadList() {
    static ThreadList* list = new ThreadList();  // never destroyed: threads may outlive static teardown
    return *list;
}

HANDLE manualEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

void closeHandle(HANDLE& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

void destroyRecord(InstanceThread* thread) {
    closeHandle(thread->started);
    closeHandle(thread->loaded);
    closeHandle(thread->stopped);
    closeHandle(thread->editorOpened);
    closeHandle(thread->editorClosed);
    closeHandle(thread->thread);
    delete thread;
}

void removeFromList(InstanceThread* thread) {
    ThreadList& list = threadList();
    std::lock_guard<std::mutex> guard(list.lock);
    list.threads.erase(std::remove(list.threads.begin(), list.threads.end(), thread), list.threads.end());
}

void runMessageLoop(InstanceThread& thread) {
    MSG msg;
    while (!thread.quitRequested.load()) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) break;
        // A WM_QUIT posted by a plug-in to this thread is not ours: the
        // thread keeps serving its plug-in until the host lets it go.
        if (got == 0) continue;
        if (msg.hwnd == nullptr) {
            switch (msg.message) {
                case kOpenEditorMessage:
                    thread.editorState.store(kEditorOpening);
                    if (IsWindow(thread.editorHwnd.load()))
                        frontThreadEditor(thread);  // a second request while the first was on its way
                    else
                        openThreadEditor(thread);
                    SetEvent(thread.editorOpened);
                    continue;
                case kCloseEditorMessage:
                    closeThreadEditor(thread);
                    SetEvent(thread.editorClosed);
                    continue;
                case kFrontEditorMessage:
                    frontThreadEditor(thread);
                    continue;
                case kRunCallMessage:
                    runThreadCall(thread, msg.lParam);
                    continue;
                case kQuitThreadMessage:
                    return;
                default:
                    break;
            }
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

unsigned __stdcall threadMain(void* argument) {
    auto* thread = static_cast<InstanceThread*>(argument);
    instanceThreadFlag = true;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the thread's message queue
    SetEvent(thread->started);
    thread->threadId.store(GetCurrentThreadId());

    auto* instance = new HostedInstance();
    std::string error;
    const bool loaded = loadInstance(*instance, thread->path, thread->classId, thread->sampleRate,
                                     thread->maxBlock, error);
    thread->loadResult.store(loaded ? 1 : 0);
    if (!loaded) {
        delete instance;
        thread->errorText = error.substr(0, kMaxErrorText);
        removeFromList(thread);
        SetEvent(thread->loaded);
        if (SUCCEEDED(com)) CoUninitialize();
        releaseThreadRecord(thread);
        return 0;
    }
    instance->thread = thread;
    thread->instance = instance;
    SetEvent(thread->loaded);

    runMessageLoop(*thread);

    closeThreadEditor(*thread);
    thread->instance = nullptr;
    unloadInstance(*instance);
    delete instance;
    removeFromList(thread);
    SetEvent(thread->stopped);
    if (SUCCEEDED(com)) CoUninitialize();
    releaseThreadRecord(thread);
    return 0;
}

}  // namespace

void retainThreadRecord(InstanceThread& thread) { thread.references.fetch_add(1); }

void releaseThreadRecord(InstanceThread* thread) {
    if (thread != nullptr && thread->references.fetch_sub(1) == 1) destroyRecord(thread);
}

void requestThreadQuit(InstanceThread& thread) {
    thread.quitRequested.store(true);
    const DWORD id = thread.threadId.load();
    if (id != 0) PostThreadMessageW(id, kQuitThreadMessage, 0, 0);
}

bool threadGone(const InstanceThread& thread) { return thread.threadId.load() == 0 || thread.quitRequested.load(); }

std::int32_t threadsWithEditorOpen() {
    ThreadList& list = threadList();
    std::lock_guard<std::mutex> guard(list.lock);
    std::int32_t count = 0;
    for (const InstanceThread* thread : list.threads) {
        if (thread->editorOpen.load() != 0) ++count;
    }
    return count;
}

bool isInstanceThreadId(DWORD threadId) {
    ThreadList& list = threadList();
    std::lock_guard<std::mutex> guard(list.lock);
    for (const InstanceThread* thread : list.threads) {
        if (thread->threadId.load() == threadId) return true;
    }
    return false;
}

bool isInstanceThread() { return instanceThreadFlag; }

InstanceThread* loadOnInstanceThread(const std::string& path, const ClassId& classId, double sampleRate,
                                     std::int32_t blockSize, std::string& error, bool& busy, std::int32_t timeoutMs) {
    busy = false;
    bool idle = false;
    if (!loadRunning.compare_exchange_strong(idle, true)) {
        busy = true;
        error = "another plug-in is still loading";
        return nullptr;
    }
    auto* thread = new InstanceThread();
    thread->path = path;
    thread->classId = classId;
    thread->sampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    thread->maxBlock = blockSize > 0 ? blockSize : 512;
    thread->started = manualEvent();
    thread->loaded = manualEvent();
    thread->stopped = manualEvent();
    thread->editorOpened = manualEvent();
    thread->editorClosed = manualEvent();
    thread->references.store(2);  // the thread's and this loader's

    // Started suspended so that every listed record has its handle and id.
    unsigned id = 0;
    const uintptr_t handle = thread->loaded != nullptr
                                 ? _beginthreadex(nullptr, 0, threadMain, thread, CREATE_SUSPENDED, &id)
                                 : 0;
    if (handle == 0) {
        destroyRecord(thread);
        loadRunning.store(false);
        error = "could not create the plug-in thread";
        return nullptr;
    }
    {
        ThreadList& list = threadList();
        std::lock_guard<std::mutex> guard(list.lock);
        thread->thread = reinterpret_cast<HANDLE>(handle);
        thread->threadId.store(id);
        list.threads.push_back(thread);
    }
    ResumeThread(thread->thread);

    const bool signalled = pumpingWait(thread->loaded, static_cast<std::uint32_t>(std::max(timeoutMs, 0)));
    if (signalled && thread->loadResult.load() == 1) {
        loadRunning.store(false);
        releaseThreadRecord(thread);
        return thread;
    }
    if (!signalled) {
        // The load goes on; the thread finds the request when it ends and stops.
        requestThreadQuit(*thread);
        error = "plug-in load timed out";
    } else {
        // The thread wrote its text before it signalled and is ending.
        error = thread->errorText.empty() ? std::string("plug-in load failed") : thread->errorText;
    }
    loadRunning.store(false);
    releaseThreadRecord(thread);
    return nullptr;
}

HostedInstance* threadInstance(InstanceThread* thread) { return thread != nullptr ? thread->instance : nullptr; }

void releaseInstance(HostedInstance* instance) {
    if (instance == nullptr) return;
    if (InstanceThread* thread = instance->thread) {
        requestThreadQuit(*thread);  // the thread unloads and destroys the instance
        return;
    }
    unloadInstance(*instance);
    delete instance;
}

std::int32_t stopInstanceThreads(std::int32_t timeoutMs) {
    // Duplicated thread handles stay valid however soon a thread ends, and
    // are signalled only once the thread has left this module's code.
    std::vector<HANDLE> waits;
    {
        ThreadList& list = threadList();
        std::lock_guard<std::mutex> guard(list.lock);
        for (InstanceThread* thread : list.threads) {
            HANDLE copy = nullptr;
            if (DuplicateHandle(GetCurrentProcess(), thread->thread, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0))
                waits.push_back(copy);
            requestThreadQuit(*thread);
        }
    }
    const DWORD start = GetTickCount();
    const DWORD count = static_cast<DWORD>(std::min(waits.size(), kMaxStopWaits));
    while (count > 0) {
        const DWORD r = WaitForMultipleObjects(count, waits.data(), TRUE, kStopSliceMs);
        pumpMessages();
        if (r < WAIT_OBJECT_0 + count || r == WAIT_FAILED) break;
        if (GetTickCount() - start > static_cast<DWORD>(std::max(timeoutMs, 0))) break;
    }
    std::int32_t running = 0;
    for (HANDLE handle : waits) {
        if (WaitForSingleObject(handle, 0) != WAIT_OBJECT_0) ++running;
        CloseHandle(handle);
    }
    if (running > 0)
        zel::logLinef("thread: %d instance thread(s) did not stop - module will be pinned", static_cast<int>(running));
    return running;
}

}  // namespace vst3host
