/*
 * Holds the default isolation mode in one process-wide atomic that starts at CrashedBefore, and
 * maps it to the settings file's words and back. Setting the mode also tells the hosting layer how
 * to list modules. runsIsolated reads the mode for each new node and, under CrashedBefore, asks
 * the crash memory.
 */
#include "graph/isolation_choice.h"

#include <atomic>

#include "vst3host/crash_memory.h"
#include "vst3host/module_listing.h"

namespace zel {

namespace {
std::atomic<std::int32_t> mode{static_cast<std::int32_t>(IsolationDefault::CrashedBefore)};
}  // namespace

IsolationDefault isolationDefault() { return static_cast<IsolationDefault>(mode.load()); }

void setIsolationDefault(IsolationDefault value) {
    mode.store(static_cast<std::int32_t>(value));
    // Modules are listed where their plug-ins would run.
    vst3host::setModuleListing(value == IsolationDefault::Always          ? vst3host::ModuleListing::Apart
                               : value == IsolationDefault::CrashedBefore ? vst3host::ModuleListing::ApartAfterACrash
                                                                          : vst3host::ModuleListing::Here);
}

const char* isolationDefaultName(IsolationDefault value) {
    switch (value) {
        case IsolationDefault::Never: return "never";
        case IsolationDefault::Always: return "always";
        // CrashedBefore, and any value outside the enum, is written as "crashed".
        default: return "crashed";
    }
}

IsolationDefault parseIsolationDefault(const std::string& text) {
    if (text == "never") return IsolationDefault::Never;
    if (text == "always") return IsolationDefault::Always;
    // Unknown text, empty text included, falls back to CrashedBefore, so a name written by
    // isolationDefaultName always reads back as the same mode.
    return IsolationDefault::CrashedBefore;
}

bool runsIsolated(const vst3host::ClassId& classId) {
    switch (isolationDefault()) {
        case IsolationDefault::Always:
            return true;
        case IsolationDefault::CrashedBefore:
            return vst3host::crashedBefore(classId);
        default:
            return false;
    }
}

}  // namespace zel
