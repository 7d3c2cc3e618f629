// Loading a VST 3 module the way a DAW does: the binary inside a bundle (or a
// plain .vst3 file), InitDll, GetPluginFactory; and unloading it again with
// the factory released, ExitDll and FreeLibrary.
#pragma once

#include <string>

#include "vst3/vst3.h"

namespace zelhost {

// The module binary for `path`: for a bundle folder NAME.vst3 the file
// Contents/x86_64-win/NAME.vst3, otherwise `path` itself. Empty with a message
// when there is none.
std::string moduleBinaryPath(const std::string& path, std::string& error);

class PluginModule {
public:
    PluginModule() = default;
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    ~PluginModule() { close(); }

    bool open(const std::string& path, std::string& error);
    // Releases the factory, calls ExitDll and unloads the binary.
    void close();

    vst3::IPluginFactory* factory() const { return factory_; }
    const std::string& binaryPath() const { return binaryPath_; }
    bool isBundle() const { return bundle_; }
    // An export of the module by name, or null.
    void* symbol(const char* name) const;

private:
    void* library_ = nullptr;
    vst3::IPluginFactory* factory_ = nullptr;
    vst3::ExitModuleProc exitDll_ = nullptr;
    std::string binaryPath_;
    bool bundle_ = false;
};

}  // namespace zelhost
