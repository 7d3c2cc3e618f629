// The record of one instance thread: the thread that loads a hosted plug-in,
// owns it and serves its editor window until it is told to quit. Shared by the
// thread code and the hosted editor windows. Windows build only.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "vst3host/hosted_instance.h"

namespace vst3host {

struct EditorWindow;

// Thread messages, posted to the thread id (never to a window).
constexpr UINT kOpenEditorMessage = WM_APP + 0x41;
constexpr UINT kCloseEditorMessage = WM_APP + 0x42;
constexpr UINT kQuitThreadMessage = WM_APP + 0x43;
constexpr UINT kFrontEditorMessage = WM_APP + 0x44;
// lParam: a call made by runOnInstanceThread.
constexpr UINT kRunCallMessage = WM_APP + 0x45;

// editorState values.
constexpr std::int32_t kEditorRequested = 0;
constexpr std::int32_t kEditorOpen = 1;
constexpr std::int32_t kEditorOpening = 2;

constexpr std::size_t kMaxErrorText = 255;
constexpr std::size_t kMaxTitle = 159;

struct InstanceThread {
    // Load request.
    std::string path;
    ClassId classId{};
    double sampleRate = 48000.0;
    std::int32_t maxBlock = 512;

    HostedInstance* instance = nullptr;  // owned by the thread once loaded
    HANDLE thread = nullptr;             // owned by the record
    std::atomic<DWORD> threadId{0};

    // Manual-reset events, initially clear.
    HANDLE started = nullptr;
    HANDLE loaded = nullptr;
    HANDLE stopped = nullptr;
    HANDLE editorOpened = nullptr;
    HANDLE editorClosed = nullptr;

    std::atomic<std::int32_t> editorState{kEditorRequested};
    std::atomic<std::int32_t> loadResult{0};
    std::atomic<std::int32_t> editorOpen{0};
    std::atomic<EditorWindow*> editorWindow{nullptr};
    std::atomic<HWND> editorHwnd{nullptr};
    std::atomic<std::int32_t> childCount{0};

    std::mutex lock;  // guards title
    std::string errorText;  // written by the thread before it signals loaded
    std::string title;

    // Set before the quit message is posted, so that a thread that had no
    // message queue yet when it was asked still stops.
    std::atomic<bool> quitRequested{false};
    // The thread holds one reference until it ends; a loader or an editor
    // call that waits on the record's events holds another meanwhile.
    std::atomic<std::int32_t> references{1};
};

// Keeps the record (and its events) alive across a wait; pair with releaseThreadRecord.
void retainThreadRecord(InstanceThread& thread);
void releaseThreadRecord(InstanceThread* thread);

// Marks the thread as asked to quit and posts the quit message.
void requestThreadQuit(InstanceThread& thread);

// The thread has been asked to quit or has not started its loop.
bool threadGone(const InstanceThread& thread);

// Runs a call posted by runOnInstanceThread (on the instance thread).
void runThreadCall(InstanceThread& thread, LPARAM call);

// Number of live instance threads that show an editor window (list lock).
std::int32_t threadsWithEditorOpen();
// Whether the thread with this id is a live instance thread.
bool isInstanceThreadId(DWORD threadId);

}  // namespace vst3host
