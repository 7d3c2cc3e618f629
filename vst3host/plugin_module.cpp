/*
 * Loads VST 3 module binaries into the process once each and reads the classes their factories
 * describe. loadModule holds one process-wide lock while it checks a cache keyed by the lowered
 * path. It then resolves a bundle folder to its binary, loads the library with the binary's folder
 * added to the DLL search path, runs the optional InitDll export, and fetches the factory along
 * with its optional newer interfaces. listModuleClasses either passes the listing to an isolated
 * host, or marks a crash slot under the module's name, loads through loadModule and copies out the
 * audio-effect classes. Cached modules and their factories are never released.
 */
#include "vst3host/plugin_module.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>

#include "base/wide_text.h"
#include "vst3host/class_record.h"
#include "vst3host/crash_memory.h"
#include "vst3host/isolated_instance.h"
#include "vst3host/module_listing.h"
#include "vst3host/plugin_text.h"

namespace vst3host {

namespace {

// LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
constexpr DWORD kSearchFlags = 0x1100;

std::mutex& cacheLock() {
    static std::mutex lock;
    return lock;
}

// Lowered path -> module; entries are never removed.
std::map<std::string, HostedModule*>& cache() {
    // The map is allocated and never deleted, so it is not destroyed during static destruction at
    // exit, and the modules it points to are never torn down.
    static auto* modules = new std::map<std::string, HostedModule*>();
    return *modules;
}

// Compares only the last strlen(suffix) bytes after lowering them, so the suffix must already be
// lowercase: "Fx.VST3" with ".vst3" compares ".vst3" and matches.
bool endsWithLowered(const std::string& name, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return name.size() >= n && lowerAscii(name.substr(name.size() - n)) == suffix;
}

// The DLL-directory functions are looked up at run time: older systems lack them.
using AddDirectoryProc = void*(WINAPI*)(PCWSTR);
using RemoveDirectoryProc = BOOL(WINAPI*)(void*);

// Returns the handle or null. code keeps the error of the first attempt, or the error of the
// fallback when the first attempt left none. The folder is on the search list only for the
// duration of these loads.
HMODULE loadLibrary(const std::string& file, const std::string& folder, DWORD& code) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto addDirectory = reinterpret_cast<AddDirectoryProc>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "AddDllDirectory")));
    auto removeDirectory = reinterpret_cast<RemoveDirectoryProc>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "RemoveDllDirectory")));
    const std::wstring wide = zel::widenUtf8(folder);
    void* cookie = addDirectory != nullptr ? addDirectory(wide.c_str()) : nullptr;
    code = 0;
    const std::wstring wideFile = zel::widenUtf8(file);
    HMODULE library = LoadLibraryExW(wideFile.c_str(), nullptr, kSearchFlags);
    if (library == nullptr) {
        code = GetLastError();
        // A second try with the standard search order. Its handle is used if it succeeds, but the
        // first failure's code is kept.
        library = LoadLibraryW(wideFile.c_str());
        if (library == nullptr && code == 0) code = GetLastError();
    }
    if (cookie != nullptr && removeDirectory != nullptr) removeDirectory(cookie);
    return library;
}

// For a bundle: the binary in Contents\x86_64-win, a ".vst3" file before any
// ".dll" file. Empty with `error` set when there is none.
std::string bundleBinary(const std::string& bundle, std::string& folder, std::string& error) {
    folder = bundle + "\\Contents\\x86_64-win";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(zel::widenUtf8(folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        error = "bundle has no Contents\\x86_64-win: " + bundle;
        return {};
    }
    std::string vst3File, dllFile;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const std::string name = zel::narrowToUtf8(found.cFileName);
        // A .vst3 file ends the scan at once. A .dll is only remembered, and only the first one
        // found, in case no .vst3 follows.
        if (endsWithLowered(name, ".vst3")) {
            vst3File = name;
            break;
        }
        if (dllFile.empty() && endsWithLowered(name, ".dll")) dllFile = name;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    const std::string& chosen = !vst3File.empty() ? vst3File : dllFile;
    if (chosen.empty()) {
        error = "bundle has no loadable binary: " + bundle;
        return {};
    }
    return folder + "\\" + chosen;
}

}  // namespace

HostedModule* loadModule(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> guard(cacheLock());
    // Only ASCII letters are lowered, so "C:\Fx\A.vst3" and "c:\fx\a.VST3" share one entry, while
    // paths differing in the case of non-ASCII letters get separate entries.
    const std::string key = lowerAscii(path);
    const auto hit = cache().find(key);
    if (hit != cache().end()) return hit->second;

    std::string file, folder;
    const DWORD attributes = GetFileAttributesW(zel::widenUtf8(path).c_str());
    // A directory is treated as a bundle. Anything else, including a path whose attributes cannot
    // be read, is tried as the binary itself.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        file = bundleBinary(path, folder, error);
        if (file.empty()) return nullptr;
    } else {
        file = path;
        const size_t cut = path.find_last_of("\\/");
        // With no separator the folder is "."; for example, "fx/a.vst3" gives folder "fx".
        folder = cut == std::string::npos ? std::string(".") : path.substr(0, cut);
    }

    DWORD code = 0;
    HMODULE library = loadLibrary(file, folder, code);
    if (library == nullptr) {
        error = "LoadLibrary failed (" + std::to_string(code) + ") for " + file;
        return nullptr;
    }
    // A library that fails below stays loaded (its code may already run) but is not cached.
    auto initDll = reinterpret_cast<vst3::InitModuleProc>(reinterpret_cast<void*>(GetProcAddress(library, "InitDll")));
    // A missing InitDll is accepted. Only an InitDll that exists and returns false stops the load.
    if (initDll != nullptr && !initDll()) {
        error = "InitDll() refused";
        return nullptr;
    }
    auto getFactory = reinterpret_cast<vst3::GetFactoryProc>(
        reinterpret_cast<void*>(GetProcAddress(library, "GetPluginFactory")));
    if (getFactory == nullptr) {
        error = "module has no GetPluginFactory export";
        return nullptr;
    }
    vst3::IPluginFactory* factory = getFactory();
    if (factory == nullptr) {
        error = "GetPluginFactory returned null";
        return nullptr;
    }
    auto* module = new HostedModule();
    module->library = library;
    module->factory = factory;
    void* queried = nullptr;
    // Each optional factory interface arrives with its own reference from queryInterface and stays
    // null if refused.
    if (factory->queryInterface(vst3::IPluginFactory2::iid, &queried) == vst3::kResultOk)
        module->factory2 = static_cast<vst3::IPluginFactory2*>(queried);
    queried = nullptr;
    if (factory->queryInterface(vst3::IPluginFactory3::iid, &queried) == vst3::kResultOk)
        module->factory3 = static_cast<vst3::IPluginFactory3*>(queried);
    cache()[key] = module;
    return module;
}

std::string moduleName(const std::string& path) {
    std::string name = path;
    while (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.pop_back();
    const auto slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const auto dot = name.rfind('.');
    // Trailing separators are removed first, so "C:\Fx\Foo.vst3\" gives "Foo". A leading dot is
    // kept, so ".vst3" stays ".vst3".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool listModuleClasses(const std::string& path, std::vector<ModuleClass>& classes, std::string& error) {
    const ModuleListing where = moduleListing();
    // Apart always uses the isolated host. ApartAfterACrash uses it only for a module whose name
    // already has a crash mark.
    if (where == ModuleListing::Apart ||
        (where == ModuleListing::ApartAfterACrash && moduleCrashedBefore(moduleName(path))))
        return listIsolatedClasses(path, classes, error);
    classes.clear();
    // Marked as loading under the module's name until its factory has been
    // read, so that a crash meanwhile is remembered for its next listing.
    struct MarkScope {
        std::int32_t slot;
        ~MarkScope() { releaseCrashMark(slot); }
    } mark{claimCrashMark(ClassId{}, moduleName(path))};
    HostedModule* module = loadModule(path, error);
    if (module == nullptr) return false;
    const vst3::int32 count = module->factory->countClasses();
    for (vst3::int32 i = 0; i < count; ++i) {
        ClassRecord record;
        if (!readClassRecord(module->factory, module->factory2, module->factory3, i, record)) continue;
        // Only classes whose category equals kVstAudioEffectClass are listed, and records that
        // cannot be read are skipped.
        if (record.category != vst3::kVstAudioEffectClass) continue;
        ModuleClass entry;
        entry.classId = record.classId;
        entry.name = record.name;
        entry.category = record.category;
        entry.subCategories = record.subCategories;
        entry.vendor = record.vendor;
        entry.version = record.version;
        entry.isInstrument = entry.subCategories.find("Instrument") != std::string::npos ||
                             entry.subCategories.find("Synth") != std::string::npos;
        classes.push_back(std::move(entry));
    }
    // Returns false with no error when the module loaded but had no hostable class.
    return !classes.empty();
}

}  // namespace vst3host
