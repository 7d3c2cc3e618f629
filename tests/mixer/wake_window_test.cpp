// Wake-up windows: an edit queued for another instance's track is applied on
// that instance's own thread, woken by the window's message or its timer.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "graph/builtin_param.h"
#include "mixer/session.h"
#include "mixer/wake_window.h"

namespace {

// An instance living on a thread of its own that pumps window messages like a
// host's UI thread.
class InstanceOnThread {
public:
    InstanceOnThread() {
        thread_ = std::thread([this] {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
            context_ = zel::createContext();
            threadId_ = GetCurrentThreadId();
            ready_ = true;
            while (!stop_) {
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            }
            zel::releaseContext(context_);
            // Let the posted close reach the window before the thread ends.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        });
        while (!ready_) std::this_thread::yield();
    }
    ~InstanceOnThread() {
        stop_ = true;
        thread_.join();
    }
    zel::InstanceContext* context() const { return context_; }
    DWORD threadId() const { return threadId_; }

private:
    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    zel::InstanceContext* context_ = nullptr;
    DWORD threadId_ = 0;
};

zel::RemoteEdit insertGain(int track) {
    zel::RemoteEdit edit;
    edit.track = track;
    edit.kind = zel::kEditInsert;
    edit.builtinKind = zel::kGainNode;
    edit.name = zel::builtinName(zel::kGainNode);
    edit.vendor = "ZEL";
    edit.flag = 1;
    edit.autoWire = 1;
    return edit;
}

bool waitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (done()) return true;
        Sleep(10);
    }
    return done();
}

}  // namespace

TEST(WakeWindow, RemoteEditIsAppliedOnTheTargetsThread) {
    zel::InstanceContext* first = zel::createContext();
    zel::InstanceContext* second = zel::createContext();
    {
        InstanceOnThread third;
        zel::InstanceContext* target = third.context();
        ASSERT_EQ(target->channel.load(), 2);
        void* window = target->wakeWindow.load();
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(zel::wakeWindowOnThisThread(window));
        EXPECT_EQ(GetWindowThreadProcessId(static_cast<HWND>(window), nullptr), third.threadId());
        EXPECT_TRUE(zel::hasWakeWindow(2));

        // Queued from this thread, which never pumps messages: only the
        // target's own thread can apply it.
        const std::uint64_t published = target->publishCount.load();
        ASSERT_TRUE(zel::queueRemoteEdit(insertGain(2)));
        ASSERT_TRUE(waitFor([&] { return target->graph.nodeCount() == 1; }, 3000));
        ASSERT_TRUE(waitFor([&] { return target->publishCount.load() > published; }, 3000));
        EXPECT_EQ(first->graph.nodeCount(), 0);
        EXPECT_EQ(second->graph.nodeCount(), 0);
        zel::Rack seen;
        ASSERT_TRUE(zel::readPublished(2, seen));
        EXPECT_EQ(seen.slots.size(), 1u);
        EXPECT_EQ(seen.edges.size(), 2u);

        // An edit that arrives without the wake message is applied by the timer.
        {
            std::lock_guard<std::mutex> lock(target->session->lock);
            target->session->queue.push_back(insertGain(2));
        }
        EXPECT_TRUE(waitFor([&] { return target->graph.nodeCount() == 2; }, 3000));
    }
    EXPECT_FALSE(zel::hasWakeWindow(2));
    zel::releaseContext(second);
    zel::releaseContext(first);
}

TEST(WakeWindow, ArmingOnAnotherThreadMovesTheWindow) {
    zel::InstanceContext* context = zel::createContext();
    void* before = context->wakeWindow.load();
    ASSERT_NE(before, nullptr);
    zel::armWakeWindow(*context);  // same thread: kept
    EXPECT_EQ(context->wakeWindow.load(), before);
    std::thread([&] {
        zel::armWakeWindow(*context);
        void* moved = context->wakeWindow.load();
        EXPECT_NE(moved, before);
        EXPECT_TRUE(zel::wakeWindowOnThisThread(moved));
        context->wakeWindow = nullptr;  // this thread's window ends with it
        DestroyWindow(static_cast<HWND>(moved));
    }).join();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);  // the posted close
    EXPECT_FALSE(IsWindow(static_cast<HWND>(before)));
    zel::releaseContext(context);
}
