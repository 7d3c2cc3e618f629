// The assistant settings file (ai.settings): ordered key=value pairs, the API
// key stored only encrypted for the Windows user. No lock and no shared copy:
// each user loads the file afresh when it needs it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zel {

// Keys of the settings file.
constexpr const char* kSettingProtocol = "ai.protocol";
constexpr const char* kSettingBaseUrl = "ai.baseUrl";
constexpr const char* kSettingApiKey = "ai.apiKey";  // stored as "ai.apiKey.enc" only
constexpr const char* kSettingModel = "ai.model";
constexpr const char* kSettingReasoningEffort = "ai.reasoningEffort";
constexpr const char* kSettingTemperature = "ai.temperature";
constexpr const char* kSettingMaxTokens = "ai.maxTokens";
constexpr const char* kSettingContextChars = "ai.contextChars";
constexpr const char* kSettingMemoryScope = "ai.memoryScope";
constexpr const char* kSettingLanguage = "ui.language";
// Which plug-ins run in processes of their own: "never", "crashed", "always".
constexpr const char* kSettingPluginProcess = "plugins.process";

constexpr const char* kSettingsHeader = "# ZELAnalyzer settings (API key is DPAPI encrypted)";

// ZEL_SETTINGS_PATH when set and not empty, else APPDATA (or ".") + "\ZELAnalyzer\ai.settings".
std::string defaultSettingsPath();

class SettingsFile {
public:
    // Remembers the path, empties the list and reads every pair in file order.
    // False when the file cannot be opened (the list stays empty).
    bool readSettingsFile(const std::string& path);
    // Writes the header line and the pairs through a temporary file that
    // replaces the old one only when it was written whole; creates the folder
    // (one level). False when it could not write; the old file is then untouched.
    bool writeSettingsFile() const;

    // The value of the first pair with `key`, else `fallback`.
    std::string settingValue(const std::string& key, const std::string& fallback) const;
    // Replaces the value of the first pair with `key`, or appends the pair.
    // Line breaks in key or value are dropped: they would make new pairs.
    void setSettingValue(const std::string& key, const std::string& value);

    // name + ".enc", Base64-decoded and decrypted; empty when it is not set or
    // cannot be decrypted.
    std::string protectedSetting(const std::string& name) const;
    // True when name + ".enc" holds a value that cannot be decrypted (another
    // Windows user's, or damaged). Saving other settings keeps that value.
    bool protectedSettingUnreadable(const std::string& name) const;
    // Empty `plain` clears name + ".enc"; otherwise stores the encrypted value.
    // When encryption fails the list is left as it was and false is returned.
    // The settings panel calls it only when the user edited the key field.
    bool setProtectedSetting(const std::string& name, const std::string& plain);

    const std::string& path() const { return path_; }
    const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

private:
    bool decrypt(const std::string& name, std::string& plain) const;

    std::string path_;
    std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace zel
