// Loading VST 3 module files into the process and listing the classes they can
// host. A loaded module stays loaded, with its factory, until the process ends.
#pragma once

#include <string>
#include <vector>

#include "vst3/vst3.h"
#include "vst3host/hosted_instance.h"

namespace vst3host {

// One loaded module, owned by the process-wide module cache.
struct HostedModule {
    void* library = nullptr;                    // the library handle
    vst3::IPluginFactory* factory = nullptr;    // one reference, never released
    vst3::IPluginFactory2* factory2 = nullptr;  // or null
    vst3::IPluginFactory3* factory3 = nullptr;  // or null
};

// One hostable class of a module.
struct ModuleClass {
    ClassId classId{};
    std::string name;
    std::string vendor;
    std::string category;
    std::string subCategories;
    std::string version;
    bool isInstrument = false;  // sub-categories contain "Instrument" or "Synth"
};

// The module at `path` (a bundle folder or a module file), loaded once per
// process: paths that differ only in the case of ASCII letters share one entry.
// Null with `error` set when it cannot be loaded; nothing is cached then.
HostedModule* loadModule(const std::string& path, std::string& error);

// The classes of category "Audio Module Class" of the module, in the factory's
// order. False with the module's error, or with an empty list and no error.
// Listed in a plug-in host of its own where vst3host/module_listing.h says so;
// the module is then not loaded here.
bool listModuleClasses(const std::string& path, std::vector<ModuleClass>& classes, std::string& error);

// A module's name: its file or bundle name without the folder and extension.
std::string moduleName(const std::string& path);

}  // namespace vst3host
