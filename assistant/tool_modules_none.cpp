// Where plug-ins cannot be hosted no module is installed.
#include "assistant/tool_modules.h"

namespace zel {
namespace {

std::vector<InstalledModule> scan() { return {}; }

bool firstClass(const std::string&, vst3host::ClassId&, std::string&, std::string&, std::string& error) {
    error = "plug-ins cannot be hosted in this build";
    return false;
}

const ModuleSource kNone{&scan, &firstClass};

}  // namespace

const ModuleSource& platformModuleSource() { return kNone; }

void closeHostedEditor(vst3host::HostedInstance*) {}

}  // namespace zel
