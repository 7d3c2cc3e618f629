#include "shell/module_shutdown.h"

#include "assistant/assistant_session.h"
#include "assistant/mcp_server.h"
#include "base/log.h"
#include "mixer/instance_context.h"
#include "mixer/session.h"
#include "vst3host/hosted_editor.h"
#include "vst3host/crash_memory.h"
#include "vst3host/hosted_instance.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zel {
namespace {

constexpr int kThreadStopTimeoutMs = 5000;

// Keeps the DLL mapped for the rest of the process.
void pinModule(const char* why) {
#ifdef _WIN32
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&pinModule), &module);
#endif
    logLine(why);
}

}  // namespace

bool runModuleShutdown() {
    // The assistant's worker first: a run may be editing a graph. A request
    // hanging on the network keeps it past the bound; the module then stays.
    const bool assistantStopped = stopAssistantSession(kThreadStopTimeoutMs);
    // Outside agents next: their calls run tools on these graphs too.
    const bool mcpStopped = stopMcpServer(kThreadStopTimeoutMs);
    // Editor windows on this thread first, while their plug-ins are still loaded.
    vst3host::closeAllEditors();
    // The list is copied under its lock and never held while plug-ins unload.
    // Plug-ins on instance threads are asked to stop, the others unloaded here.
    for (InstanceContext* context : snapshotContexts()) context->graph.clearGraph();
    resetSharedMixer();
    // Every plug-in of the graphs is unloaded: nothing was busy at this exit.
    vst3host::closeCrashMarks();
    if (vst3host::stopInstanceThreads(kThreadStopTimeoutMs) > 0) {
        pinModule("module: pinned, a plug-in editor thread is still alive");
        return true;
    }
    if (!mcpStopped) {
        pinModule("module: pinned, an MCP connection is still busy");
        return true;
    }
    if (!assistantStopped) {
        pinModule("module: pinned, the assistant worker is still alive");
        return true;
    }
    // No window of the class is left: a later load of the module registers
    // its own window procedure.
    vst3host::releaseEditorWindowClass();
    return false;
}

}  // namespace zel
