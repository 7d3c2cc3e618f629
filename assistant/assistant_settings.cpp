/*
 * Reads the assistant's entries from the settings file into an AssistantSettings. Each number is
 * taken from its leading digits and clamped to its range. The API key loses the whitespace around
 * it. A stored key that cannot be decrypted is reported in keyProblem, and the other values are
 * still read.
 */
#include "assistant/assistant_settings.h"

#include <algorithm>
#include <charconv>

namespace zel {

namespace {

// Leading decimal number of the text (after blanks), or the fallback when there is none.
template <typename T>
T leadingNumber(const std::string& text, T fallback) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    // from_chars accepts a leading '-' but refuses '+', so without this skip "+8192" would fall
    // back to the default.
    if (begin < end && *begin == '+') ++begin;
    T value{};
    // Text after the number is ignored, so "16000 tokens" gives 16000; "abc" or an empty value
    // gives the fallback.
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() ? value : fallback;
}

}  // namespace

std::string trimmedKey(const std::string& key) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    size_t begin = 0, end = key.size();
    while (begin < end && blank(key[begin])) ++begin;
    while (end > begin && blank(key[end - 1])) --end;
    return key.substr(begin, end - begin);
}

AssistantSettings readAssistantSettings(const SettingsFile& settings) {
    AssistantSettings out;
    ChatConfig& c = out.config;
    c.protocol = settings.settingValue(kSettingProtocol, kOpenAiProtocol);
    c.baseUrl = settings.settingValue(kSettingBaseUrl, kDeepSeekBaseUrl);
    c.apiKey = trimmedKey(settings.protectedSetting(kSettingApiKey));
    c.model = settings.settingValue(kSettingModel, kDefaultModel);
    c.reasoningEffort = settings.settingValue(kSettingReasoningEffort, "");
    c.temperature = leadingNumber(settings.settingValue(kSettingTemperature, "0.3"), 0.3);
    const long long maxTokens = leadingNumber(settings.settingValue(kSettingMaxTokens, "8192"), 8192LL);
    // Values outside the range are pulled to its ends: "4096" becomes 8192 and "50000" becomes
    // 32000.
    c.maxTokens = static_cast<std::int32_t>(std::clamp(maxTokens, 8192LL, 32000LL));
    const long long chars = leadingNumber(settings.settingValue(kSettingContextChars, "90000"), 90000LL);
    // For example, "5000" becomes 20000 and "1000000" becomes 800000.
    out.contextChars = static_cast<int>(std::clamp(chars, 20000LL, 800000LL));
    out.memoryPerProject = settings.settingValue(kSettingMemoryScope, "global") == "project";
    // The problem is recorded alongside the other values, so the rest of the settings still apply.
    if (settings.protectedSettingUnreadable(kSettingApiKey)) out.keyProblem = kUnreadableKeyMessage;
    return out;
}

}  // namespace zel
