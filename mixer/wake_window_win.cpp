#include "mixer/wake_window.h"

#include <windows.h>

#include "base/log.h"
#include "mixer/session.h"

namespace zel {
namespace {

constexpr wchar_t kClassName[] = L"ZELAnalyzerRemoteWnd6";
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerMs = 400;

LRESULT CALLBACK wakeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_TIMER || message == kWakeMessage) {
        const auto id = static_cast<std::uint64_t>(GetWindowLongPtrW(window, GWLP_USERDATA));
        drainById(id, window);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HINSTANCE thisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&wakeProc), &module);
    return module;
}

bool registerClassOnce() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &wakeProc;
        wc.hInstance = thisModule();
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

}  // namespace

void* createWakeWindow(std::uint64_t peerId) {
    if (!registerClassOnce()) return nullptr;
    HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, thisModule(), nullptr);
    if (window == nullptr) return nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, static_cast<LONG_PTR>(peerId));
    SetTimer(window, kTimerId, kTimerMs, nullptr);
    return window;
}

bool wakeWindowOnThisThread(void* window) {
    HWND hwnd = static_cast<HWND>(window);
    return hwnd != nullptr && IsWindow(hwnd) && GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId();
}

bool postWake(void* window) {
    HWND hwnd = static_cast<HWND>(window);
    return hwnd != nullptr && IsWindow(hwnd) && PostMessageW(hwnd, kWakeMessage, 0, 0) != 0;
}

void closeWakeWindow(void* window) {
    HWND hwnd = static_cast<HWND>(window);
    if (hwnd != nullptr) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

}  // namespace zel
