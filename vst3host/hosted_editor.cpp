// Opening and closing hosted editors: requests to an instance thread, or
// windows on the calling thread.
#include "vst3host/hosted_editor.h"

#include "base/log.h"
#include "vst3host/editor_window.h"
#include "vst3host/instance_thread.h"
#include "vst3host/pumping_wait.h"

namespace vst3host {

namespace {

// How long openEditor waits for an instance thread to report its editor open. openEditor returns
// success even if this wait runs out.
constexpr std::uint32_t kOpenWaitMs = 250;
// How long closeEditor waits for an instance thread to report its editor closed.
constexpr std::uint32_t kCloseWaitMs = 1500;

bool onThread(const InstanceThread& thread) { return thread.threadId.load() == GetCurrentThreadId(); }

// The thread's editor window when it still exists; a stale handle is
// forgotten.
bool threadEditorShown(InstanceThread& thread) {
    // With a null handle, editorOpen is also reset, so isEditorOpen stops reporting an editor. A
    // non-null handle whose window no longer exists just yields false.
    HWND window = thread.editorHwnd.load();
    if (window == nullptr) {
        thread.editorOpen.store(0);
        return false;
    }
    return IsWindow(window) != FALSE;
}

bool openOnInstanceThread(InstanceThread& thread, const std::string& title, std::string& error) {
    if (threadGone(thread)) {
        error = "plug-in thread is gone";
        return false;
    }
    // An editor that is already up is only brought to the front. Its title is left unchanged.
    if (threadEditorShown(thread)) {
        PostThreadMessageW(thread.threadId.load(), kFrontEditorMessage, 0, 0);
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(thread.lock);
        // The title is stored under the record's lock before the request is posted, so the
        // instance thread finds it when it builds the window. It is cut to kMaxTitle characters.
        thread.title = title.substr(0, kMaxTitle);
    }
    // When the caller is the instance thread itself, the editor is opened directly rather than by
    // posting a request to its own queue.
    if (onThread(thread)) {
        thread.editorState.store(kEditorOpening);
        if (openThreadEditor(thread)) return true;
        error = "the plug-in has no HWND capable editor";
        return false;
    }
    thread.editorState.store(kEditorRequested);
    // Resetting the event before posting keeps an earlier signal from ending this wait at once.
    ResetEvent(thread.editorOpened);
    if (!PostThreadMessageW(thread.threadId.load(), kOpenEditorMessage, 0, 0)) {
        error = "could not reach the plug-in thread";
        return false;
    }
    // The outcome of the wait is not checked. The window may appear after it, and the call reports
    // success either way.
    pumpingWait(thread.editorOpened, kOpenWaitMs);
    zel::logLinef("editor: requested (open=%d child=%d)", static_cast<int>(thread.editorOpen.load()),
                  static_cast<int>(thread.childCount.load()));
    return true;
}

}  // namespace

bool openEditor(HostedInstance* instance, const std::string& title, std::string& error) {
    if (instance == nullptr) {
        error = "no plugin instance";
        return false;
    }
    zel::logLine("editor: begin " + title);
    if (InstanceThread* thread = instance->thread) {
        // The record stays valid across the wait even if the plug-in is
        // released meanwhile by something the pumped messages run.
        retainThreadRecord(*thread);
        const bool ok = openOnInstanceThread(*thread, title, error);
        releaseThreadRecord(thread);
        return ok;
    }
    // On the message-thread path an existing window is reused before any new one is made.
    if (EditorWindow* open = findMessageThreadEditor(*instance)) {
        frontMessageThreadEditor(*open);
        return true;
    }
    // A plug-in in a process of its own gets its frame window from the isolated-editor code
    // instead.
    if (instance->isolated != nullptr) return openIsolatedEditor(*instance, title, error);
    return openMessageThreadEditor(*instance, title, error);
}

void closeEditor(HostedInstance* instance) {
    zel::logLine("editor: close");
    if (instance == nullptr) return;
    if (InstanceThread* thread = instance->thread) {
        // On the instance thread itself the editor is closed directly, with no posting and no
        // wait.
        if (onThread(*thread)) {
            closeThreadEditor(*thread);
            return;
        }
        retainThreadRecord(*thread);
        // The event is reset before posting, so only this request's closing ends the wait. If
        // posting fails, nothing is awaited.
        ResetEvent(thread->editorClosed);
        if (PostThreadMessageW(thread->threadId.load(), kCloseEditorMessage, 0, 0))
            pumpingWait(thread->editorClosed, kCloseWaitMs);
        releaseThreadRecord(thread);
        return;
    }
    // The windows may belong to another thread than the caller's (the
    // assistant's worker closes the editor of a node it removes).
    closeMessageThreadEditors(*instance, kCloseWaitMs);
}

void closeEditorNoWait(HostedInstance* instance) {
    if (instance == nullptr) return;
    if (InstanceThread* thread = instance->thread) {
        // The request is posted without retaining the record and without waiting for editorClosed.
        PostThreadMessageW(thread->threadId.load(), kCloseEditorMessage, 0, 0);
        return;
    }
    destroyMessageThreadEditors(*instance, false);
}

bool isEditorOpen(HostedInstance* instance) {
    if (instance == nullptr) return false;
    // Instance threads report through their editorOpen flag. Otherwise an editor counts as open
    // when a window for the instance is found.
    if (InstanceThread* thread = instance->thread) return thread->editorOpen.load() != 0;
    return findMessageThreadEditor(*instance) != nullptr;
}

std::int32_t openEditorCount() { return messageThreadEditorCount() + threadsWithEditorOpen(); }

void closeAllEditors() { destroyAllMessageThreadEditors(); }

void releaseEditorWindowClass() { unregisterEditorClass(); }

}  // namespace vst3host
