// Diagnostic exports of the editor: its view state, band points, synthetic
// assistant actions, tidy, opening a node's editor and switching the view.
// The open editor is asked through messages sent to its window, so that the
// work runs on its UI thread whichever thread calls. Windows module only.
#include <windows.h>

#include <memory>
#include <string>

#include "assistant/editor_bridge.h"
#include "base/export.h"
#include "mixer/instance_context.h"
#include "ui/analyzer_view.h"
#include "ui/view_messages.h"

namespace {

HWND currentWindow() {
    zel::AnalyzerView* view = zel::AnalyzerView::current();
    return view != nullptr ? reinterpret_cast<HWND>(view->window()) : nullptr;
}

std::uint64_t currentTarget() {
    zel::AnalyzerView* view = zel::AnalyzerView::current();
    return view != nullptr && view->owner() != nullptr ? view->owner()->peerId.load() : 0;
}

}  // namespace

ZEL_EXPORT const char* ZEL_DebugView() {
    static std::string text;
    text = "{\"error\":\"no editor\"}";
    if (HWND window = currentWindow()) SendMessageW(window, zel::kViewStateMessage, 0, reinterpret_cast<LPARAM>(&text));
    return text.c_str();
}

ZEL_EXPORT int ZEL_DebugBandPoint(int track, int item, int* x, int* y) {
    if (x == nullptr || y == nullptr) return 0;
    HWND window = currentWindow();
    if (window == nullptr) return 0;
    zel::BandPointQuery query{track, item, 0, 0, false};
    SendMessageW(window, zel::kBandPointMessage, 0, reinterpret_cast<LPARAM>(&query));
    if (!query.found) return 0;
    *x = query.x;
    *y = query.y;
    return 1;
}

// kind 0/1: a = from, b = to; 2: a = slot, b = built-in kind; 3: a = slot;
// 4: a = slot, b = bypass; 5: a = slot, b = parameter id, value.
ZEL_EXPORT int ZEL_DebugAiAction(int kind, int a, int b, int c, int d, double value) {
    (void)c;
    (void)d;
    if (kind < 0 || kind > 5) return -1;
    auto action = std::make_shared<zel::AiAction>();
    action->kind = kind;
    action->target = currentTarget();
    if (kind <= 1) {
        action->from = a;
        action->to = b;
    } else {
        action->slot = a;
        if (kind == 2) action->builtinKind = b;
        if (kind == 2) action->text1 = b == 1 ? "builtin:1" : b == 2 ? "builtin:2" : "";
        if (kind == 4) action->bypass = b;
        if (kind == 5) {
            action->paramId = static_cast<std::uint32_t>(b);
            action->value = value;
            action->text2 = "node " + std::to_string(a + 1);
        }
    }
    return zel::postToEditor(action);
}

ZEL_EXPORT int ZEL_DebugAiInsert(const char* name, const char* vendor, int position) {
    if (name == nullptr) return -1;
    auto action = std::make_shared<zel::AiAction>();
    action->kind = 2;
    action->slot = position;
    action->target = currentTarget();
    action->text1 = name;
    action->text2 = name;
    action->text3 = vendor != nullptr ? vendor : "plugin";
    return zel::postToEditor(action);
}

ZEL_EXPORT int ZEL_DebugOpenEditor(int index) {
    if (index < 0) return -1;
    HWND window = currentWindow();
    if (window == nullptr) return 0;
    return static_cast<int>(SendMessageW(window, zel::kOpenEditorMessage, static_cast<WPARAM>(index), 0));
}

ZEL_EXPORT int ZEL_DebugTidy() {
    HWND window = currentWindow();
    if (window == nullptr) return 0;
    return static_cast<int>(SendMessageW(window, zel::kTidyQueryMessage, 0, 0));
}

ZEL_EXPORT int ZEL_DebugSetView(int view) {
    if (HWND window = currentWindow()) SendMessageW(window, zel::kSetViewMessage, static_cast<WPARAM>(view), 0);
    return view;
}
