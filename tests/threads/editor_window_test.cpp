// Hosted editors in real top-level windows: on instance threads (sizes,
// cascade, bring to front, close from another thread, resizes asked for while
// attaching) and on the calling thread, the frames' answers, and no threads,
// windows or handles left behind after many open/close cycles.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/threads/thread_probe.h"
#include "tests/vst3host/fixture_catalogue.h"
#include "vst3/vst3.h"
#include "vst3host/hosted_editor.h"
#include "vst3host/hosted_instance.h"
#include "vst3host/plug_frame.h"

using testhost::fixturePath;
using threadtest::editorClass;
using threadtest::editorStat;
using threadtest::editorWindows;
using threadtest::waitUntil;

namespace {

constexpr int kStatLiveViews = 0, kStatViewsMade = 1, kStatRemoved = 3, kStatLastWidth = 5, kStatLastHeight = 6,
              kStatResizeResult = 7;

vst3host::HostedInstance* loadOnThread() {
    std::string error;
    bool busy = false;
    vst3host::InstanceThread* thread = vst3host::loadOnInstanceThread(fixturePath("ZELFixtureEditor"), editorClass(),
                                                                      48000.0, 256, error, busy, 120000);
    EXPECT_NE(thread, nullptr) << error;
    return vst3host::threadInstance(thread);
}

// Opens the editor and returns its new window (null when none appeared).
HWND openAndFind(vst3host::HostedInstance* instance, const std::string& title) {
    const std::vector<HWND> before = editorWindows();
    std::string error;
    EXPECT_TRUE(vst3host::openEditor(instance, title, error)) << error;
    HWND found = nullptr;
    waitUntil([&] {
        if (!vst3host::isEditorOpen(instance)) return false;
        for (HWND w : editorWindows()) {
            bool known = false;
            for (HWND b : before) known = known || b == w;
            if (!known) found = w;
        }
        return found != nullptr;
    });
    return found;
}

void closeAndRelease(vst3host::HostedInstance* instance) {
    vst3host::closeEditor(instance);
    vst3host::releaseInstance(instance);
}

RECT workArea() {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    return info.rcWork;
}

std::wstring titleOf(HWND window) {
    wchar_t text[128] = {};
    GetWindowTextW(window, text, 128);
    return text;
}

bool gone(HWND window) {
    return waitUntil([window] { return !IsWindow(window); }, 3000);
}

// The editor test process starts with no editor opened on an instance thread
// (the thread tests before it open none), so the cascade starts at 0 here.
TEST(EditorWindow, ThreadEditorsOpenAtTheirSizesCentredAndCascaded) {
    std::vector<vst3host::HostedInstance*> instances;
    for (int i = 0; i < 4; ++i) instances.push_back(loadOnThread());
    threadtest::setEditorSize(50, 40);
    std::vector<HWND> windows;
    for (int k = 0; k < 3; ++k) {
        HWND w = openAndFind(instances[static_cast<size_t>(k)], "Editor " + std::to_string(k));
        ASSERT_NE(w, nullptr) << k;
        windows.push_back(w);
        const SIZE client = threadtest::clientSizeOf(w);
        EXPECT_EQ(client.cx, 380) << k;
        EXPECT_EQ(client.cy, 240) << k;
        const RECT r = threadtest::windowRectOf(w);
        const RECT work = workArea();
        const int centredX = work.left + (work.right - work.left - (r.right - r.left)) / 2;
        const int centredY = work.top + (work.bottom - work.top - (r.bottom - r.top)) / 2;
        EXPECT_EQ(r.left - centredX, 28 * k) << k;
        EXPECT_EQ(r.top - centredY, 28 * k) << k;
        EXPECT_EQ(titleOf(w), L"Editor " + std::to_wstring(k));
        EXPECT_TRUE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
        EXPECT_EQ(GetWindow(w, GW_OWNER), nullptr);
        EXPECT_EQ(GetAncestor(w, GA_PARENT), GetDesktopWindow());
        EXPECT_NE(GetWindowThreadProcessId(w, nullptr), GetCurrentThreadId());
        EXPECT_EQ(static_cast<DWORD>(editorStat(8)), instances[static_cast<size_t>(k)]->ownerThreadId);
    }
    EXPECT_EQ(vst3host::openEditorCount(), 3);

    // The plug-in's own child window fills the client area and is painted.
    waitUntil([] { return false; }, 300);
    const double lit = threadtest::captureWindow(windows[0], "hosted_editor.bmp");
    EXPECT_GT(lit, 0.5) << "the editor window looks blank";

    // A larger editor opens at the size it reports.
    threadtest::setEditorSize(500, 300);
    HWND large = openAndFind(instances[3], "Large");
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(threadtest::clientSizeOf(large).cx, 500);
    EXPECT_EQ(threadtest::clientSizeOf(large).cy, 300);
    threadtest::setEditorSize(50, 40);

    for (vst3host::HostedInstance* instance : instances) closeAndRelease(instance);
    for (HWND w : windows) EXPECT_TRUE(gone(w));
    EXPECT_TRUE(gone(large));
    EXPECT_TRUE(waitUntil([] { return editorStat(kStatLiveViews) == 0; }));
}

TEST(EditorWindow, SecondOpenBringsTheOpenEditorToTheFront) {
    vst3host::HostedInstance* a = loadOnThread();
    vst3host::HostedInstance* b = loadOnThread();
    HWND wa = openAndFind(a, "A");
    HWND wb = openAndFind(b, "B");
    ASSERT_NE(wa, nullptr);
    ASSERT_NE(wb, nullptr);
    ASSERT_EQ(editorWindows().front(), wb);  // newest on top
    const long made = editorStat(kStatViewsMade);

    std::string error;
    EXPECT_TRUE(vst3host::openEditor(a, "A", error)) << error;
    EXPECT_TRUE(waitUntil([wa] { return editorWindows().front() == wa; }, 3000));
    EXPECT_EQ(editorWindows().size(), 2u);
    EXPECT_EQ(editorStat(kStatViewsMade), made);  // no second view
    EXPECT_EQ(vst3host::openEditorCount(), 2);

    closeAndRelease(a);
    closeAndRelease(b);
    EXPECT_TRUE(gone(wa));
    EXPECT_TRUE(gone(wb));
}

TEST(EditorWindow, ClosesFromAnotherThread) {
    vst3host::HostedInstance* instance = loadOnThread();
    HWND w = openAndFind(instance, "Closed elsewhere");
    ASSERT_NE(w, nullptr);
    const long removed = editorStat(kStatRemoved);
    std::thread([instance] { vst3host::closeEditor(instance); }).join();
    EXPECT_TRUE(waitUntil([instance] { return !vst3host::isEditorOpen(instance); }));
    EXPECT_TRUE(gone(w));
    EXPECT_EQ(editorStat(kStatRemoved), removed + 1);
    EXPECT_EQ(editorStat(kStatLiveViews), 0);

    HWND again = openAndFind(instance, "Again");
    ASSERT_NE(again, nullptr);
    std::thread([instance] { vst3host::closeEditorNoWait(instance); }).join();
    EXPECT_TRUE(waitUntil([instance] { return !vst3host::isEditorOpen(instance); }));
    EXPECT_TRUE(gone(again));
    EXPECT_EQ(vst3host::openEditorCount(), 0);
    vst3host::releaseInstance(instance);
}

TEST(EditorWindow, SizeAskedForWhileAttachingIsAppliedAfterwards) {
    vst3host::HostedInstance* instance = loadOnThread();
    threadtest::setResizeInAttached(300, 200);
    HWND w = openAndFind(instance, "Resizes");
    threadtest::setResizeInAttached(0, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(editorStat(kStatResizeResult), vst3::kResultOk);
    EXPECT_EQ(threadtest::clientSizeOf(w).cx, 300);
    EXPECT_EQ(threadtest::clientSizeOf(w).cy, 200);
    EXPECT_TRUE(waitUntil([] { return editorStat(kStatLastWidth) == 300 && editorStat(kStatLastHeight) == 200; }));
    closeAndRelease(instance);
    EXPECT_TRUE(gone(w));
}

TEST(EditorWindow, EditorOnTheCallingThread) {
    auto first = std::make_unique<vst3host::HostedInstance>();
    auto second = std::make_unique<vst3host::HostedInstance>();
    std::string error;
    ASSERT_TRUE(vst3host::loadInstance(*first, fixturePath("ZELFixtureEditor"), editorClass(), 48000.0, 256, error))
        << error;
    ASSERT_TRUE(vst3host::loadInstance(*second, fixturePath("ZELFixtureEditor"), editorClass(), 48000.0, 256, error))
        << error;

    const std::vector<HWND> none = editorWindows();
    ASSERT_TRUE(none.empty());
    ASSERT_TRUE(vst3host::openEditor(first.get(), "Here", error)) << error;
    ASSERT_EQ(editorWindows().size(), 1u);  // there at once
    HWND w = editorWindows().front();
    EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), GetCurrentThreadId());
    EXPECT_EQ(threadtest::clientSizeOf(w).cx, 380);
    EXPECT_EQ(threadtest::clientSizeOf(w).cy, 240);
    EXPECT_TRUE(vst3host::isEditorOpen(first.get()));
    EXPECT_TRUE(vst3host::openEditor(first.get(), "Here", error));  // to the front, no second window
    EXPECT_EQ(editorWindows().size(), 1u);

    // The view resizes itself while attaching: applied at once on this thread.
    threadtest::setResizeInAttached(320, 260);
    ASSERT_TRUE(vst3host::openEditor(second.get(), "Resized", error)) << error;
    threadtest::setResizeInAttached(0, 0);
    EXPECT_EQ(editorStat(kStatResizeResult), vst3::kResultOk);
    EXPECT_EQ(editorStat(kStatLastWidth), 320);
    EXPECT_EQ(editorStat(kStatLastHeight), 260);
    ASSERT_EQ(editorWindows().size(), 2u);
    HWND resized = editorWindows().front() == w ? editorWindows().back() : editorWindows().front();
    EXPECT_EQ(threadtest::clientSizeOf(resized).cx, 320);
    EXPECT_EQ(threadtest::clientSizeOf(resized).cy, 260);
    EXPECT_EQ(vst3host::openEditorCount(), 2);

    // Closed from another thread (the assistant's worker removing a node):
    // the window is destroyed here, on the thread that owns it.
    const long removed = editorStat(kStatRemoved);
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        vst3host::closeEditor(first.get());
        closed = true;
    });
    EXPECT_TRUE(waitUntil([&] { return closed.load(); }));
    closer.join();
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(editorStat(kStatRemoved), removed + 1);
    EXPECT_FALSE(vst3host::isEditorOpen(first.get()));
    EXPECT_TRUE(IsWindow(resized));  // another instance's window stays
    vst3host::closeAllEditors();
    EXPECT_FALSE(IsWindow(resized));
    EXPECT_EQ(vst3host::openEditorCount(), 0);
    EXPECT_EQ(editorStat(kStatLiveViews), 0);

    EXPECT_FALSE(vst3host::openEditor(nullptr, "x", error));
    EXPECT_EQ(error, "no plugin instance");
}

TEST(EditorWindow, FramesAnswerQueriesAndCheckSizes) {
    auto* threadFrame = new vst3host::PlugFrame(nullptr);
    auto* editorFrame = new plugin_editor::PlugFrame(nullptr);
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(threadFrame->queryInterface(vst3::IPlugView::iid, &obj), vst3::kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(threadFrame->queryInterface(vst3::IPlugFrame::iid, &obj), vst3::kResultOk);
    EXPECT_EQ(obj, static_cast<vst3::IPlugFrame*>(threadFrame));
    EXPECT_EQ(threadFrame->release(), 1u);
    EXPECT_EQ(threadFrame->queryInterface(vst3::IComponent::iid, &obj), vst3::kResultOk);
    EXPECT_EQ(threadFrame->release(), 1u);
    EXPECT_EQ(threadFrame->queryInterface(vst3::FUnknown::iid, nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(editorFrame->queryInterface(vst3::IPlugView::iid, &obj), vst3::kResultOk);
    EXPECT_EQ(obj, static_cast<vst3::IPlugFrame*>(editorFrame));
    EXPECT_EQ(editorFrame->release(), 1u);

    auto* someView = reinterpret_cast<vst3::IPlugView*>(&obj);  // never called on these paths
    vst3::ViewRect ok{0, 0, 100, 80}, flat{0, 0, 100, 0}, narrow{10, 0, 10, 80};
    for (vst3::IPlugFrame* frame : {static_cast<vst3::IPlugFrame*>(threadFrame),
                                    static_cast<vst3::IPlugFrame*>(editorFrame)}) {
        EXPECT_EQ(frame->resizeView(nullptr, &ok), vst3::kInvalidArgument);
        EXPECT_EQ(frame->resizeView(someView, nullptr), vst3::kInvalidArgument);
        EXPECT_EQ(frame->resizeView(someView, &flat), vst3::kInvalidArgument);
        EXPECT_EQ(frame->resizeView(someView, &narrow), vst3::kInvalidArgument);
        EXPECT_EQ(frame->resizeView(someView, &ok), vst3::kResultFalse);  // no window any more
    }
    EXPECT_EQ(threadFrame->release(), 0u);
    EXPECT_EQ(editorFrame->release(), 0u);
}

TEST(EditorWindow, FiftyCyclesLeaveNoThreadsWindowsOrHandles) {
    auto cycle = [] {
        vst3host::HostedInstance* instance = loadOnThread();
        if (instance == nullptr) return;
        HWND w = openAndFind(instance, "Cycle");
        EXPECT_NE(w, nullptr);
        closeAndRelease(instance);
        gone(w);
    };
    cycle();
    cycle();
    const int threadsBefore = threadtest::processThreadCount();
    ASSERT_TRUE(waitUntil([&] { return threadtest::processThreadCount() <= threadsBefore; }));
    const unsigned long handlesBefore = threadtest::processHandleCount();
    for (int i = 0; i < 50; ++i) cycle();
    EXPECT_TRUE(waitUntil([&] { return threadtest::processThreadCount() <= threadsBefore; }, 10000))
        << threadtest::processThreadCount() << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(editorWindows().empty());
    EXPECT_EQ(vst3host::openEditorCount(), 0);
    EXPECT_EQ(editorStat(kStatLiveViews), 0);
    const unsigned long handlesAfter = threadtest::processHandleCount();
    EXPECT_LE(handlesAfter, handlesBefore + 2) << handlesBefore << " handles before, " << handlesAfter << " after";
    std::printf("leak check: threads %d, handles %lu -> %lu over 50 cycles\n", threadsBefore, handlesBefore,
                handlesAfter);
}

}  // namespace
