// One top-level window that shows a hosted plug-in's editor, on an instance
// thread or on the editor's own thread; on the editor's thread also the frame
// into which a plug-in in a process of its own has its view placed. All kinds
// use the one window class "ZELPluginEditorWnd" and its one window procedure,
// which hands each message to the handler of the window's kind. Windows build only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vst3/view.h"
#include "vst3host/hosted_instance.h"

namespace plugin_editor {
class PlugFrame;
}

namespace vst3host {

class PlugFrame;
struct InstanceThread;

constexpr UINT_PTR kEditorTimer = 1;
constexpr UINT kEditorTimerMs = 120;
// Sent to an editor's-thread window (lParam: a HostedInstance): the window
// destroys itself when it shows that instance. Sending it makes the window's
// own thread do the work, whichever thread asks.
constexpr UINT kCloseInstanceEditorMessage = WM_APP + 0x46;

struct EditorWindow {
    HWND window = nullptr;
    vst3::IPlugView* view = nullptr;  // counted
    HostedInstance* instance = nullptr;
    bool onInstanceThread = false;
    // The frame given to the view: vst3host's on instance threads,
    // plugin_editor's on the editor's thread.
    PlugFrame* threadFrame = nullptr;
    plugin_editor::PlugFrame* editorFrame = nullptr;

    // Editor's thread: the client size.
    std::int32_t clientWidth = 0;
    std::int32_t clientHeight = 0;

    // Frames of plug-ins in a process of their own: the view's window there
    // (a child of this window, or a top-level window it owns, this one then
    // hidden) and which of the two (isolation_block.h ViewPlacement).
    bool isolatedFrame = false;
    HWND viewWindow = nullptr;
    std::int32_t viewPlacement = 0;

    // Instance threads.
    std::int32_t nudges = 0;
    std::int32_t paints = 0;
    bool attaching = false;
    std::int32_t requestedWidth = 0;  // asked for while attaching
    std::int32_t requestedHeight = 0;
    InstanceThread* thread = nullptr;
};

// Registers the window class on first use (an existing class counts as
// registered). False when it cannot be registered.
bool registerEditorClass();
// Unregisters the class when no window of it is left (module shutdown), so
// that a module loaded again registers its own window procedure.
void unregisterEditorClass();

// The client size of a view: its getSize answer (640 x 380 when it fails or
// reports no extent), narrower than 80 -> 380 wide, lower than 60 -> 240 high.
// `reported` receives getSize's answer; the result tells whether it succeeded.
bool editorClientSize(vst3::IPlugView* view, std::int32_t& width, std::int32_t& height, vst3::ViewRect& reported);

// Creates the top-level editor window for `record` with the given client size
// at (x, y) (CW_USEDEFAULT for the system's choice); null on failure.
HWND createEditorWindow(EditorWindow* record, const std::string& title, std::int32_t width, std::int32_t height,
                        int x, int y);
// The outer size of a window whose client area is width x height.
SIZE outerSize(std::int32_t width, std::int32_t height);
// Resizes the window so that its client area is width x height (no move, no
// z-order change, no activation).
void setClientSize(HWND window, std::int32_t width, std::int32_t height);
bool clientSize(HWND window, std::int32_t& width, std::int32_t& height);
// Tells the view (when there is one) its size: onSize with {0, 0, width, height}.
void tellViewSize(vst3::IPlugView* view, std::int32_t width, std::int32_t height);

// Child windows of the window (all levels), and showing the hidden ones.
std::int32_t countChildWindows(HWND window);
void showHiddenChildWindows(HWND window);

// The message handlers of the two kinds, called by the window procedure
// (which itself answers WM_CLOSE by destroying the window).
LRESULT threadEditorMessage(EditorWindow* record, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT messageThreadEditorMessage(EditorWindow* record, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT isolatedFrameMessage(EditorWindow* record, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Forgets the record of a window whose WM_DESTROY freed it.
void detachEditorRecord(HWND window);

// Instance threads: open, close and bring to front the thread's editor (on
// the thread itself).
bool openThreadEditor(InstanceThread& thread);
void closeThreadEditor(InstanceThread& thread);
void frontThreadEditor(InstanceThread& thread);

// Editor's thread: open a window for the instance on the calling thread.
bool openMessageThreadEditor(HostedInstance& instance, const std::string& title, std::string& error);
// The first editor's-thread window that shows the instance, or null.
EditorWindow* findMessageThreadEditor(const HostedInstance& instance);
// Enters and takes out an editor's-thread window of the map those calls read.
void enterMessageThreadEditor(HWND window, EditorWindow* record);
void leaveMessageThreadEditor(HWND window);
// Brings an editor's-thread window (or the window it shows) to the front.
void frontMessageThreadEditor(const EditorWindow& record);

// Editor's thread: the frame window of a plug-in that runs in a process of
// its own, with the plug-in's view placed into it by that process
// (vst3host/isolated_editor.cpp). Kept in the same map as the windows above.
bool openIsolatedEditor(HostedInstance& instance, const std::string& title, std::string& error);
// Destroys the editor's-thread windows of the instance (all, or the first).
// The calling thread must be the editor's thread.
void destroyMessageThreadEditors(const HostedInstance& instance, bool all);
// Closes every editor's-thread window of the instance from any thread: each
// editor window of the process is asked, on the thread that owns it, to close
// itself when it shows the instance; each answer is awaited up to `timeoutMs`.
void closeMessageThreadEditors(const HostedInstance& instance, std::uint32_t timeoutMs);
// Every top-level window of the editor class in this process.
std::vector<HWND> processEditorWindows();
std::int32_t messageThreadEditorCount();
void destroyAllMessageThreadEditors();

}  // namespace vst3host
