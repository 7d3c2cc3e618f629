// Natively the installed modules are fakes served by the fake hosting layer.
#include "assistant/tool_modules.h"
#include "tests/assistant_tools/tool_harness.h"

namespace tooltest {
namespace {

// Builds the same five modules on each call. firstClass searches this list, so only these paths
// resolve, and the fourth field is false only for "fake:fail".
std::vector<zel::InstalledModule> scan() {
    return {{"fake:empty", "Empty Effect", "Fakes", true},
            {"fake:broken", "Expander Broken", "Fakes", true},
            {"fake:gain", "FakeGain", "Fakes", true},
            {"fake:fail", "Fails To Load", "Fakes", false},
            {"fake:span", "SPAN", "Fakes", true}};
}

bool firstClass(const std::string& path, vst3host::ClassId& classId, std::string& name, std::string& vendor,
                std::string& error) {
    // "fake:broken" is listed by scan, yet reading its class fails and leaves the error text
    // empty.
    if (path == "fake:broken") {
        error = "";
        return false;
    }
    for (const zel::InstalledModule& m : scan()) {
        if (m.path != path) continue;
        // The id is zeroed and then its first element is set to 1, so every fake that is found
        // shares one class id.
        classId = vst3host::ClassId{};
        classId[0] = 1;
        name = m.name;
        vendor = m.vendor;
        return true;
    }
    error = "no such module";
    return false;
}

// This is a namespace-scope constant that lives for the whole process, so installTestModules can
// hand its address to setModuleSource.
const zel::ModuleSource kFakes{&scan, &firstClass};


}  // namespace

std::string gainModuleName() { return "FakeGain"; }
std::string gainModulePath() { return "fake:gain"; }
void installTestModules() { zel::setModuleSource(&kFakes); }

}  // namespace tooltest
