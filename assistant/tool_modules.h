// What the graph tools need from the hosting layer beyond the graph itself:
// the installed modules, a module's first audio class, and closing a hosted
// editor window. Where plug-ins cannot be hosted the list is empty. Tests may
// put a source of their own in place.
#pragma once

#include <string>
#include <vector>

#include "vst3host/hosted_instance.h"

namespace zel {

struct InstalledModule {
    std::string path;
    std::string name;
    std::string vendor;
    bool bundle = false;
};

struct ModuleSource {
    // The installed modules, scanned afresh, sorted by name.
    std::vector<InstalledModule> (*scan)();
    // The module's first audio class; false with the listing's error text
    // (possibly empty) when it has none.
    bool (*firstClass)(const std::string& path, vst3host::ClassId& classId, std::string& name,
                       std::string& vendor, std::string& error);
};

// Null restores the hosting layer's own source.
void setModuleSource(const ModuleSource* source);

std::vector<InstalledModule> scanInstalledModules();
bool firstModuleClass(const std::string& path, vst3host::ClassId& classId, std::string& name, std::string& vendor,
                      std::string& error);

// Closes the hosted editor window that shows this instance, if any.
void closeHostedEditor(vst3host::HostedInstance* instance);

// The platform's own source.
const ModuleSource& platformModuleSource();

}  // namespace zel
