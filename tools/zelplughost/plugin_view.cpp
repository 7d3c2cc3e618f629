// The plug-in's view in ZELPluginHost.exe. The window made here holds the
// view; its WM_DESTROY lets the view go, whoever destroys it: the module's
// close request, or the module's frame going (its children go with it).
// A size the view asks for resizes this window and is posted to the frame,
// which grows to fit; a size the frame gets reaches the view through this
// window's WM_SIZE.
#include "tools/zelplughost/plugin_view.h"

#include <cstdio>

#include "base/env.h"
#include "base/log.h"
#include "base/wide_text.h"
#include "vst3/view.h"
#include "vst3host/editor_window.h"

namespace plughost {

namespace {

using vst3host::kViewChild;
using vst3host::kViewOwned;

const wchar_t* const kViewClass = L"ZELPluginViewWnd";

class ViewFrame;

struct OpenView {
    HWND window = nullptr;
    HWND frame = nullptr;              // the module's frame window
    vst3::IPlugView* view = nullptr;   // counted
    ViewFrame* plugFrame = nullptr;    // counted
    bool owned = false;
    bool attaching = false;
    std::int32_t requestedWidth = 0;  // asked for while attaching
    std::int32_t requestedHeight = 0;
};

OpenView* current = nullptr;

// The view's client size becomes width x height: this window follows, and a
// child's frame is asked to fit it (the view hears of it through WM_SIZE).
void applySize(OpenView& open, std::int32_t width, std::int32_t height) {
    if (open.owned) {
        vst3host::setClientSize(open.window, width, height);
        return;
    }
    SetWindowPos(open.window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PostMessageW(open.frame, vst3host::kViewSizeMessage, static_cast<WPARAM>(width), static_cast<LPARAM>(height));
}

class ViewFrame : public vst3::IPlugFrame {
public:
    vst3::tresult VST3_API queryInterface(const char* iid, void** obj) override {
        if (obj == nullptr) return vst3::kInvalidArgument;
        *obj = nullptr;
        if (!vst3::sameId(iid, vst3::IPlugFrame::iid) && !vst3::sameId(iid, vst3::FUnknown::iid))
            return vst3::kNoInterface;
        *obj = static_cast<vst3::IPlugFrame*>(this);
        addRef();
        return vst3::kResultOk;
    }
    vst3::uint32 VST3_API addRef() override { return ++count_; }
    vst3::uint32 VST3_API release() override {
        const vst3::uint32 left = --count_;
        if (left == 0) delete this;
        return left;
    }
    vst3::tresult VST3_API resizeView(vst3::IPlugView* view, vst3::ViewRect* size) override {
        if (view == nullptr || size == nullptr || size->getWidth() <= 0 || size->getHeight() <= 0)
            return vst3::kInvalidArgument;
        if (current == nullptr || current->view != view) return vst3::kResultFalse;
        if (current->attaching) {
            current->requestedWidth = size->getWidth();
            current->requestedHeight = size->getHeight();
            return vst3::kResultOk;
        }
        applySize(*current, size->getWidth(), size->getHeight());
        return vst3::kResultOk;
    }

private:
    virtual ~ViewFrame() = default;
    vst3::uint32 count_ = 1;  // main thread only
};

void letViewGo(OpenView* open) {
    if (open->view != nullptr) {
        open->view->setFrame(nullptr);
        open->view->removed();
        open->view->release();
    }
    if (open->plugFrame != nullptr) open->plugFrame->release();
    if (current == open) current = nullptr;
    delete open;
}

LRESULT CALLBACK viewWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    OpenView* open = current != nullptr && current->window == window ? current : nullptr;
    switch (message) {
        case WM_SIZE:
            if (open != nullptr && !open->attaching && wParam != SIZE_MINIMIZED && LOWORD(lParam) > 0 &&
                HIWORD(lParam) > 0)
                vst3host::tellViewSize(open->view, LOWORD(lParam), HIWORD(lParam));
            return 0;
        case WM_CLOSE:
            // The owned window's close box: the module closes its frame, which
            // closes the view through its request.
            if (open != nullptr) PostMessageW(open->frame, vst3host::kViewClosedMessage, 0, 0);
            return 0;
        case WM_DESTROY:
            if (open != nullptr) letViewGo(open);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool registerViewClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = viewWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = kViewClass;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Where the view goes: a child of the frame, except under Wine, whose window
// surfaces belong to the top-level window's process, so that a child made by
// another process is never drawn: there the view gets the owned window.
// ZEL_ISOLATION_EDITOR_PLACEMENT ("child" or "owned") chooses either.
bool childWanted() {
    const auto value = zel::envVar("ZEL_ISOLATION_EDITOR_PLACEMENT");
    if (value && *value == "child") return true;
    if (value && *value == "owned") return false;
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}

}  // namespace

bool openPluginView(vst3host::HostedInstance& instance, const std::string& title, HWND frame,
                    vst3host::EditorAnswer& answer, std::string& error) {
    closePluginView();
    if (frame == nullptr || !IsWindow(frame)) {
        error = "the editor's frame window is gone";
        return false;
    }
    vst3::IPlugView* view = vst3host::createEditorView(instance);
    if (view == nullptr) {
        error = "plugin has no HWND capable editor";
        return false;
    }
    std::int32_t width = 0, height = 0;
    vst3::ViewRect reported{};
    vst3host::editorClientSize(view, width, height, reported);
    if (!registerViewClass()) {
        view->release();
        error = "failed to register the editor window class";
        return false;
    }
    HINSTANCE self = GetModuleHandleW(nullptr);
    HWND window = nullptr;
    if (childWanted())
        window = CreateWindowExW(WS_EX_NOPARENTNOTIFY, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                 width, height, frame, nullptr, self, nullptr);
    const bool owned = window == nullptr;
    if (owned) {
        const SIZE outer = vst3host::outerSize(width, height);
        window = CreateWindowExW(WS_EX_TOOLWINDOW, kViewClass, zel::widenUtf8(title.empty() ? "Plugin" : title).c_str(),
                                 WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, outer.cx,
                                 outer.cy, frame, nullptr, self, nullptr);
    }
    if (window == nullptr) {
        view->release();
        error = "CreateWindowEx failed";
        return false;
    }
    auto* open = new OpenView();
    open->window = window;
    open->frame = frame;
    open->view = view;
    open->owned = owned;
    open->plugFrame = new ViewFrame();
    current = open;
    view->setFrame(open->plugFrame);
    if (owned) ShowWindow(window, SW_SHOW);
    open->attaching = true;
    const vst3::tresult attached = view->attached(window, vst3::kPlatformTypeHWND);
    open->attaching = false;
    if (attached != vst3::kResultOk) {
        char text[64];
        std::snprintf(text, sizeof text, "attached() returned %d (continuing)", static_cast<int>(attached));
        error = text;
    }
    if (open->requestedWidth > 0 && open->requestedHeight > 0) {
        width = open->requestedWidth;
        height = open->requestedHeight;
        applySize(*open, width, height);
    }
    vst3host::tellViewSize(view, width, height);
    vst3host::clientSize(window, width, height);
    answer.placement = owned ? kViewOwned : kViewChild;
    answer.width = width;
    answer.height = height;
    answer.attachResult = attached;
    answer.window = reinterpret_cast<std::uint64_t>(window);
    zel::logLinef("editor: view placed %s, %dx%d", owned ? "in an owned window" : "as a child of the frame",
                  static_cast<int>(width), static_cast<int>(height));
    return true;
}

void closePluginView() {
    if (current == nullptr) return;
    HWND window = current->window;
    if (IsWindow(window))
        DestroyWindow(window);  // its WM_DESTROY lets the view go
    else
        letViewGo(current);
}

}  // namespace plughost
