// The window class of hosted editor windows, its one window procedure and
// the sizing helpers both kinds of editor window share.
#include "vst3host/editor_window.h"

#include <atomic>
#include <mutex>

namespace vst3host {

namespace {

const wchar_t* const kEditorClass = L"ZELPluginEditorWnd";
constexpr DWORD kEditorStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kEditorExStyle = WS_EX_TOOLWINDOW;
constexpr std::int32_t kDefaultRight = 640;
constexpr std::int32_t kDefaultBottom = 380;
constexpr std::int32_t kMinWidth = 80;
constexpr std::int32_t kMinHeight = 60;
constexpr std::int32_t kFallbackWidth = 380;
constexpr std::int32_t kFallbackHeight = 240;

std::mutex classLock;
bool classRegistered = false;
HBRUSH classBrush = nullptr;

// Both kinds of window share this procedure; the record says which kind a
// window is.
LRESULT CALLBACK editorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* record = static_cast<EditorWindow*>(create->lpCreateParams);
        if (record != nullptr) record->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
    }
    auto* record = reinterpret_cast<EditorWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (record == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (record->isolatedFrame) return isolatedFrameMessage(record, window, message, wParam, lParam);
    return record->onInstanceThread ? threadEditorMessage(record, window, message, wParam, lParam)
                                    : messageThreadEditorMessage(record, window, message, wParam, lParam);
}

std::wstring wideTitle(const std::string& title) {
    const std::string text = title.empty() ? std::string("Plugin") : title;
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

BOOL CALLBACK countChild(HWND, LPARAM counter) {
    ++*reinterpret_cast<std::int32_t*>(counter);
    return TRUE;
}

BOOL CALLBACK showChild(HWND child, LPARAM) {
    if (!IsWindowVisible(child)) ShowWindow(child, SW_SHOWNA);
    return TRUE;
}

BOOL CALLBACK collectEditorWindow(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId()) return TRUE;
    wchar_t name[64] = {};
    if (GetClassNameW(window, name, 64) > 0 && lstrcmpW(name, kEditorClass) == 0)
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    return TRUE;
}

}  // namespace

std::vector<HWND> processEditorWindows() {
    std::vector<HWND> windows;
    EnumWindows(collectEditorWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

bool registerEditorClass() {
    std::lock_guard<std::mutex> guard(classLock);
    if (classRegistered) return true;
    if (classBrush == nullptr) classBrush = CreateSolidBrush(RGB(24, 25, 30));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = editorWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = classBrush;
    wc.lpszClassName = kEditorClass;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    classRegistered = true;
    return true;
}

void unregisterEditorClass() {
    std::lock_guard<std::mutex> guard(classLock);
    if (!classRegistered) return;
    // Fails (and stays registered) while a window of the class exists.
    if (UnregisterClassW(kEditorClass, GetModuleHandleW(nullptr))) classRegistered = false;
}

bool editorClientSize(vst3::IPlugView* view, std::int32_t& width, std::int32_t& height, vst3::ViewRect& reported) {
    vst3::ViewRect rect{0, 0, 0, 0};
    const bool ok = view->getSize(&rect) == vst3::kResultOk;
    reported = rect;
    if (!ok || rect.right <= 0 || rect.bottom <= 0) {
        rect.right = kDefaultRight;
        rect.bottom = kDefaultBottom;
    }
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    if (width < kMinWidth) width = kFallbackWidth;
    if (height < kMinHeight) height = kFallbackHeight;
    return ok;
}

SIZE outerSize(std::int32_t width, std::int32_t height) {
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, kEditorStyle, FALSE, kEditorExStyle);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

HWND createEditorWindow(EditorWindow* record, const std::string& title, std::int32_t width, std::int32_t height,
                        int x, int y) {
    const SIZE outer = outerSize(width, height);
    return CreateWindowExW(kEditorExStyle, kEditorClass, wideTitle(title).c_str(), kEditorStyle, x, y, outer.cx,
                           outer.cy, nullptr, nullptr, GetModuleHandleW(nullptr), record);
}

bool clientSize(HWND window, std::int32_t& width, std::int32_t& height) {
    RECT r{};
    if (window == nullptr || !GetClientRect(window, &r)) return false;
    width = r.right - r.left;
    height = r.bottom - r.top;
    return true;
}

void tellViewSize(vst3::IPlugView* view, std::int32_t width, std::int32_t height) {
    if (view == nullptr) return;
    vst3::ViewRect rect{0, 0, width, height};
    view->onSize(&rect);
}

void setClientSize(HWND window, std::int32_t width, std::int32_t height) {
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::int32_t countChildWindows(HWND window) {
    std::int32_t count = 0;
    EnumChildWindows(window, countChild, reinterpret_cast<LPARAM>(&count));
    return count;
}

void showHiddenChildWindows(HWND window) { EnumChildWindows(window, showChild, 0); }

void detachEditorRecord(HWND window) { SetWindowLongPtrW(window, GWLP_USERDATA, 0); }

}  // namespace vst3host
