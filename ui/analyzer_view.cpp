// The view shell: COM, the window and its procedure, the back buffer, timers
// and toasts.
#include "ui/analyzer_view.h"

#include <windows.h>
#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "assistant/assistant_session.h"
#include "assistant/editor_bridge.h"
#include "base/entry_guard.h"
#include "base/env.h"
#include "base/log.h"
#include "graph/node_graph.h"
#include "mixer/current_instance.h"
#include "mixer/instance_context.h"
#include "mixer/rack_file.h"
#include "mixer/session.h"
#include "ui/draw.h"
#include "ui/edit_cue.h"
#include "ui/ui_strings.h"
#include "ui/view_messages.h"
#include "vst3host/crash_memory.h"
#include "vst3host/hosted_editor.h"

namespace zel {
namespace {

// Implements a fixed-size plug-in editor view on a Win32 child window, together with a
// process-wide registry of live views and the one most recently used. The host calls attached(),
// which registers the window class and creates the window with this view as its creation
// parameter. It also adds a subclassed EDIT prompt, starts the level timer and asks the editor
// bridge and current-instance tracking to point at this view. Window messages pass through
// viewProc and guardEntry into handleMessage, and painting goes through a lazily built back
// buffer. Two timers drive level meters, graph polling, toasts and animations. Teardown runs
// through removed(), windowDestroyed() or the destructor, and all three end in destroyWindow(),
// which resets every per-window field so a later attached() starts fresh.
constexpr wchar_t kClassName[] = L"ZELAnalyzerViewWnd4";
// Ids for SetTimer on the view window. The level timer runs every 150 ms from attached() until
// destroyWindow(). The animation timer is started on demand, and onTimer changes its interval or
// stops it.
constexpr UINT_PTR kLevelTimer = 1;
constexpr UINT_PTR kAnimationTimer = 2;
// kPromptId is the control id of the prompt EDIT. kSubmitCommand is the WM_COMMAND id that
// promptProc posts on Enter, and handleMessage answers it with submitPrompt().
constexpr int kPromptId = 1001;
constexpr int kSubmitCommand = 1002;

// Live views and the current one; touched on UI threads only, guarded for
// hosts that run more than one.
std::mutex viewsLock;
// Every constructed view is pushed here at the end of its constructor and erased in its
// destructor.
std::vector<AnalyzerView*> views;
// Set by becomeCurrent() on attach and on left or right clicks. It is cleared by the destructor of
// the view it points at, so current() does not hand out a destroyed view.
AnalyzerView* currentView = nullptr;

// Finds the module that contains this function by its own address, which is the plug-in's module
// rather than the host executable. UNCHANGED_REFCOUNT means no FreeLibrary is owed. The result is
// the hInstance used both to register the class and to create the windows.
HINSTANCE moduleInstance() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&moduleInstance), &module);
    return module;
}

// WM_CREATE only stores the creation parameter (the view) in GWLP_USERDATA. Every other message is
// routed by that slot.
LRESULT CALLBACK viewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    auto* view = reinterpret_cast<AnalyzerView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // window_ is set only after CreateWindowExW returns, and destroyWindow() zeroes the slot.
    // Messages from before attachment finishes, or after teardown, therefore get default handling
    // instead of reaching a half-built or detached view.
    if (view == nullptr || view->window() != hwnd) return DefWindowProcW(hwnd, message, wParam, lParam);
    // The host's message loop is on the other side: no exception may reach it.
    return guardEntry("ui: window message", LRESULT{0},
                      [&] { return static_cast<LRESULT>(view->handleMessage(message, wParam, lParam)); });
}

// The EDIT class's own procedure, looked up once and shared by all views. promptProc forwards to
// it everything it does not handle itself.
WNDPROC editProc = nullptr;

// Enter is swallowed and turned into a posted kSubmitCommand for the parent, so submission runs
// from the parent's queue after this key message returns. All other messages go through
// editCueMessage, which gets a callback into the original EDIT procedure.
LRESULT CALLBACK promptProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN && wParam == VK_RETURN) {
        HWND parent = GetParent(hwnd);
        if (parent != nullptr) PostMessageW(parent, WM_COMMAND, MAKEWPARAM(kSubmitCommand, 0), 0);
        return 0;
    }
    return editCueMessage(hwnd, message, wParam, lParam, [](HWND h, unsigned m, std::uintptr_t w, std::intptr_t l) {
        return static_cast<std::intptr_t>(CallWindowProcW(editProc, h, m, w, l));
    });
}

// A second view, or a second load in the same process, finds the class already registered. That
// case counts as success, so only a genuine failure makes attached() return kNotInitialized.
bool registerClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = viewProc;
    wc.hInstance = moduleInstance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    if (RegisterClassExW(&wc) != 0) return true;
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Created on first use and kept for the life of the process. Its colour matches the SetBkColor
// used in WM_CTLCOLOREDIT, so the field's background and its text background agree.
HBRUSH editBrush() {
    static HBRUSH brush = CreateSolidBrush(RGB(47, 46, 44));
    return brush;
}

// Picks the context for a view built without an owner: the first unattached context, otherwise the
// first in the snapshot, otherwise a new one. The two borrowed cases take a reference with
// retainContext, which pairs with the releaseContext in the destructor.
InstanceContext* defaultOwner() {
    if (InstanceContext* context = firstUnattachedContext()) {
        retainContext(context);
        return context;
    }
    std::vector<InstanceContext*> contexts = snapshotContexts();
    if (!contexts.empty()) {
        retainContext(contexts.front());
        return contexts.front();
    }
    return createContext();
}

// A memory DC holding a bitmap of the editor's size, like `reference`'s.
bool makeOffscreen(HDC reference, HDC& dc, HBITMAP& bitmap, void*& oldBitmap) {
    // The bitmap is made compatible with the reference DC, not with the new memory DC; a bitmap
    // compatible with a fresh memory DC would be monochrome. On failure dc is left null, so the
    // next paint tries again. oldBitmap is kept so freeOffscreen can reselect it.
    dc = CreateCompatibleDC(reference);
    bitmap = dc != nullptr ? CreateCompatibleBitmap(reference, kViewWidth, kViewHeight) : nullptr;
    if (bitmap == nullptr) {
        if (dc != nullptr) DeleteDC(dc);
        dc = nullptr;
        return false;
    }
    oldBitmap = SelectObject(dc, bitmap);
    return true;
}

// A null dc means nothing is held. The original bitmap is selected back in first, because GDI will
// not delete a bitmap that is still selected into a DC. All three outputs are nulled so paintRect
// rebuilds the buffer on the next paint.
void freeOffscreen(HDC& dc, HBITMAP& bitmap, void*& oldBitmap) {
    if (dc == nullptr) return;
    SelectObject(dc, static_cast<HGDIOBJ>(oldBitmap));
    DeleteObject(bitmap);
    DeleteDC(dc);
    dc = nullptr;
    bitmap = nullptr;
    oldBitmap = nullptr;
}

}  // namespace

// Takes a reference on the owner, which the destructor releases. Node levels start at -999 dB so
// the first levelTick counts every node as changed and repaints it.
AnalyzerView::AnalyzerView(InstanceContext* owner) {
    if (owner != nullptr) {
        retainContext(owner);
        owner_ = owner;
    } else {
        owner_ = defaultOwner();
    }
    for (int i = 0; i < kMaxBandNodes; ++i) nodePos_[static_cast<size_t>(i)] = defaultNodePosition(i);
    nodeLevel_.fill(-999.0f);
    loadUiLanguageOnce(uiSettingsPath());
    // ZEL_VIEW containing "mix" or "MIX" starts the view in mode 1. shownView_ is set to the same
    // value, so the level timer sees no view switch to repaint.
    if (auto mode = envVar("ZEL_VIEW"); mode.has_value() && (mode->find("mix") != std::string::npos ||
                                                               mode->find("MIX") != std::string::npos))
        view_ = shownView_ = 1;
    bool loadFile = false;
    {
        std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
        // The rack file is loaded only for the first instance, with no applied state and an empty
        // graph. The check and the load happen under documentLock so they see one consistent
        // document.
        loadFile = owner_->first && !owner_->stateApplied && owner_->graph.nodeCount() == 0;
        if (loadFile) loadRackFile(owner_->rack);
    }
    restoreFromRack(true);
    std::lock_guard<std::mutex> lock(viewsLock);
    views.push_back(this);
}

// Plug-ins that were busy when the DAW last ended abnormally now run in
// processes of their own; the user is told once, in the first editor shown.
void AnalyzerView::tellCrashMemory() {
    // Collected names are joined with ", ". The 512-byte buffer means snprintf truncates a very
    // long list, and an empty list shows nothing.
    std::string names;
    for (const std::string& name : vst3host::takeCrashNotices()) names += (names.empty() ? "" : ", ") + name;
    if (names.empty()) return;
    char text[512];
    std::snprintf(text, sizeof text, uiText("crash_memory_fmt"), names.c_str());
    logLinef("ui: told about plug-ins that crashed before: %s", names.c_str());
    showToast(text);
}

// A view still attached is first taken down through removed(). It is then unregistered, and the
// owner reference is released last, because removed() still reads owner_.
AnalyzerView::~AnalyzerView() {
    if (window_ != nullptr) removed();
    {
        std::lock_guard<std::mutex> lock(viewsLock);
        views.erase(std::remove(views.begin(), views.end(), this), views.end());
        if (currentView == this) currentView = nullptr;
    }
    releaseContext(owner_);
}

AnalyzerView* AnalyzerView::current() {
    std::lock_guard<std::mutex> lock(viewsLock);
    return currentView;
}

int AnalyzerView::liveViews() {
    std::lock_guard<std::mutex> lock(viewsLock);
    return static_cast<int>(views.size());
}

std::vector<AnalyzerView*> AnalyzerView::liveViewList() {
    std::lock_guard<std::mutex> lock(viewsLock);
    return views;
}

// Answers every interface id with kNoInterface after clearing *obj. A null out pointer is
// rejected.
vst3::tresult VST3_API AnalyzerView::queryInterface(const char*, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    return vst3::kNoInterface;
}

vst3::uint32 VST3_API AnalyzerView::addRef() { return refs_.fetch_add(1) + 1; }

// When the count drops to zero the view deletes itself, and its destructor detaches it if it is
// still attached.
vst3::uint32 VST3_API AnalyzerView::release() {
    const vst3::uint32 count = refs_.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return count;
}

// Only the HWND platform type is accepted.
vst3::tresult VST3_API AnalyzerView::isPlatformTypeSupported(vst3::FIDString type) {
    if (type == nullptr) return vst3::kInvalidArgument;
    return std::strcmp(type, vst3::kPlatformTypeHWND) == 0 ? vst3::kResultOk : vst3::kResultFalse;
}

vst3::tresult VST3_API AnalyzerView::attached(void* parent, vst3::FIDString type) {
    return guardEntry("editor: attached", vst3::kResultFalse, [&]() -> vst3::tresult {
        if (parent == nullptr) return vst3::kInvalidArgument;
        // A null type is treated as HWND. A second attach while the window exists succeeds without
        // creating another window.
        if (type != nullptr && std::string(type) != vst3::kPlatformTypeHWND) return vst3::kResultFalse;
        if (window_ != nullptr) return vst3::kResultOk;
        if (!registerClass()) return vst3::kNotInitialized;
        parent_ = static_cast<HWND>(parent);
        HWND hwnd = CreateWindowExW(0, kClassName, L"ZEL Analyzer", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                    0, 0, kViewWidth, kViewHeight, parent_, nullptr, moduleInstance(), this);
        if (hwnd == nullptr) {
            parent_ = nullptr;
            return vst3::kNotInitialized;
        }
        window_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // The prompt is a child at a fixed position, tagged with the view pointer under "zelView";
        // destroyWindow() removes that property. It is subclassed only once the original EDIT
        // procedure is known, because promptProc must forward to it.
        HWND prompt = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 298, 692, 452, 24,
                                      hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPromptId)), moduleInstance(), nullptr);
        if (prompt != nullptr) {
            promptBox_ = prompt;
            SetPropW(prompt, L"zelView", this);
            if (editProc == nullptr) {
                WNDCLASSW editClass{};
                // A null hInstance asks for the system EDIT class.
                if (GetClassInfoW(nullptr, L"EDIT", &editClass)) editProc = editClass.lpfnWndProc;
            }
            if (editProc != nullptr) SetWindowLongPtrW(prompt, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(promptProc));
            SendMessageW(prompt, WM_SETFONT, reinterpret_cast<WPARAM>(uiFont(13, false)), TRUE);
            setEditCue(prompt, uiText("prompt"));
        }
        // Starts the 150 ms level timer, which onTimer handles until destroyWindow() kills it.
        SetTimer(hwnd, kLevelTimer, 150, nullptr);
        bridgeSetEditorOpen(true, hwnd, owner_->peerId.load());
        // If the graph is still empty but the rack lists slots, the graph is rebuilt from the
        // rack. The slots are read under documentLock, and the restore runs after the lock is
        // released.
        if (owner_->graph.nodeCount() == 0) {
            bool hasSlots = false;
            {
                std::lock_guard<std::recursive_mutex> document(owner_->documentLock);
                hasSlots = !owner_->rack.slots.empty();
            }
            if (hasSlots) restoreFromRack(false);
        }
        becomeCurrent();
        char label[64];
        // The build label appears first; tellCrashMemory() then overwrites toast_ when there is
        // anything to report.
        std::snprintf(label, sizeof label, uiText("build_label_fmt"), "b1026-2119");
        showToast(label);
        tellCrashMemory();  // after the build label, which it replaces
        logLinef("ui: view attached track=%d", ownTrack());
        invalidateAll();
        return vst3::kResultOk;
    });
}

// Sets the registry's current view under viewsLock, then points current-instance tracking at this
// owner's peer id outside the lock.
void AnalyzerView::becomeCurrent() {
    {
        std::lock_guard<std::mutex> lock(viewsLock);
        currentView = this;
    }
    setCurrentInstance(owner_->peerId.load());
}

// Closes hosted plug-in editors, tells the bridge the editor is closed and destroys the window.
// After windowDestroyed() window_ is null, so only the state reset in destroyWindow() runs again.
vst3::tresult VST3_API AnalyzerView::removed() {
    return guardEntry("editor: removed", vst3::kResultFalse, [&] {
        closeNodeEditors();
        if (window_ != nullptr) bridgeSetEditorOpen(false, window_);
        destroyWindow();
        return vst3::kResultOk;
    });
}

void AnalyzerView::closeNodeEditors() {
    // Only editors that are actually open are closed.
    for (int i = 0; i < owner_->graph.nodeCount(); ++i)
        if (vst3host::HostedInstance* instance = owner_->graph.getInstance(i))
            if (vst3host::isEditorOpen(instance)) vst3host::closeEditor(instance);
}

void AnalyzerView::windowDestroyed() {
    // The host destroyed its window, and ours with it, before removed(): the
    // view detaches as removed() would, and a later removed() finds nothing to do.
    logLine("ui: view window destroyed before removed()");
    closeNodeEditors();
    if (window_ != nullptr) bridgeSetEditorOpen(false, window_);
    // The host is already destroying the window, so it is not destroyed a second time.
    destroyWindow(false);
}

// A shared teardown path. With destroy false the HWND is only forgotten, because the system is
// already destroying it.
void AnalyzerView::destroyWindow(bool destroy) {
    endPressStep();  // a press cut short by the window's end still closes its step
    if (window_ != nullptr) {
        HWND hwnd = window_;
        // Timers are killed while the HWND is still known, since KillTimer needs it.
        KillTimer(hwnd, kLevelTimer);
        KillTimer(hwnd, kAnimationTimer);
        timer2Running_ = false;
        timer2Ms_ = 0;
        if (promptBox_ != nullptr) RemovePropW(promptBox_, L"zelView");
        // The slot is cleared before DestroyWindow. WM_DESTROY and WM_NCDESTROY from that call
        // then reach DefWindowProc through viewProc instead of re-entering windowDestroyed().
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        window_ = nullptr;
        if (destroy) DestroyWindow(hwnd);
    }
    pressLayer_ = Layer::None;
    lastMouseX_ = lastMouseY_ = -1;
    promptBox_ = nullptr;
    keyField_ = urlField_ = modelField_ = nullptr;  // destroyed with the window
    settingsOpen_ = false;
    parent_ = nullptr;
    // Both back buffers are freed. canvasKey_ 0 forces the canvas picture to be rebuilt on the
    // next attach.
    freeOffscreen(memDc_, bitmap_, oldBitmap_);
    freeOffscreen(canvasDc_, canvasBitmap_, canvasOldBitmap_);
    canvasKey_ = 0;
    cancelInteraction();
    action_.reset();
    tidy_.active = false;
    for (auto& t : otherTidy_) t.active = false;
    dirty_.clear();
}

// The view has one fixed size, kViewWidth by kViewHeight.
vst3::tresult VST3_API AnalyzerView::getSize(vst3::ViewRect* size) {
    if (size == nullptr) return vst3::kInvalidArgument;
    *size = {0, 0, kViewWidth, kViewHeight};
    return vst3::kResultOk;
}

// Resizes the window to the host's rectangle while keeping its position.
vst3::tresult VST3_API AnalyzerView::onSize(vst3::ViewRect* r) {
    if (r == nullptr) return vst3::kInvalidArgument;
    if (window_ != nullptr)
        SetWindowPos(window_, nullptr, 0, 0, r->right - r->left, r->bottom - r->top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return vst3::kResultOk;
}

// The frame pointer is stored as given.
vst3::tresult VST3_API AnalyzerView::setFrame(vst3::IPlugFrame* frame) {
    frame_ = frame;
    return vst3::kResultOk;
}

// Keeps the top-left corner and forces the fixed size. For example, {10, 20, 500, 400} becomes
// {10, 20, 10 + kViewWidth, 20 + kViewHeight}.
vst3::tresult VST3_API AnalyzerView::checkSizeConstraint(vst3::ViewRect* rect) {
    if (rect == nullptr) return vst3::kInvalidArgument;
    rect->right = rect->left + kViewWidth;
    rect->bottom = rect->top + kViewHeight;
    return vst3::kResultOk;
}

// ---- painting ----

void AnalyzerView::paintRect(HDC windowDc, int left, int top, int right, int bottom) {
    // The back buffer is built from the window DC on the first paint. If that fails, nothing is
    // painted this time and the next paint tries again.
    if (memDc_ == nullptr && !makeOffscreen(windowDc, memDc_, bitmap_, oldBitmap_)) return;
    // Without the canvas's picture the canvas is painted straight onto the back buffer.
    if (canvasDc_ == nullptr && makeOffscreen(windowDc, canvasDc_, canvasBitmap_, canvasOldBitmap_)) canvasKey_ = 0;
    // The update rectangle is clamped to the view. For example, left -5 becomes 0 and right
    // kViewWidth+30 becomes kViewWidth; a rectangle empty after clamping paints nothing.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, kViewWidth);
    bottom = std::min(bottom, kViewHeight);
    if (right <= left || bottom <= top) return;
    const bool full = left == 0 && top == 0 && right == kViewWidth && bottom == kViewHeight;
    if (full) {
        paintFrame(memDc_);
    } else {
        HRGN clip = CreateRectRgn(left, top, right, bottom);
        SelectClipRgn(memDc_, clip);
        paintFrame(memDc_);
        SelectClipRgn(memDc_, nullptr);
        DeleteObject(clip);
    }
    ++paints_;
    BitBlt(windowDc, left, top, right - left, bottom - top, memDc_, left, top, SRCCOPY);
}

void AnalyzerView::paintAll(HDC dc) { paintFrame(dc); }

// Returns false before the first paint has built the back buffer, so the caller paints directly
// instead.
bool AnalyzerView::printFrame(HDC dc) {
    if (memDc_ == nullptr) return false;
    paintFrame(memDc_);
    BitBlt(dc, 0, 0, kViewWidth, kViewHeight, memDc_, 0, 0, SRCCOPY);
    return true;
}

void AnalyzerView::invalidateAll() {
    // FALSE means no erase is requested, which fits WM_ERASEBKGND returning 1.
    if (window_ != nullptr) InvalidateRect(window_, nullptr, FALSE);
}

void AnalyzerView::invalidateRect(int left, int top, int right, int bottom) {
    if (window_ == nullptr) return;
    RECT r{left, top, right, bottom};
    InvalidateRect(window_, &r, FALSE);
}

// Rectangles queued here are sent to the system together by flushDirty().
void AnalyzerView::markDirty(int left, int top, int right, int bottom) { dirty_.push_back({left, top, right, bottom}); }

// The queued rectangles are merged into one region and invalidated in a single call. Without a
// window the queue is kept, and destroyWindow() clears it.
void AnalyzerView::flushDirty() {
    if (dirty_.empty() || window_ == nullptr) return;
    HRGN all = CreateRectRgn(0, 0, 0, 0);
    for (const auto& r : dirty_) {
        HRGN one = CreateRectRgn(r[0], r[1], r[2], r[3]);
        CombineRgn(all, all, one, RGN_OR);
        DeleteObject(one);
    }
    InvalidateRgn(window_, all, FALSE);
    DeleteObject(all);
    dirty_.clear();
}

// The prompt is hidden while settings, the browser or the instruments panel covers it. It returns
// early when the box is already in the wanted state.
void AnalyzerView::updatePromptVisibility() {
    if (promptBox_ == nullptr) return;
    const bool covered = settingsOpen_ || browserOpen_ || instrumentsVisible_;
    if ((IsWindowVisible(promptBox_) != 0) == !covered) return;
    ShowWindow(promptBox_, covered ? SW_HIDE : SW_SHOW);
}

// The text is wrapped into at most 3 lines with the toast font when a window DC is available;
// otherwise it is kept as one line. It expires 2600 ms from now, and the animation timer keeps
// ticking until then.
void AnalyzerView::showToast(const std::string& text) {
    toast_ = text;
    toastLines_.clear();
    HDC dc = window_ != nullptr ? GetDC(window_) : nullptr;
    if (dc != nullptr) {
        toastLines_ = wrapText(dc, uiFont(10, false), text, 3);
        ReleaseDC(window_, dc);
    } else {
        toastLines_ = {text};
    }
    toastExpiry_ = GetTickCount64() + 2600;
    startAnimationTimer(100);
    invalidateAll();
}

// Only the status strip, from y 740 to the bottom, is repainted, and only when the text changes.
void AnalyzerView::setStatus(const std::string& text) {
    if (status_ == text) return;
    status_ = text;
    invalidateRect(0, 740, kViewWidth, kViewHeight);
}

// The timer is only ever made faster here. Running at 15 ms and asked for 100, it stays at 15;
// running at 100 and asked for 15, it is reset to 15.
void AnalyzerView::startAnimationTimer(int ms) {
    if (window_ == nullptr) return;
    if (timer2Running_ && timer2Ms_ <= ms) return;
    SetTimer(window_, kAnimationTimer, static_cast<UINT>(ms), nullptr);
    timer2Running_ = true;
    timer2Ms_ = ms;
}

bool AnalyzerView::animating() const {
    if (tidy_.active || action_ != nullptr) return true;
    for (const auto& t : otherTidy_)
        if (t.active) return true;
    return false;
}

void AnalyzerView::onTimer(std::uintptr_t id) {
    // Nothing happens while the host's parent window is hidden.
    if (parent_ != nullptr && !IsWindowVisible(parent_)) return;
    if (id == kLevelTimer) {
        // A view switch uses the whole tick for a full repaint.
        if (view_ != shownView_) {
            shownView_ = view_;
            invalidateAll();
            return;
        }
        // A plug-in editor requested more than 4000 ms ago that is still not open produces a
        // toast, and the request is dropped either way.
        if (editorRequestNode_ >= 0 && GetTickCount64() - editorRequestTick_ > 4000) {
            vst3host::HostedInstance* instance = owner_->graph.getInstance(editorRequestNode_);
            if (instance == nullptr || !vst3host::isEditorOpen(instance)) showToast(uiText("editor_no_response"));
            editorRequestNode_ = -1;
        }
        drain(*owner_);
        pollTask();
        // Read once per process. When it is set, graph generation changes are not acted on here.
        static const bool legacy = envVar("ZEL_LEGACY_LAYOUT_DUMP").value_or("") == "1";
        const std::uint64_t generation = owner_->graph.generation();
        // A changed graph reapplies stored node positions, but not during a node drag or an
        // animation, because those move nodes themselves. The tick then repaints and skips the
        // level update.
        if (!legacy && generation != lastGeneration_) {
            lastGeneration_ = generation;
            if (drag_.kind == 0 && !animating()) applyStoredPositions();
            invalidateAll();
            return;
        }
        levelTick();
        return;
    }
    if (id == kAnimationTimer) {
        bool toastShown = false;
        if (!toast_.empty()) {
            // An expired toast is cleared and only its area is repainted.
            if (GetTickCount64() >= toastExpiry_) {
                toast_.clear();
                toastLines_.clear();
                invalidateRect(280, 560, 900, 668);
            } else {
                toastShown = true;
            }
        }
        if (tidy_.active || std::any_of(otherTidy_.begin(), otherTidy_.end(), [](const BandAnimation& a) { return a.active; }))
            tidyTick();
        if (action_ != nullptr) aiTick();
        const int panels = panelTick();
        flushDirty();
        // The interval follows what still moves: 15 ms for the tidy, the
        // assistant's cursor, the submit flight and the picker fade, 40 ms
        // while only the spinner turns, 100 ms for a toast alone.
        int interval = animating() ? 15 : 0;
        // For example, animating with panels asking 40 ms gives 15; not animating with panels at
        // 40 gives 40; neither but a toast showing gives 100; nothing at all gives 0.
        if (panels != 0) interval = interval == 0 ? panels : std::min(interval, panels);
        if (interval == 0 && toastShown) interval = 100;
        // Checked after the ticks, before the timer is touched.
        if (window_ == nullptr) return;
        if (interval == 0) {
            KillTimer(window_, kAnimationTimer);
            timer2Running_ = false;
            timer2Ms_ = 0;
        } else if (interval != timer2Ms_) {
            SetTimer(window_, kAnimationTimer, static_cast<UINT>(interval), nullptr);
            timer2Running_ = true;
            timer2Ms_ = interval;
        }
    }
}

void AnalyzerView::levelTick() {
    // The instruments panel ticks even while the assistant is busy.
    instrumentsTick();
    // Paused while the assistant works or an action of it animates.
    if (action_ != nullptr || AssistantSession::instance().pending()) return;
    if (view_ != 0) {
        if (mixerLevelTick()) flushDirty();
        return;
    }
    bool changed = false;
    // Only the first kMaxBandNodes nodes have stored levels.
    const int count = std::min(owner_->graph.nodeCount(), kMaxBandNodes);
    for (int i = 0; i < count; ++i) {
        NodeSummary s;
        if (!owner_->graph.getNodeSummary(i, s)) continue;
        const float peak = std::max(s.inputPeak, s.outputPeak);
        // Each level is the larger of the input and output peaks, in dB. A peak of 0.5 gives about
        // -6.02 dB; a peak at or below 0.00001 becomes -120 dB.
        const float db = peak > 0.00001f ? 20.0f * std::log10(peak) : -120.0f;
        float& shown = nodeLevel_[static_cast<size_t>(i)];
        // Changes smaller than 0.5 dB are ignored, so the meters repaint less often.
        if (std::fabs(db - shown) >= 0.5f) {
            shown = db;
            changed = true;
        }
    }
    if (!changed) return;
    // After any change, every node's screen rectangle plus a 2-pixel margin and the band below y
    // 528 are queued and flushed together.
    for (int i = 0; i < count; ++i) {
        const CanvasPoint p = xf_.toScreen(nodePos_[static_cast<size_t>(i)].x, nodePos_[static_cast<size_t>(i)].y);
        markDirty(p.x - 2, p.y - 2, p.x + xf_.scaled(kNodeW) + 2, p.y + xf_.scaled(kNodeH) + 2);
    }
    markDirty(0, 528, kViewWidth, kViewHeight);
    flushDirty();
}

// Drops any node drag, cable drag, popup row drag, panning and double-click in progress.
void AnalyzerView::cancelInteraction() {
    drag_ = NodeDrag{};
    cable_ = CableDrag{};
    popup_.dragRow = -1;
    panning_ = false;
    doubleClick_ = false;
}

std::intptr_t AnalyzerView::handleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    HWND hwnd = window_;
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            paintRect(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_PRINT:
        case WM_PRINTCLIENT: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            // Through the back buffer, as on screen, once there is one.
            if (!printFrame(dc)) paintFrame(dc);
            // The visible fields (prompt box, settings fields) over the frame. Each
            // prints on a saved DC state: an EDIT leaves its clip behind.
            for (HWND child = message == WM_PRINT && (lParam & PRF_CHILDREN) != 0 ? GetWindow(hwnd, GW_CHILD) : nullptr;
                 child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
                if (!IsWindowVisible(child)) continue;
                RECT r;
                GetWindowRect(child, &r);
                MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&r), 2);
                const int saved = SaveDC(dc);
                OffsetViewportOrgEx(dc, r.left, r.top, nullptr);
                SendMessageW(child, WM_PRINT, wParam, PRF_CLIENT | PRF_NONCLIENT | PRF_ERASEBKGND);
                RestoreDC(dc, saved);
            }
            return 0;
        }
        case WM_ERASEBKGND:
            // Returns 1 so the system does no erasing; all drawing goes through paintRect.
            return 1;
        case WM_SIZE:
            invalidateAll();
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_CONTROL) ctrlDown_ = true;
            if (wParam == VK_SHIFT) shiftDown_ = true;
            // History keys take priority. After them, F12 toggles the instruments panel, Escape
            // closes an open browser, and other keys reach the canvas only in view 0.
            if (historyKey(static_cast<unsigned>(wParam))) return 0;
            if (wParam == VK_F12) {
                toggleInstruments();
            } else if (wParam == VK_ESCAPE && browserOpen_) {
                closeBrowser();
            } else if (view_ == 0) {
                canvasKey(static_cast<unsigned>(wParam));
            }
            return 0;
        case WM_KEYUP:
            if (wParam == VK_CONTROL) ctrlDown_ = false;
            if (wParam == VK_SHIFT) shiftDown_ = false;
            return 0;
        case WM_KILLFOCUS:
            // Losing focus clears both modifier flags, so a key released in another window cannot
            // leave them stuck on.
            ctrlDown_ = shiftDown_ = false;
            return 0;
        case WM_COMMAND:
            if (LOWORD(wParam) == kSubmitCommand) submitPrompt();
            return 0;
        case WM_TIMER:
            onTimer(wParam);
            return 0;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
            SetTextColor(reinterpret_cast<HDC>(wParam), RGB(240, 243, 249));
            SetBkColor(reinterpret_cast<HDC>(wParam), RGB(47, 46, 44));
            // The returned brush paints the field's background in the same colour as SetBkColor.
            return reinterpret_cast<std::intptr_t>(editBrush());
        case WM_SETCURSOR:
            // The class cursor is the arrow; over the client area the shape
            // follows what lies under the pointer, so it never flickers back.
            if (reinterpret_cast<HWND>(wParam) == hwnd && LOWORD(lParam) == HTCLIENT && lastMouseX_ >= 0) {
                applyCursor();
                return TRUE;
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_MOUSEMOVE:
            lastMouseX_ = x;
            lastMouseY_ = y;
            if (panning_) {
                // The pan is the starting pan plus the mouse delta. Starting at panX 100 with the
                // button pressed at x 50, moving to x 80 gives panX 130.
                xf_.panX = panStartX_ + (x - panStartMouseX_);
                xf_.panY = panStartY_ + (y - panStartMouseY_);
                invalidateAll();
                return 0;
            }
            mouseMoveAt(x, y);
            return 0;
        case WM_LBUTTONDOWN:
            lastMouseX_ = x;
            lastMouseY_ = y;
            // Capture keeps mouse-up coming even outside the window, and focus brings keyboard
            // messages here.
            SetCapture(hwnd);
            SetFocus(hwnd);
            becomeCurrent();
            clickAt(x, y);
            applyCursor();
            return 0;
        case WM_LBUTTONUP:
            lastMouseX_ = x;
            lastMouseY_ = y;
            mouseUpAt(x, y);
            if (GetCapture() == hwnd) ReleaseCapture();
            return 0;
        case WM_RBUTTONDOWN:
            lastMouseX_ = x;
            lastMouseY_ = y;
            SetFocus(hwnd);
            becomeCurrent();
            rightClickAt(x, y);
            return 0;
        case WM_MBUTTONDOWN:
            if (layerAt(x, y) != Layer::Canvas) return 0;  // panning starts on the canvas only
            panning_ = true;
            panStartMouseX_ = x;
            panStartMouseY_ = y;
            panStartX_ = xf_.panX;
            panStartY_ = xf_.panY;
            SetCapture(hwnd);
            return 0;
        case WM_MBUTTONUP:
            panning_ = false;
            if (GetCapture() == hwnd) ReleaseCapture();
            return 0;
        case WM_MOUSEWHEEL: {
            // WM_MOUSEWHEEL carries screen coordinates, so they are converted to client
            // coordinates before hit-testing.
            POINT p{x, y};  // screen coordinates
            ScreenToClient(hwnd, &p);
            wheelAt(p.x, p.y, GET_WHEEL_DELTA_WPARAM(wParam));
            return 0;
        }
        case WM_CAPTURECHANGED:
            // lParam names the window gaining capture. If another window took it, the press in
            // progress is finished.
            if (reinterpret_cast<HWND>(lParam) != hwnd) finishPress();
            return 0;
        case WM_CANCELMODE:
            finishPress();
            if (GetCapture() == hwnd) ReleaseCapture();
            return 0;
        case WM_DESTROY:
        case WM_NCDESTROY:
            // windowDestroyed() zeroes GWLP_USERDATA, so WM_NCDESTROY after WM_DESTROY goes
            // straight to DefWindowProc in viewProc.
            windowDestroyed();
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case kAiActionMessage:
            startAiAction();
            return 0;
        case kAiTidyMessage:
            tidyOwnBand();
            return 0;
        case kViewStateMessage:
            *reinterpret_cast<std::string*>(lParam) = debugState();
            return 1;
        case kBandPointMessage: {
            auto* q = reinterpret_cast<BandPointQuery*>(lParam);
            // The query struct behind lParam is filled in place.
            q->found = bandPoint(q->track, q->item, q->x, q->y);
            return 1;
        }
        case kOpenEditorMessage:
            return requestNodeEditor(static_cast<int>(wParam));
        case kTidyQueryMessage:
            return tidyFromOutside();
        case kSetViewMessage:
            setViewMode(static_cast<int>(wParam));
            return 1;
        case kAiChoiceMessage:
            showChoice();
            return 0;
        case kRestoreMessage:
            // Restores from the rack only while the graph is empty.
            if (owner_->graph.nodeCount() == 0) restoreFromRack(false);
            invalidateAll();
            return 0;
        case kReloadMessage:
            // Every node's editor is closed before the plugins, and the mixer's plugins if there
            // is a mixer, are reloaded.
            for (int i = 0; i < owner_->graph.nodeCount(); ++i)
                if (vst3host::HostedInstance* instance = owner_->graph.getInstance(i)) vst3host::closeEditor(instance);
            owner_->graph.reloadPlugins();
            if (owner_->mixer != nullptr) owner_->mixer->reloadMixerPlugins();
            invalidateAll();
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace zel
