// The module's shutdown, run by ExitDll before the host unloads the DLL.
#pragma once

namespace zel {

// Closes hosted editor windows, unloads every hosted plug-in, stops the
// instance threads (waiting at most 5000 ms) and pins the module in memory
// when a thread is still running. Returns true when the module was pinned.
bool runModuleShutdown();

}  // namespace zel
