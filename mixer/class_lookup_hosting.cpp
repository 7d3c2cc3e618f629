// Where plug-ins are hosted, a module's first audio class comes from its factory.
#include "mixer/mixer.h"
#include "vst3host/installed_module.h"
#include "vst3host/plugin_module.h"

namespace zel {

// Fills all three outputs from the first listed class. It returns false and leaves them untouched
// when listing fails or the module lists no class, and the listing's error text is dropped.
bool firstAudioClass(const std::string& path, vst3host::ClassId& classId, std::string& name, std::string& vendor) {
    std::vector<vst3host::ModuleClass> classes;
    std::string error;
    if (!vst3host::listModuleClasses(path, classes, error) || classes.empty()) return false;
    classId = classes.front().classId;
    name = classes.front().name;
    vendor = classes.front().vendor;
    return true;
}

// Both the choice of path and the error text come from vst3host::installedModulePath.
bool restorableModulePath(const std::string& savedPath, const vst3host::ClassId& classId, const std::string& name,
                          std::string& path, std::string& error) {
    return vst3host::installedModulePath(savedPath, classId, name, path, error);
}

}  // namespace zel
