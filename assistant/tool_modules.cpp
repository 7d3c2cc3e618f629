#include "assistant/tool_modules.h"

#include <atomic>

namespace zel {
namespace {
std::atomic<const ModuleSource*> current{nullptr};

const ModuleSource& source() {
    const ModuleSource* s = current.load();
    return s != nullptr ? *s : platformModuleSource();
}
}  // namespace

void setModuleSource(const ModuleSource* s) { current.store(s); }

std::vector<InstalledModule> scanInstalledModules() { return source().scan(); }

bool firstModuleClass(const std::string& path, vst3host::ClassId& classId, std::string& name, std::string& vendor,
                      std::string& error) {
    return source().firstClass(path, classId, name, vendor, error);
}

}  // namespace zel
