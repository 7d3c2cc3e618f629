#include "vst3host/installed_module.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "vst3host/catalogue.h"
#include "vst3host/plugin_module.h"
#include "vst3host/plugin_text.h"

namespace vst3host {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Absolute, resolved, lower-case, backslashes, no trailing separator; empty
// when it cannot be made so or names a network location.
std::string localFullPath(const std::string& path) {
    if (path.empty() || (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]))) return {};
    std::vector<char> buffer(32768);
    const DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0 || n >= buffer.size()) return {};
    std::string full(buffer.data(), n);
    std::replace(full.begin(), full.end(), '/', '\\');
    // Only "X:\..." paths on a local drive.
    if (full.size() < 3 || full[1] != ':' || full[2] != '\\') return {};
    const std::string root = full.substr(0, 3);
    if (GetDriveTypeA(root.c_str()) == DRIVE_REMOTE) return {};
    while (full.size() > 3 && full.back() == '\\') full.pop_back();
    return lowerAscii(full);
}

}  // namespace

bool insideCatalogueFolders(const std::string& path) {
    const std::string full = localFullPath(path);
    if (full.empty()) return false;
    for (const std::string& folder : catalogueFolders()) {
        const std::string base = localFullPath(folder);
        if (!base.empty() && full.size() > base.size() + 1 && full.compare(0, base.size(), base) == 0 &&
            full[base.size()] == '\\')
            return true;
    }
    return false;
}

bool installedModulePath(const std::string& savedPath, const ClassId& classId, const std::string& name,
                         std::string& path, std::string& error) {
    error.clear();
    if (insideCatalogueFolders(savedPath)) {
        path = savedPath;
        return true;
    }
    const bool anyId = std::any_of(classId.begin(), classId.end(), [](std::uint8_t b) { return b != 0; });
    if (anyId) {
        for (const CatalogueEntry& entry : scanCatalogue()) {
            std::vector<ModuleClass> classes;
            std::string listError;
            if (!listModuleClasses(entry.path, classes, listError)) continue;
            for (const ModuleClass& c : classes) {
                if (c.classId != classId) continue;
                path = entry.path;
                return true;
            }
        }
    }
    error = "module not installed: " + (name.empty() ? savedPath : name);
    return false;
}

}  // namespace vst3host
