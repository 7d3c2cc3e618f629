// Stand-ins for instance threads and editor windows where plug-ins cannot be
// hosted: there are no threads to stop and no editors to open.
#include "vst3host/hosted_editor.h"
#include "vst3host/hosted_instance.h"

namespace vst3host {

std::int32_t stopInstanceThreads(std::int32_t) { return 0; }

bool isInstanceThread() { return false; }

bool openEditor(HostedInstance* instance, const std::string&, std::string& error) {
    error = instance == nullptr ? "no plugin instance" : "plugin has no HWND capable editor";
    return false;
}

void closeEditor(HostedInstance*) {}

void closeEditorNoWait(HostedInstance*) {}

bool isEditorOpen(HostedInstance*) { return false; }

std::int32_t openEditorCount() { return 0; }

void closeAllEditors() {}

void releaseEditorWindowClass() {}

}  // namespace vst3host
