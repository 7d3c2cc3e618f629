// Diagnostic export that puts a hosted plug-in into a loaded module's graph.
// Windows module only (it loads real VST 3 modules).
#include <string>
#include <vector>

#include "base/export.h"
#include "graph/isolation_choice.h"
#include "graph/node_graph.h"
#include "mixer/instance_context.h"
#include "vst3host/plugin_module.h"

// Inserts the first class whose category contains "Audio Module" from the
// module at `path` into the graph of the first context that has a processor.
// 1 loaded, 0 inserted but not loaded, -1 null path, -2 no such context,
// -3 the module could not be listed, -4 no audio class.
ZEL_EXPORT int ZEL_DebugChainInsert(const char* path, int position) {
    if (path == nullptr) return -1;
    zel::InstanceContext* target = nullptr;
    for (zel::InstanceContext* context : zel::snapshotContexts()) {
        if (context->processor != nullptr) {
            target = context;
            break;
        }
    }
    if (target == nullptr) return -2;
    std::vector<vst3host::ModuleClass> classes;
    std::string error;
    if (!vst3host::listModuleClasses(path, classes, error)) return -3;
    for (const vst3host::ModuleClass& c : classes) {
        if (c.category.find("Audio Module") == std::string::npos) continue;
        const bool loaded = target->graph.insertPlugin(position, path, c.name, c.vendor, c.classId, &error);
        return loaded ? 1 : 0;
    }
    return -4;
}

// Sets which new plug-in nodes run in processes of their own: 0 never, 1 the
// classes that crashed before, 2 always. Returns the previous setting, or -1
// for a mode outside 0..2 (nothing changes then).
ZEL_EXPORT int ZEL_DebugIsolation(int mode) {
    if (mode < 0 || mode > 2) return -1;
    const int previous = static_cast<int>(zel::isolationDefault());
    zel::setIsolationDefault(static_cast<zel::IsolationDefault>(mode));
    return previous;
}
