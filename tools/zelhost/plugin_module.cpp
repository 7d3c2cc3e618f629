/*
 * Loads a VST3 module binary, given either a bundle folder or a direct file path. open runs the
 * optional InitDll and obtains the plug-in factory. close later releases the factory, runs ExitDll
 * and frees the library, in that order. symbol looks up further exports of the loaded binary.
 */
#include "tools/zelhost/plugin_module.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "tools/zelhost/trace.h"

namespace zelhost {
namespace {

// Treats the bytes as UTF-8 so that non-ASCII paths keep their characters on Windows, where a
// narrow path would use the active code page.
std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// GetLastError is read first, before another call can overwrite it. The trailing CR LF of the
// system text is trimmed, giving "error N: text", or just "error N" when there is no text.
std::string lastErrorText() {
    const DWORD code = GetLastError();
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                   sizeof text, nullptr);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return "error " + std::to_string(code) + (s.empty() ? "" : ": " + s);
}

}  // namespace

// A folder is treated as a bundle: for "Foo.vst3\" the trailing separator is dropped and the
// binary is looked for at Foo.vst3\Contents\x86_64-win\Foo.vst3. A plain file path is returned
// unchanged; anything else returns an empty string and sets error.
std::string moduleBinaryPath(const std::string& path, std::string& error) {
    std::error_code ec;
    std::filesystem::path p = pathOf(path);
    if (std::filesystem::is_directory(p, ec)) {
        while (!p.empty() && !p.has_filename()) p = p.parent_path();  // trailing separator
        const std::filesystem::path binary = p / "Contents" / "x86_64-win" / p.filename();
        if (!std::filesystem::is_regular_file(binary, ec)) {
            error = "the bundle " + path + " has no module binary at " + utf8Of(binary);
            return {};
        }
        return utf8Of(binary);
    }
    if (!std::filesystem::is_regular_file(p, ec)) {
        error = "no module at " + path;
        return {};
    }
    return path;
}

bool PluginModule::open(const std::string& path, std::string& error) {
    // Closing first releases any module already open before another is loaded.
    close();
    binaryPath_ = moduleBinaryPath(path, error);
    if (binaryPath_.empty()) return false;
    std::error_code ec;
    bundle_ = std::filesystem::is_directory(pathOf(path), ec);

    const std::wstring wide = pathOf(binaryPath_).wstring();
    trace("LoadLibrary %s", binaryPath_.c_str());
    // With an absolute path, this flag makes Windows search the module's own folder for the DLLs
    // it depends on.
    HMODULE library = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        error = "cannot load " + binaryPath_ + " (" + lastErrorText() + ")";
        return false;
    }
    library_ = library;

    auto initDll = reinterpret_cast<vst3::InitModuleProc>(reinterpret_cast<void*>(GetProcAddress(library, "InitDll")));
    exitDll_ = reinterpret_cast<vst3::ExitModuleProc>(reinterpret_cast<void*>(GetProcAddress(library, "ExitDll")));
    auto getFactory = reinterpret_cast<vst3::GetFactoryProc>(
        reinterpret_cast<void*>(GetProcAddress(library, "GetPluginFactory")));
    if (initDll != nullptr) {
        trace("InitDll");
        if (!initDll()) {
            error = "InitDll of " + binaryPath_ + " returned false";
            exitDll_ = nullptr;  // the module did not start, so it is not asked to stop
            close();
            return false;
        }
    }
    if (getFactory == nullptr) {
        error = binaryPath_ + " does not export GetPluginFactory";
        close();
        return false;
    }
    trace("GetPluginFactory");
    factory_ = getFactory();
    if (factory_ == nullptr) {
        error = "GetPluginFactory of " + binaryPath_ + " returned null";
        close();
        return false;
    }
    return true;
}

void PluginModule::close() {
    // The factory is released before ExitDll and FreeLibrary, since its code lives in the library.
    if (factory_ != nullptr) {
        trace("factory release");
        factory_->release();
        factory_ = nullptr;
    }
    if (library_ != nullptr) {
        if (exitDll_ != nullptr) {
            trace("ExitDll");
            exitDll_();
        }
        trace("FreeLibrary");
        FreeLibrary(static_cast<HMODULE>(library_));
        library_ = nullptr;
    }
    exitDll_ = nullptr;
}

// Returns null when no library is loaded or the export is absent.
void* PluginModule::symbol(const char* name) const {
    if (library_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library_), name));
}

}  // namespace zelhost
