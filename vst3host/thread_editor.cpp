// Editor windows on instance threads: opened, closed and brought to the
// front by the thread's own message loop, placed centred with a cascade,
// and nudged by a timer so that editors that draw late still show.
#include <atomic>

#include "base/log.h"
#include "vst3host/editor_window.h"
#include "vst3host/instance_thread.h"
#include "vst3host/plug_frame.h"

namespace vst3host {

namespace {

constexpr int kCascadeStep = 28;
constexpr int kCascadeSlots = 8;
constexpr std::int32_t kNudgesWithChildren = 8;
constexpr UINT kSecondNudgeMs = 280;
constexpr UINT kLaterNudgeMs = 2000;

// Editors opened on instance threads so far (the cascade position).
std::atomic<int> threadEditorsOpened{0};

POINT cascadePosition(std::int32_t width, std::int32_t height) {
    const SIZE outer = outerSize(width, height);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info)) work = info.rcWork;
    // The counter grows with every editor, so the slots repeat: the ninth editor opens at offset 0
    // again, and the tenth at 28 pixels right and down.
    const int offset = (threadEditorsOpened.fetch_add(1) % kCascadeSlots) * kCascadeStep;
    // Centres the outer window in the primary monitor's work area, or in the whole screen when the
    // monitor info cannot be read, then shifts it by the offset.
    int x = work.left + (work.right - work.left - outer.cx) / 2 + offset;
    int y = work.top + (work.bottom - work.top - outer.cy) / 2 + offset;
    // Only the left and top are clamped, so a window larger than the work area starts at its
    // corner and may still run past the right or bottom edge.
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;
    return POINT{x, y};
}

// Does nothing, not even count, while the window has no positive client size. Each call resends
// the size to the view, and the first eight also show hidden children and repaint. The timer runs
// at kEditorTimerMs until the first nudge, then at 280 ms, and at 2000 ms from the second nudge
// on.
void nudge(EditorWindow* record, HWND window) {
    std::int32_t w = 0, h = 0;
    if (!clientSize(window, w, h) || w <= 0 || h <= 0) return;
    tellViewSize(record->view, w, h);
    ++record->nudges;
    if (record->nudges <= kNudgesWithChildren) {
        showHiddenChildWindows(window);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
    if (record->nudges == 1) SetTimer(window, kEditorTimer, kSecondNudgeMs, nullptr);
    if (record->nudges == 2) SetTimer(window, kEditorTimer, kLaterNudgeMs, nullptr);
}

// The frame is detached before it is released, so that anyone still holding it gets kResultFalse
// from resizeView instead of reaching the deleted record. The thread's fields are cleared only
// while they still name this window, which leaves a newer editor alone.
void destroyed(EditorWindow* record, HWND window) {
    zel::logLinef("editor: closed paints=%d nudges=%d", static_cast<int>(record->paints),
             static_cast<int>(record->nudges));
    if (record->view != nullptr) {
        record->view->setFrame(nullptr);
        record->view->removed();
        record->view->release();
    }
    if (record->threadFrame != nullptr) {
        record->threadFrame->detach();
        record->threadFrame->release();
    }
    // Read before the record is deleted, because the record is not touched afterwards.
    InstanceThread* thread = record->thread;
    delete record;
    detachEditorRecord(window);
    if (thread != nullptr && thread->editorHwnd.load() == window) {
        thread->editorWindow.store(nullptr);
        thread->editorHwnd.store(nullptr);
        thread->editorOpen.store(0);
    }
}

}  // namespace

LRESULT threadEditorMessage(EditorWindow* record, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE: {
            const std::int32_t w = LOWORD(lParam), h = HIWORD(lParam);
            // Sizes that arrive during attach, while minimized or with a zero extent are not
            // forwarded. Sizes asked for during attach are applied afterwards from requestedWidth
            // and requestedHeight.
            if (wParam != SIZE_MINIMIZED && !record->attaching && w > 0 && h > 0) tellViewSize(record->view, w, h);
            return 0;
        }
        case WM_PAINT:
            // Counted only for the close log line; painting itself still goes to DefWindowProcW.
            ++record->paints;
            break;
        case WM_TIMER:
            if (wParam == kEditorTimer) nudge(record, window);
            return 0;
        case WM_DESTROY:
            destroyed(record, window);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool openThreadEditor(InstanceThread& thread) {
    HostedInstance* instance = thread.instance;
    if (instance == nullptr) return false;
    zel::logLine("editor: createView start");
    vst3::IPlugView* view = createEditorView(*instance);
    zel::logLine(view != nullptr ? "editor: createView ok" : "editor: createView null");
    if (view == nullptr) return false;
    zel::logLine("editor: getSize");
    std::int32_t width = 0, height = 0;
    vst3::ViewRect reported{};
    if (editorClientSize(view, width, height, reported))
        zel::logLinef("editor: size %dx%d", static_cast<int>(reported.getWidth()), static_cast<int>(reported.getHeight()));
    zel::logLine("editor: createWindow");
    std::string title;
    {
        std::lock_guard<std::mutex> guard(thread.lock);
        title = thread.title;
    }
    if (!registerEditorClass()) {
        view->release();
        return false;
    }
    const POINT at = cascadePosition(width, height);
    auto* record = new EditorWindow();
    record->onInstanceThread = true;
    record->instance = instance;
    record->thread = &thread;
    HWND window = createEditorWindow(record, title, width, height, at.x, at.y);
    // The view has not been given a frame yet, so releasing it is all that is left to undo.
    if (window == nullptr) {
        delete record;
        view->release();
        return false;
    }
    record->view = view;
    // The frame starts with one reference, owned by the record and dropped in destroyed.
    record->threadFrame = new PlugFrame(record);
    view->setFrame(record->threadFrame);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    SetForegroundWindow(window);

    // While attaching is set, resizeView on the thread's frame only stores the requested size and
    // WM_SIZE is not passed on. The stored size is applied once, below, after attached returns.
    record->attaching = true;
    zel::logLine("editor: attaching");
    const vst3::tresult attached = view->attached(window, vst3::kPlatformTypeHWND);
    record->attaching = false;
    if (record->requestedWidth > 0 && record->requestedHeight > 0) {
        setClientSize(window, record->requestedWidth, record->requestedHeight);
        tellViewSize(view, record->requestedWidth, record->requestedHeight);
    }

    const std::int32_t children = countChildWindows(window);
    zel::logLinef("editor: attached()=%d child=%d", static_cast<int>(attached), static_cast<int>(children));
    ShowWindow(window, SW_SHOWNA);
    showHiddenChildWindows(window);
    SetTimer(window, kEditorTimer, kEditorTimerMs, nullptr);
    // The thread's fields are published only after the window is fully set up; closeThreadEditor
    // and frontThreadEditor find the window through editorHwnd.
    thread.editorWindow.store(record);
    thread.editorHwnd.store(window);
    thread.childCount.store(children);
    thread.editorOpen.store(1);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    SetForegroundWindow(window);
    view->onFocus(1);
    thread.editorState.store(kEditorOpen);
    return true;
}

// DestroyWindow runs WM_DESTROY, which already clears these fields when they name this window.
// They are cleared again here to cover a window that no longer exists.
void closeThreadEditor(InstanceThread& thread) {
    HWND window = thread.editorHwnd.load();
    if (window != nullptr && IsWindow(window)) {
        KillTimer(window, kEditorTimer);
        DestroyWindow(window);
    }
    thread.editorWindow.store(nullptr);
    thread.editorHwnd.store(nullptr);
    thread.editorOpen.store(0);
}

void frontThreadEditor(InstanceThread& thread) {
    HWND window = thread.editorHwnd.load();
    if (window == nullptr || !IsWindow(window)) return;
    // Raises the window to the top of the z-order and shows it without moving or resizing it, then
    // also flashes it once.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(window);
    FlashWindow(window, TRUE);
}

}  // namespace vst3host
