// Gives tests the module's factory. In the Windows build the real
// ZELAnalyzer.vst3 is loaded from its bundle; in the native build the module's
// exports are linked into the test.
#pragma once

#include "vst3/vst3.h"

#include <string>

namespace shelltest {

class ModuleUnderTest {
public:
    // Loads the module, calls InitDll and GetPluginFactory. False on failure.
    bool load(std::string* error);
    // Calls ExitDll (when loaded) and unloads. Returns ExitDll's answer.
    bool unload();
    vst3::IPluginFactory* factory() const { return factory_; }
    // An export of the module by name (natively: the diagnostic exports linked
    // into the test), or null.
    void* symbol(const char* name) const;
    // Calls GetPluginFactory again.
    vst3::IPluginFactory* getPluginFactory() const;
    // Whether the module is still mapped into the process (always true natively).
    static bool stillMapped();
    // True when the real module file is loaded (Windows build).
    static bool isRealModule();

private:
    void* handle_ = nullptr;
    vst3::GetFactoryProc getFactory_ = nullptr;
    vst3::ExitModuleProc exit_ = nullptr;
    vst3::IPluginFactory* factory_ = nullptr;
};

// A path from the build as the test process sees it (Unix paths through
// drive Z: under the Windows emulator).
std::string buildPath(const char* path);

// A folder of its own for the module's logs (TEMP), made once per run.
const std::string& testTempFolder();
// The event log's text so far.
std::string wireLog();

// ASCII text as the UTF-16 the factory's wide records hold.
std::u16string wide(const char* text);
// Waits up to `timeoutMs` until the event log contains `text` at or after
// byte offset `from`.
bool waitForLogText(const std::string& text, std::size_t from = 0, int timeoutMs = 3000);

}  // namespace shelltest
