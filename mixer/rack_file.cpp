/*
 * Loads and saves a rack as text at the rack's own file path. Loading parses into a scratch rack
 * and copies its contents over the caller's rack only on success, so an oversized or unparsable
 * file changes nothing. Saving will not let a rack without slots overwrite a file that still lists
 * slots. It then creates the folder and hands the text to a replacing write.
 */
#include "mixer/rack_file.h"

#include "base/file_io.h"
#include "base/json.h"
#include "base/log.h"

namespace zel {
namespace {

// The folder part of a path (up to the last separator of either kind).
std::string folderOf(const std::string& path) {
    // Either separator counts, so "a/b\\c.json" cuts at the backslash and yields "a/b". A bare
    // file name yields an empty folder, which the caller then skips.
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

bool loadRackFile(Rack& rack) {
    std::string text;
    if (!readFile(rack.filePath, text)) return false;
    if (text.size() > kMaxRackFileBytes) {
        logLinef("state: rack file refused (%llu bytes): %s", static_cast<unsigned long long>(text.size()),
                 rack.filePath.c_str());
        return false;
    }
    Rack loaded;
    loaded.filePath = rack.filePath;
    if (!readRack(text, loaded)) {
        logLinef("state: rack file refused (unreadable): %s", rack.filePath.c_str());
        return false;
    }
    rack.slots = std::move(loaded.slots);
    rack.edges = std::move(loaded.edges);
    rack.channels = std::move(loaded.channels);
    rack.masterInX = loaded.masterInX;
    rack.masterInY = loaded.masterInY;
    rack.masterOutX = loaded.masterOutX;
    rack.masterOutY = loaded.masterOutY;
    rack.masterInSet = loaded.masterInSet;
    rack.masterOutSet = loaded.masterOutSet;
    rack.filePath = loaded.filePath;
    return true;
}

bool saveRackFile(const Rack& rack) {
    if (rack.slots.empty()) {
        std::string existing;
        if (readFile(rack.filePath, existing)) {
            const JsonValue root = parseJson(existing);
            const JsonValue* slots = root.isObject() ? root.find("slots") : nullptr;
            if (slots != nullptr && slots->isArray() && !slots->items.empty()) return false;
        }
    }
    const std::string folder = folderOf(rack.filePath);
    if (!folder.empty()) makeDirectory(folder);
    return writeFileReplacing(rack.filePath, writeRack(rack));
}

}  // namespace zel
