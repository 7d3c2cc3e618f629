// Every interface text of the editor, by key, in English and Simplified
// Chinese. A key without a row is shown as it is. Texts are UTF-8.
#pragma once

#include <string>

namespace zel {

// The current language's text of the row with this key, or the key itself.
// Never fails, never allocates.
const char* uiText(const char* key);

// The current language's text of a row that holds one %d, filled with `n`.
std::string uiTextWithNumber(const char* key, int n);

// Sets the process-wide language switch and marks the language as known.
void setUiLanguageEnglish(bool english);
bool uiLanguageEnglish();

// On the first call per process, unless the language is already known:
// reads the settings file at `settingsPath` and takes its "ui.language"
// ("zh" exactly means Chinese, anything else or a missing key English).
// An unreadable file leaves the switch as it is.
void loadUiLanguageOnce(const std::string& settingsPath);

// The assistant's settings file, where the language is kept.
std::string uiSettingsPath();

}  // namespace zel
