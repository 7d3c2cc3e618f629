// The editor of a plug-in that runs in a process of its own: the module makes
// the frame window on the editor's thread, the plug-in host places the
// plug-in's view into it (a child window across the two processes, or a
// top-level window owned by the frame where that is refused). Sizes travel as
// window messages: the view's resizeView reaches the frame as
// kViewSizeMessage, and the frame resizes the child without waiting for the
// other process (SWP_ASYNCWINDOWPOS). Nothing here waits on the plug-in
// host's windows: closing asks the plug-in host first (bounded), and a plug-in
// host that does not answer is ended before the frame goes.
#include <cstdio>

#include "base/log.h"
#include "vst3host/editor_window.h"
#include "vst3host/isolated_instance.h"
#include "vst3host/isolation_block.h"

namespace vst3host {

namespace {

// The frame's size until the plug-in host reports the view's.
constexpr std::int32_t kFrameWidth = 640;
constexpr std::int32_t kFrameHeight = 380;
// A size request above this is not a size.
constexpr std::int32_t kLargestView = 16384;

void resizeView(const EditorWindow& record, std::int32_t width, std::int32_t height) {
    if (record.viewPlacement != kViewChild || record.viewWindow == nullptr || width <= 0 || height <= 0) return;
    SetWindowPos(record.viewWindow, nullptr, 0, 0, width, height,
                 SWP_ASYNCWINDOWPOS | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// Editor's thread.
LRESULT isolatedFrameMessage(EditorWindow* record, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) {
                record->clientWidth = LOWORD(lParam);
                record->clientHeight = HIWORD(lParam);
                resizeView(*record, record->clientWidth, record->clientHeight);
            }
            return 0;
        case kViewSizeMessage: {
            const auto width = static_cast<std::int32_t>(wParam), height = static_cast<std::int32_t>(lParam);
            if (width > 0 && height > 0 && width <= kLargestView && height <= kLargestView)
                setClientSize(window, width, height);
            return 0;
        }
        case kViewClosedMessage:
            DestroyWindow(window);
            return 0;
        case WM_TIMER:
            // The plug-in host ended (its windows went with it): the empty
            // frame goes too; the node fails through the graph's restart path.
            if (wParam == kEditorTimer && isolatedEnded(*record->instance)) {
                zel::logLine("editor: the plug-in's process ended, its editor frame is closed");
                DestroyWindow(window);
            }
            return 0;
        case kCloseInstanceEditorMessage:
            if (reinterpret_cast<const HostedInstance*>(lParam) != record->instance) return 0;
            DestroyWindow(window);
            return 1;
        case WM_DESTROY:
            // Before the child windows go: the plug-in host destroys its own.
            KillTimer(window, kEditorTimer);
            isolatedCloseEditor(*record->instance);
            leaveMessageThreadEditor(window);
            detachEditorRecord(window);
            delete record;
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool openIsolatedEditor(HostedInstance& instance, const std::string& title, std::string& error) {
    const DWORD start = GetTickCount();
    if (!registerEditorClass()) {
        error = "failed to register the editor window class";
        return false;
    }
    auto* record = new EditorWindow();
    record->instance = &instance;
    record->isolatedFrame = true;
    HWND window = createEditorWindow(record, title, kFrameWidth, kFrameHeight, CW_USEDEFAULT, CW_USEDEFAULT);
    if (window == nullptr) {
        delete record;
        error = "CreateWindowEx failed";
        return false;
    }
    SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) | WS_CLIPCHILDREN);
    enterMessageThreadEditor(window, record);
    IsolatedView view;
    if (!isolatedOpenEditor(instance, title, reinterpret_cast<std::uint64_t>(window), view, error)) {
        zel::logLinef("editor: %s: %s", title.c_str(), error.c_str());
        DestroyWindow(window);  // frees the record
        return false;
    }
    record->viewWindow = reinterpret_cast<HWND>(view.window);
    record->viewPlacement = view.placement;
    if (view.placement == kViewChild) {
        setClientSize(window, view.width, view.height);
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
    }
    SetTimer(window, kEditorTimer, kEditorTimerMs, nullptr);
    zel::logLinef("editor: %s editor in its own process (%s, %dx%d): end %lu ms", title.c_str(),
                  view.placement == kViewChild ? "child" : "owned window", static_cast<int>(view.width),
                  static_cast<int>(view.height), static_cast<unsigned long>(GetTickCount() - start));
    return true;
}

}  // namespace vst3host
