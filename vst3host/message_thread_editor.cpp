// Editor windows on the editor's own thread (plug-ins that live on the thread
// that loaded them): created at the system's default position, resized by the
// view through the plugin_editor frame, kept in a map from window handle to
// record. The map has no lock: only the editor's thread touches it.
#include <cstdio>
#include <map>
#include <vector>

#include "base/log.h"
#include "vst3host/editor_window.h"
#include "vst3host/instance_thread.h"
#include "vst3host/isolation_block.h"
#include "vst3host/plug_frame.h"

namespace vst3host {

namespace {

// This is a function-local static made on first use, so every caller shares one map from window
// handle to record.
std::map<HWND, EditorWindow*>& editorMap() {
    static std::map<HWND, EditorWindow*> map;
    return map;
}

// The view is taken down in the order setFrame(nullptr), removed(), release(). Then the frame is
// detached and released. The frame was made with the record, so this happens before the record is
// erased and deleted.
void destroyedOnMessageThread(EditorWindow* record, HWND window) {
    zel::hostDebugText("editor: WM_DESTROY setFrame(0)");
    if (record->view != nullptr) record->view->setFrame(nullptr);
    zel::hostDebugText("editor: WM_DESTROY removed()");
    if (record->view != nullptr) record->view->removed();
    zel::hostDebugText("editor: WM_DESTROY release()");
    if (record->view != nullptr) record->view->release();
    zel::hostDebugText("editor: WM_DESTROY done");
    if (record->editorFrame != nullptr) {
        record->editorFrame->detach();
        record->editorFrame->release();
    }
    editorMap().erase(window);
    delete record;
    detachEditorRecord(window);
}

// The size timer is killed first so no WM_TIMER arrives during teardown. DestroyWindow then sends
// WM_DESTROY, which frees the record.
void destroyEditorWindow(HWND window) {
    zel::hostDebugText("editor: destroy window");
    KillTimer(window, kEditorTimer);
    DestroyWindow(window);
    zel::hostDebugText("editor: destroy window done");
}

}  // namespace

LRESULT messageThreadEditorMessage(EditorWindow* record, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE: {
            // Minimised sizes are skipped, so the view is never told a minimised window's size and
            // the stored size stays the last real one.
            const std::int32_t w = LOWORD(lParam), h = HIWORD(lParam);
            if (wParam != SIZE_MINIMIZED) {
                record->clientWidth = w;
                record->clientHeight = h;
                tellViewSize(record->view, w, h);
            }
            return 0;
        }
        case WM_TIMER: {
            std::int32_t w = 0, h = 0;
            // Each kEditorTimer tick tells the view the window's current client size again. Other
            // timers and a failed clientSize are ignored.
            if (wParam == kEditorTimer && clientSize(window, w, h)) tellViewSize(record->view, w, h);
            return 0;
        }
        case kCloseInstanceEditorMessage:
            // lParam names the instance whose editors should close. A window of another instance
            // answers 0 and stays open.
            if (reinterpret_cast<const HostedInstance*>(lParam) != record->instance) return 0;
            destroyEditorWindow(window);
            return 1;
        case WM_DESTROY:
            destroyedOnMessageThread(record, window);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The view's size is read before the window exists, so the window is made at that client size.
// Each failure before attachment releases the view and deletes any record it made.
bool openMessageThreadEditor(HostedInstance& instance, const std::string& title, std::string& error) {
    const DWORD start = GetTickCount();
    zel::hostDebugText("editor: createEditorView");
    vst3::IPlugView* view = createEditorView(instance);
    if (view == nullptr) {
        error = "plugin has no HWND capable editor";
        return false;
    }
    zel::hostDebugText("editor: getSize");
    std::int32_t width = 0, height = 0;
    vst3::ViewRect reported{};
    editorClientSize(view, width, height, reported);
    if (!registerEditorClass()) {
        view->release();
        error = "failed to register the editor window class";
        return false;
    }
    auto* record = new EditorWindow();
    record->instance = &instance;
    HWND window = createEditorWindow(record, title, width, height, CW_USEDEFAULT, CW_USEDEFAULT);
    if (window == nullptr) {
        delete record;
        view->release();
        error = "CreateWindowEx failed";
        return false;
    }
    record->view = view;
    record->clientWidth = width;
    record->clientHeight = height;
    zel::hostDebugText("editor: setFrame");
    record->editorFrame = new plugin_editor::PlugFrame(record);
    view->setFrame(record->editorFrame);
    editorMap()[window] = record;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    zel::hostDebugText("editor: attached");
    const vst3::tresult attached = view->attached(window, vst3::kPlatformTypeHWND);
    zel::hostDebugText("editor: attached returned");
    // A failed attached() is written to error, but the window stays open and true is returned. A
    // non-empty error therefore does not mean failure.
    if (attached != vst3::kResultOk) {
        char text[64];
        std::snprintf(text, sizeof text, "attached() returned %d (continuing)", static_cast<int>(attached));
        error = text;
    }
    SetTimer(window, kEditorTimer, kEditorTimerMs, nullptr);
    zel::logLinef("editor: %s editor: end %lu ms", title.c_str(), static_cast<unsigned long>(GetTickCount() - start));
    return true;
}

EditorWindow* findMessageThreadEditor(const HostedInstance& instance) {
    for (const auto& entry : editorMap()) {
        if (entry.second->instance == &instance) return entry.second;
    }
    return nullptr;
}

void enterMessageThreadEditor(HWND window, EditorWindow* record) { editorMap()[window] = record; }

void leaveMessageThreadEditor(HWND window) { editorMap().erase(window); }

void frontMessageThreadEditor(const EditorWindow& record) {
    // An isolated editor whose view sits in an owned top-level window has that window brought
    // forward instead of the hidden frame.
    const bool owned = record.isolatedFrame && record.viewPlacement == kViewOwned && record.viewWindow != nullptr;
    SetForegroundWindow(owned ? record.viewWindow : record.window);
}

// Handles are collected first because destroying a window erases its map entry. With all false,
// only the first editor of the instance is taken.
void destroyMessageThreadEditors(const HostedInstance& instance, bool all) {
    std::vector<HWND> windows;
    for (const auto& entry : editorMap()) {
        if (entry.second->instance != &instance) continue;
        windows.push_back(entry.first);
        if (!all) break;
    }
    for (HWND window : windows) destroyEditorWindow(window);
}

void closeMessageThreadEditors(const HostedInstance& instance, std::uint32_t timeoutMs) {
    // Each of the process's editor windows gets the close message with a timeout. Windows owned by
    // another instance thread are skipped, so a busy instance thread never holds this call up.
    for (HWND window : processEditorWindows()) {
        // Instance threads show only their own plug-in's editor: a busy one
        // is not waited for.
        const DWORD owner = GetWindowThreadProcessId(window, nullptr);
        if (owner != GetCurrentThreadId() && isInstanceThreadId(owner)) continue;
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(window, kCloseInstanceEditorMessage, 0, reinterpret_cast<LPARAM>(&instance), SMTO_NORMAL,
                            timeoutMs, &answer);
    }
}

std::int32_t messageThreadEditorCount() { return static_cast<std::int32_t>(editorMap().size()); }

void destroyAllMessageThreadEditors() {
    std::vector<HWND> windows;
    for (const auto& entry : editorMap()) windows.push_back(entry.first);
    // Handles are copied out first, since each WM_DESTROY erases its own entry during the loop.
    for (HWND window : windows) {
        KillTimer(window, kEditorTimer);
        DestroyWindow(window);
    }
    editorMap().clear();
}

}  // namespace vst3host
