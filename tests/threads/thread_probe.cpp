/*
 * Probes for the threading tests: they count and find this process's threads through a toolhelp
 * snapshot, estimate its handle count, list this process's editor frame windows, wait while
 * pumping the calling thread's messages, and capture a window to a BMP while measuring how much of
 * it is drawn. Class ids for the editor fixture builds come from one fixed uid with a per-build
 * last field. The fixture controls call exports of the editor fixture module; each does nothing,
 * or returns a negative value, when that export cannot be found. unmanagedWindows must run before
 * the test's first window.
 */
#include "tests/threads/thread_probe.h"

#include <tlhelp32.h>

#include <cstdio>
#include <fstream>

#include "tests/vst3host/fixture_catalogue.h"
#include "vst3/vst3.h"

namespace threadtest {

namespace {

// Casts a fixture export to the caller's function type; callers test for null before calling it.
template <class F>
F fixtureFunction(const char* name, const char* exportName) {
    return reinterpret_cast<F>(testhost::fixtureExport(name, exportName));
}

// EnumWindows callback that keeps only windows of this process whose class is the editor frame's.
// A class name longer than the 64-character buffer is cut short and never matches.
BOOL CALLBACK collectEditor(HWND window, LPARAM list) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (pid == GetCurrentProcessId() && std::wstring(name) == L"ZELPluginEditorWnd")
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

}  // namespace

// Counts every thread the snapshot lists for this process, including threads the runtime or
// emulator starts. Returns -1 when no snapshot can be taken.
int processThreadCount() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL ok = Thread32First(snap, &entry); ok; ok = Thread32Next(snap, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snap);
    return count;
}

bool threadRuns(unsigned long threadId) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    // A snapshot that cannot be taken counts as the thread still running, so a wait for the thread
    // to end times out rather than passing.
    if (snap == INVALID_HANDLE_VALUE) return true;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL ok = Thread32First(snap, &entry); ok && !found; ok = Thread32Next(snap, &entry))
        found = entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID == threadId;
    CloseHandle(snap);
    return found;
}

unsigned long processHandleCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
    // Where the count is not kept (the Windows emulator), the highest of 64
    // fresh handles stands in: new handles take the lowest free slots, so
    // leaked handles push it up.
    HANDLE probes[64];
    unsigned long highest = 0;
    for (HANDLE& h : probes) {
        h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Handle values are multiples of four, so dividing gives a slot number: a handle of 0x100
        // gives 64.
        const unsigned long value = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)) / 4;
        if (value > highest) highest = value;
    }
    for (HANDLE h : probes) CloseHandle(h);
    return highest;
}

void unmanagedWindows() {
    // Under the emulator with no window manager on the display, a managed
    // window's hiding waits for a manager that never answers; the test's own
    // windows are made unmanaged (read when the graphics driver starts).
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring name = exe;
    // With no slash in the path, find_last_of gives npos and npos + 1 wraps to 0, so the whole
    // string is kept.
    name = name.substr(name.find_last_of(L"\\/") + 1);
    const std::wstring key = L"Software\\Wine\\AppDefaults\\" + name + L"\\X11 Driver";
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) ==
        ERROR_SUCCESS) {
        const wchar_t no[] = L"N";
        // The size counts the terminating null: two wide characters, four bytes.
        RegSetValueExW(handle, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(no), sizeof no);
        RegCloseKey(handle);
    }
}

std::vector<HWND> editorWindows() {
    std::vector<HWND> list;
    EnumWindows(collectEditor, reinterpret_cast<LPARAM>(&list));
    return list;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        // Messages for this thread's windows are dispatched first, so frames the test thread owns
        // keep answering while it waits.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // done() is checked before the time-out, so a condition met at the deadline still counts,
        // and a time-out of 0 still checks once.
        if (done()) return true;
        // Unsigned subtraction stays correct when the tick count wraps.
        if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return false;
        // Sleeps up to 10 ms, waking early when input or a message arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

vst3host::ClassId classOf(unsigned id) {
    // Only the last field differs between the editor fixture builds.
    const vst3::Uid uid = vst3::makeUid(0x5A454C46, 0x45440001, 0x8A11C0DE, id);  // fixtures/editor
    vst3host::ClassId c{};
    for (int i = 0; i < 16; ++i) c[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(uid.bytes[i]);
    return c;
}

vst3host::ClassId editorClass() { return classOf(0x30); }
vst3host::ClassId hangClass() { return classOf(0x31); }

long editorStat(int which) {
    auto f = fixtureFunction<long (*)(int)>("ZELFixtureEditor", "ZELFixture_EditorStat");
    // Returns -100 when the export cannot be found.
    return f != nullptr ? f(which) : -100;
}

void setEditorSize(int width, int height) {
    if (auto f = fixtureFunction<void (*)(int, int)>("ZELFixtureEditor", "ZELFixture_SetEditorSize")) f(width, height);
}

void setResizeInAttached(int width, int height) {
    if (auto f = fixtureFunction<void (*)(int, int)>("ZELFixtureEditor", "ZELFixture_SetResizeInAttached"))
        f(width, height);
}

void setInitializeDelay(int ms) {
    if (auto f = fixtureFunction<void (*)(int)>("ZELFixtureEditor", "ZELFixture_SetInitializeDelay")) f(ms);
}

void endInitializeDelay() {
    if (auto f = fixtureFunction<void (*)()>("ZELFixtureEditor", "ZELFixture_EndInitializeDelay")) f();
}

int loadsInInitializeDelay() {
    auto f = fixtureFunction<int (*)()>("ZELFixtureEditor", "ZELFixture_InitializeWaiting");
    // Returns -1 when the export is missing, a value no count can take.
    return f != nullptr ? f() : -1;
}

SIZE clientSizeOf(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

RECT windowRectOf(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

double captureWindow(HWND window, const std::string& bmpPath, bool fromScreen) {
    const SIZE size = clientSizeOf(window);
    // An empty client area gives 0.0 and writes no file.
    if (size.cx <= 0 || size.cy <= 0) return 0.0;
    POINT origin{0, 0};
    // From the screen, the copy shows whatever covers the client area, including windows of other
    // processes placed over it; otherwise it reads the window's own DC.
    if (fromScreen) ClientToScreen(window, &origin);
    HWND sourceWindow = fromScreen ? nullptr : window;
    HDC source = GetDC(sourceWindow);
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = size.cy;  // bottom-up, as BMP files store it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // What the screen shows of the client area, children included.
    BitBlt(memory, 0, 0, size.cx, size.cy, source, origin.x, origin.y, SRCCOPY);
    // Flushes batched GDI drawing so that bits holds the copied pixels before they are read.
    GdiFlush();
    // Each row is padded to a multiple of four bytes: a width of 361 needs 1083 bytes and is
    // stored in 1084.
    const int stride = (size.cx * 3 + 3) & ~3;
    const auto* pixels = static_cast<const unsigned char*>(bits);
    long lit = 0;
    for (int y = 0; y < size.cy; ++y) {
        for (int x = 0; x < size.cx; ++x) {
            const unsigned char* p = pixels + y * stride + x * 3;  // B, G, R
            // Pixels in the one background colour or in pure black count as not drawn.
            const bool background = p[2] == 24 && p[1] == 25 && p[0] == 30;
            const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            if (!background && !black) ++lit;
        }
    }
    std::ofstream out(bmpPath, std::ios::binary);
    BITMAPFILEHEADER file{};
    // The BMP signature; the pixel data follows the two headers directly.
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(stride * size.cy);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(stride) * size.cy);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(sourceWindow, source);
    // Fraction of client pixels drawn: 0.9 means nine in ten pixels are neither background nor
    // black.
    return static_cast<double>(lit) / (static_cast<double>(size.cx) * size.cy);
}

}  // namespace threadtest
