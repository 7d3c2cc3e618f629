/*
 * Loads the analyzer module for tests and hands out its factory, its named exports and the per-run
 * folder the module logs into. On Windows, load maps the module file with LoadLibraryW and
 * resolves InitDll, GetPluginFactory and ExitDll by name, and unload frees it again; in the native
 * build the same exports are linked into the test and taken by address, so nothing is mapped or
 * freed. load must run before factory, symbol or getPluginFactory return anything, and unload
 * clears every pointer so load can run again. testTempFolder sets TEMP once per process before the
 * first InitDll, and wireLog and waitForLogText read the module's event log from that folder.
 */
#include "tests/shell/module_under_test.h"

#include "base/env.h"
#include "base/file_io.h"

#include <chrono>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
// The module's entry points and diagnostic exports, linked straight into the test in the native
// build; load and symbol take their addresses instead of looking them up.
extern "C" vst3::IPluginFactory* GetPluginFactory();
extern "C" bool InitDll();
extern "C" bool ExitDll();
extern "C" int ZEL_DebugStateAddBuiltin(int, int);
extern "C" int ZEL_DebugDropCables(const char*);
extern "C" const char* ZEL_DebugBuild();
extern "C" const char* ZEL_DebugGraphs();
#endif

namespace shelltest {
namespace {

#ifdef _WIN32
// The bundle's binary.
std::wstring modulePath() {
    // Each byte becomes one wide character, so the build path is taken to be ASCII.
    const std::string path = buildPath(ZEL_TEST_MODULE_PATH);
    return std::wstring(path.begin(), path.end());
}
#endif

}  // namespace

std::string buildPath(const char* path) {
    std::string result = path;
#ifdef _WIN32
    // A path from the Unix root is reached through drive Z:, e.g. /opt/m.vst3 becomes
    // Z:\opt\m.vst3; a relative path only has its slashes turned.
    if (!result.empty() && result[0] == '/') result = "Z:" + result;
    for (char& c : result) {
        if (c == '/') c = '\\';
    }
#endif
    return result;
}

bool ModuleUnderTest::load(std::string* error) {
    // Called first so TEMP already names the per-run folder when InitDll runs, and the module's
    // logs land there.
    testTempFolder();
#ifdef _WIN32
    HMODULE module = LoadLibraryW(modulePath().c_str());
    if (module == nullptr) {
        if (error) *error = "LoadLibrary failed: " + std::to_string(GetLastError());
        return false;
    }
    // Kept before the export checks, so an unload after a failed load below still frees the
    // library.
    handle_ = module;
    // GetProcAddress yields a generic procedure pointer; the cast goes through void* to reach the
    // module's function pointer types.
    auto init = reinterpret_cast<vst3::InitModuleProc>(reinterpret_cast<void*>(GetProcAddress(module, "InitDll")));
    getFactory_ =
        reinterpret_cast<vst3::GetFactoryProc>(reinterpret_cast<void*>(GetProcAddress(module, "GetPluginFactory")));
    exit_ = reinterpret_cast<vst3::ExitModuleProc>(reinterpret_cast<void*>(GetProcAddress(module, "ExitDll")));
    if (init == nullptr || getFactory_ == nullptr || exit_ == nullptr) {
        if (error) *error = "missing export";
        return false;
    }
    // On a false InitDll, ExitDll is not called here; handle_ and exit_ stay set for unload.
    if (!init()) {
        if (error) *error = "InitDll returned false";
        return false;
    }
#else
    if (!InitDll()) {
        if (error) *error = "InitDll returned false";
        return false;
    }
    getFactory_ = &GetPluginFactory;
    exit_ = &ExitDll;
#endif
    // Both builds meet here: the factory from this first call is kept until unload releases it.
    factory_ = getFactory_();
    if (factory_ == nullptr && error) *error = "GetPluginFactory returned null";
    return factory_ != nullptr;
}

void* ModuleUnderTest::symbol(const char* name) const {
#ifdef _WIN32
    // Null before load and after unload, since only a successful LoadLibraryW sets handle_.
    return handle_ != nullptr ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
#else
    // Only the four linked diagnostic exports can be found by name natively; any other name, the
    // entry points included, gives null.
    const std::string n = name;
    if (n == "ZEL_DebugStateAddBuiltin") return reinterpret_cast<void*>(&ZEL_DebugStateAddBuiltin);
    if (n == "ZEL_DebugDropCables") return reinterpret_cast<void*>(&ZEL_DebugDropCables);
    if (n == "ZEL_DebugBuild") return reinterpret_cast<void*>(&ZEL_DebugBuild);
    if (n == "ZEL_DebugGraphs") return reinterpret_cast<void*>(&ZEL_DebugGraphs);
    return nullptr;
#endif
}

bool ModuleUnderTest::unload() {
    bool result = false;
    // The factory is released before ExitDll, so the module is not told to exit while the test
    // still holds it.
    if (factory_ != nullptr) factory_->release();
    factory_ = nullptr;
    // The answer is ExitDll's, or false when no load ever set exit_.
    if (exit_ != nullptr) result = exit_();
#ifdef _WIN32
    // FreeLibrary comes only after ExitDll, which runs code inside the library.
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
#endif
    handle_ = nullptr;
    exit_ = nullptr;
    getFactory_ = nullptr;
    return result;
}

vst3::IPluginFactory* ModuleUnderTest::getPluginFactory() const {
    // Asks the module again on each call instead of returning the kept factory_; null once unload
    // has run.
    return getFactory_ != nullptr ? getFactory_() : nullptr;
}

bool ModuleUnderTest::stillMapped() {
#ifdef _WIN32
    // GetModuleHandleW finds the file only while it is mapped, so after unload this shows whether
    // the module left the process.
    return GetModuleHandleW(modulePath().c_str()) != nullptr;
#else
    return true;
#endif
}

bool ModuleUnderTest::isRealModule() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

const std::string& testTempFolder() {
    // The lambda runs once, on the first call, and the static keeps its result; e.g. process 4242
    // gets ./shell_temp_4242 for the whole run.
    static const std::string folder = [] {
#ifdef _WIN32
        const unsigned long pid = GetCurrentProcessId();
#else
        const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
        std::string path = zel::joinPath(".", "shell_temp_" + std::to_string(pid));
        zel::makeDirectory(path);
        zel::setEnvVar("TEMP", path.c_str());
        return path;
    }();
    return folder;
}

std::string wireLog() {
    std::string text;
    // The whole file is read again on each call, so callers note its size first and later search
    // only past that offset.
    zel::readFile(zel::joinPath(testTempFolder(), "zel_wire.log"), text);
    return text;
}

bool waitForLogText(const std::string& text, std::size_t from, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // from is a byte offset into the whole log, so text logged before it does not count.
        if (wireLog().find(text, from) != std::string::npos) return true;
        // The check comes before the deadline test, so even a timeout of 0 looks at the log once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Each char is widened to one UTF-16 unit, which gives the right text only for ASCII input.
std::u16string wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

}  // namespace shelltest
