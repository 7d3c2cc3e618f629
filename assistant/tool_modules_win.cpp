// The installed modules and their classes from the hosting layer.
#include "assistant/tool_modules.h"
#include "vst3host/catalogue.h"
#include "vst3host/hosted_editor.h"
#include "vst3host/plugin_module.h"

namespace zel {
namespace {

std::vector<InstalledModule> scan() {
    std::vector<InstalledModule> out;
    for (const vst3host::CatalogueEntry& e : vst3host::scanCatalogue()) out.push_back({e.path, e.name, e.vendor, e.isBundle});
    return out;
}

bool firstClass(const std::string& path, vst3host::ClassId& classId, std::string& name, std::string& vendor,
                std::string& error) {
    std::vector<vst3host::ModuleClass> classes;
    if (!vst3host::listModuleClasses(path, classes, error) || classes.empty()) return false;
    classId = classes.front().classId;
    name = classes.front().name;
    vendor = classes.front().vendor;
    return true;
}

const ModuleSource kHosting{&scan, &firstClass};

}  // namespace

const ModuleSource& platformModuleSource() { return kHosting; }

void closeHostedEditor(vst3host::HostedInstance* instance) {
    if (instance != nullptr) vst3host::closeEditor(instance);
}

}  // namespace zel
