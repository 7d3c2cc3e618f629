/*
 * Builds the list of VST 3 modules installed on this machine. scanCatalogue walks each existing
 * folder from catalogueFolders, and listFolder recurses into it and records each .vst3 file or
 * bundle folder. For a bundle, readModuleInfo fills the name and vendor from its moduleinfo.json
 * when it can. The result is sorted by the lowerAscii form of each name, and entries that compare
 * equal stay in folder order.
 */
#include "vst3host/catalogue.h"

#include <windows.h>

#include <algorithm>

#include "base/env.h"
#include "base/json.h"
#include "base/wide_text.h"
#include "vst3host/plugin_text.h"

namespace vst3host {

namespace {

// The deepest nesting listFolder enters: a scan root is depth 0, so folders up to four levels
// below a root are searched.
constexpr int kMaxDepth = 4;

bool endsWithVst3(const std::string& name) {
    // The size check keeps name.size() - 5 from wrapping around on names shorter than five
    // characters.
    return name.size() >= 5 && lowerAscii(name.substr(name.size() - 5)) == ".vst3";
}

std::string withoutExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    // Cuts at the last dot, so "My.Plug.vst3" gives "My.Plug"; a name with no dot is kept whole.
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool isDirectory(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(zel::widenUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The whole file as bytes; false when it cannot be read or is empty.
bool readWholeFile(const std::string& path, std::string& out) {
    out.clear();
    HANDLE file = CreateFileW(zel::widenUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[16384];
    DWORD got = 0;
    bool ok = true;
    for (;;) {
        // A failed read makes the result false, even if earlier chunks were already appended.
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        out.append(buffer, got);
    }
    CloseHandle(file);
    return ok && !out.empty();
}

// Folders and files are enumerated with the wide API and their names kept as
// UTF-8: a name outside the ANSI code page reaches the catalogue (and the
// assistant's JSON) intact.
void listFolder(const std::string& folder, int depth, std::vector<CatalogueEntry>& out) {
    if (depth > kMaxDepth) return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(zel::widenUtf8(folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = zel::narrowToUtf8(found.cFileName);
        // These are skipped so the walk never re-enters the folder itself or climbs to its parent.
        if (name == "." || name == "..") continue;
        const std::string path = folder + "\\" + name;
        const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A .vst3 folder is a bundle: it is recorded as one entry and not descended into.
        if (directory && endsWithVst3(name)) {
            CatalogueEntry entry;
            entry.path = path;
            entry.isBundle = true;
            // Falls back to the folder name without its extension when no usable description is
            // found; any vendor read before that failure is kept.
            if (!readModuleInfo(path, entry.name, entry.vendor)) entry.name = withoutExtension(name);
            out.push_back(std::move(entry));
        } else if (directory) {
            listFolder(path, depth + 1, out);
        } else if (endsWithVst3(name)) {
            CatalogueEntry entry;
            entry.path = path;
            // A single-file module has no description, so its name comes from the file name and
            // its vendor stays empty.
            entry.name = withoutExtension(name);
            out.push_back(std::move(entry));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

std::vector<std::string> catalogueFolders() {
    std::vector<std::string> folders;
    const auto programFiles = zel::envVar("ProgramFiles");
    // ProgramFiles always yields a folder, using a default when the variable is missing; the other
    // two folders are added only when their variables are set.
    folders.push_back((programFiles ? *programFiles : std::string("C:\\Program Files")) + "\\Common Files\\VST3");
    if (const auto x86 = zel::envVar("ProgramFiles(x86)")) folders.push_back(*x86 + "\\Common Files\\VST3");
    if (const auto local = zel::envVar("LOCALAPPDATA")) folders.push_back(*local + "\\Programs\\Common\\VST3");
    return folders;
}

std::vector<CatalogueEntry> scanCatalogue() {
    std::vector<CatalogueEntry> entries;
    for (const std::string& folder : catalogueFolders())
        if (isDirectory(folder)) listFolder(folder, 0, entries);
    // Because the sort is stable, entries with equal names keep folder order, so a ProgramFiles
    // copy stays ahead of a ProgramFiles(x86) one.
    std::stable_sort(entries.begin(), entries.end(), [](const CatalogueEntry& a, const CatalogueEntry& b) {
        return lowerAscii(a.name) < lowerAscii(b.name);
    });
    return entries;
}

bool readModuleInfo(const std::string& bundlePath, std::string& name, std::string& vendor) {
    std::string text;
    // Older modules keep the description beside the binaries' folder, current
    // ones in Contents\Resources.
    std::string file = bundlePath + "\\Contents\\moduleinfo.json";
    if (GetFileAttributesW(zel::widenUtf8(file).c_str()) == INVALID_FILE_ATTRIBUTES)
        file = bundlePath + "\\Contents\\Resources\\moduleinfo.json";
    if (!readWholeFile(file, text)) return false;
    std::string error;
    const zel::JsonValue root = zel::parseJson(text, &error);
    // Unparsable text or a non-object root returns false before name and vendor are cleared.
    if (!error.empty() || !root.isObject()) return false;
    name.clear();
    vendor.clear();
    const zel::JsonValue* classes = root.find("Classes");
    if (classes != nullptr && classes->isArray() && !classes->items.empty()) {
        const zel::JsonValue& first = classes->items.front();
        if (first.isObject()) {
            name = zel::stringMember(first, "Name", "");
            vendor = zel::stringMember(first, "Vendor", "");
        }
    }
    // The first class's Name and Vendor take priority; top-level fields fill only what is still
    // empty.
    if (name.empty()) name = zel::stringMember(root, "Name", "");
    if (vendor.empty()) vendor = zel::stringMember(root, "Vendor", "");
    return !name.empty();
}

}  // namespace vst3host
