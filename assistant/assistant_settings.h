// What the assistant reads from the settings file: the chat configuration,
// the conversation budget and the memory scope, with their defaults and limits.
#pragma once

#include <string>

#include "assistant/chat_config.h"
#include "assistant/settings_file.h"

namespace zel {

constexpr int kDefaultContextChars = 90000;

// Shown when a stored key exists but cannot be decrypted.
constexpr const char* kUnreadableKeyMessage =
    "the stored API key cannot be decrypted (saved by another Windows user, or damaged): enter it again in settings";

struct AssistantSettings {
    ChatConfig config;
    int contextChars = kDefaultContextChars;  // 20000..800000
    bool memoryPerProject = false;            // ai.memoryScope is exactly "project"
    std::string keyProblem;                   // kUnreadableKeyMessage, or empty

    // Base URL, API key and model are all set.
    bool configured() const { return !config.baseUrl.empty() && !config.apiKey.empty() && !config.model.empty(); }
};

AssistantSettings readAssistantSettings(const SettingsFile& settings);

// A pasted key without the blanks, tabs and line ends around it (a key never
// holds them; a copied one often brings a trailing newline along).
std::string trimmedKey(const std::string& key);

}  // namespace zel
