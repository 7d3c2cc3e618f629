/*
 * Loads, edits and saves the line-based settings file. Secrets are stored in it as Base64 of a
 * data protection blob, under the setting name plus ".enc". readSettingsFile fills the ordered
 * pair list and remembers the path that writeSettingsFile later writes back to, so it must run
 * first. Getting and setting values work only on the in-memory list until the next write.
 */
#include "assistant/settings_file.h"

#include <algorithm>

#include "assistant/app_folder.h"
#include "assistant/secret_store.h"
#include "base/base64.h"
#include "base/env.h"
#include "base/file_io.h"

namespace zel {

namespace {

std::string withoutLineBreaks(std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }), s.end());
    return s;
}

}  // namespace

std::string defaultSettingsPath() {
    if (auto explicitPath = envVar("ZEL_SETTINGS_PATH"); explicitPath && !explicitPath->empty()) return *explicitPath;
    return appDataFile("ai.settings");
}

// Splits on '\n' and strips a trailing '\r', so CRLF files read the same. Blank lines, '#' lines
// (including the header this class writes) and lines without '=' are skipped. Only the first '='
// splits: "a=b=c" gives key "a" and value "b=c". Nothing is trimmed, so "a = b" gives key "a ",
// and duplicate keys are all kept.
bool SettingsFile::readSettingsFile(const std::string& path) {
    path_ = path;
    pairs_.clear();
    std::string text;
    if (!readFile(path, text)) return false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        pairs_.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return true;
}

bool SettingsFile::writeSettingsFile() const {
    makeParentFolder(path_);
    std::string text = std::string(kSettingsHeader) + "\n";
    for (const auto& [key, value] : pairs_) text += key + "=" + value + "\n";
    return writeFileReplacing(path_, text);
}

// With duplicate keys, the earliest line in the file wins.
std::string SettingsFile::settingValue(const std::string& key, const std::string& fallback) const {
    for (const auto& [k, v] : pairs_)
        if (k == key) return v;
    return fallback;
}

void SettingsFile::setSettingValue(const std::string& keyText, const std::string& valueText) {
    const std::string key = withoutLineBreaks(keyText);
    const std::string value = withoutLineBreaks(valueText);
    for (auto& [k, v] : pairs_) {
        if (k == key) {
            v = value;
            return;
        }
    }
    pairs_.emplace_back(key, value);
}

bool SettingsFile::decrypt(const std::string& name, std::string& plain) const {
    plain.clear();
    const std::string stored = settingValue(name + ".enc", "");
    // An unset or blank value counts as read successfully as empty, so only a value that fails to
    // decrypt is reported unreadable.
    if (stored.empty()) return true;
    return unprotectSecret(base64Decode(stored), plain);
}

std::string SettingsFile::protectedSetting(const std::string& name) const {
    std::string plain;
    decrypt(name, plain);
    return plain;
}

bool SettingsFile::protectedSettingUnreadable(const std::string& name) const {
    std::string plain;
    return !decrypt(name, plain);
}

bool SettingsFile::setProtectedSetting(const std::string& name, const std::string& plain) {
    if (plain.empty()) {
        // The pair is kept with an empty value, which decrypt then reads as unset.
        setSettingValue(name + ".enc", "");
        return true;
    }
    std::vector<unsigned char> blob;
    if (!protectSecret(plain, blob)) return false;
    setSettingValue(name + ".enc", base64Encode(blob));
    return true;
}

}  // namespace zel
