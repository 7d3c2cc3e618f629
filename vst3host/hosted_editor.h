// Hosted plug-in editors in top-level windows of their own: on the plug-in's
// instance thread when it has one, else on the calling (editor's) thread. A
// plug-in in a process of its own gets a frame window on the calling thread,
// into which that process places the plug-in's view (vst3host/isolated_editor.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "vst3host/hosted_instance.h"

namespace vst3host {

// Opens the instance's editor, or brings an open one to the front. An editor
// on an instance thread is requested and may appear shortly after the call.
bool openEditor(HostedInstance* instance, const std::string& title, std::string& error);
// Closes the instance's editor; on an instance thread waits up to 1500 ms.
void closeEditor(HostedInstance* instance);
// Closes the instance's editor without waiting for it.
void closeEditorNoWait(HostedInstance* instance);
bool isEditorOpen(HostedInstance* instance);
// Editor windows on the editor's thread plus instance threads with an editor open.
std::int32_t openEditorCount();
// Destroys every editor window of the editor's thread (module shutdown).
void closeAllEditors();
// Forgets the editor window class once no window of it is left (module
// shutdown, after the instance threads stopped).
void releaseEditorWindowClass();

}  // namespace vst3host
