#include "shell/module_shutdown.h"

#include "base/log.h"
#include "mixer/instance_context.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zel {
namespace {

constexpr int kThreadStopTimeoutMs = 5000;

// The steps below reach subsystems that are not part of the module yet: hosted
// editor windows, graphs, the session's mixer and instance threads. Each does
// nothing until its subsystem lands.

// Collects the hosted editor windows from the window registry, kills each
// one's timer and destroys it; the registry is emptied.
void closeAllEditors() {}

// Removes every node of the context's graph, unloading its hosted plug-ins.
void clearGraph(InstanceContext&) {}

// Resets the shared session's mixer (when the session exists), which unloads
// the plug-ins hosted in its channels.
void resetSessionMixer() {}

// Asks every instance thread to quit and waits for all of them together;
// returns how many still run.
int stopInstanceThreads(int /*timeoutMs*/) { return 0; }

// Keeps the DLL mapped for the rest of the process.
void pinModule() {
#ifdef _WIN32
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&pinModule), &module);
#endif
    logLine("module: pinned, a plug-in editor thread is still alive");
}

}  // namespace

bool runModuleShutdown() {
    closeAllEditors();
    // The list is copied under its lock and never held while plug-ins unload.
    for (InstanceContext* context : snapshotContexts()) clearGraph(*context);
    resetSessionMixer();
    if (stopInstanceThreads(kThreadStopTimeoutMs) > 0) {
        pinModule();
        return true;
    }
    return false;
}

}  // namespace zel
