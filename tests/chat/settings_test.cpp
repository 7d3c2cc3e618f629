// The settings file: parsing, writing, the encrypted API key (the data
// protection API in the Windows build) and what the assistant reads from it.
#include <gtest/gtest.h>

#include "assistant/assistant_settings.h"
#include "assistant/memory_file.h"
#include "assistant/settings_file.h"
#include "base/base64.h"
#include "base/env.h"
#include "tests/chat/test_folder.h"

using namespace zel;
using zel::test::fileText;
using zel::test::freshFolder;
using zel::test::writeText;

TEST(SettingsFile, ParsesLinesAsWritten) {
    const auto dir = freshFolder("settings_parse");
    const std::string path = (dir / "ai.settings").string();
    writeText(path,
              "# comment=ignored\n"
              "ai.protocol=anthropic\n"
              " ai.model = claude\n"
              "ai.baseUrl=https://x/v1?a=b=c\r\n"
              "no equals sign here\n"
              "\n"
              "\r\n"
              "ai.model=second\r\n"
              "ai.model=third\n"
              "ai.reasoningEffort=high");
    SettingsFile s;
    ASSERT_TRUE(s.readSettingsFile(path));
    // Six pairs are kept. Comment lines, lines without an equals sign and blank lines are skipped,
    // a trailing carriage return is dropped, and the last line needs no newline. Both later
    // ai.model lines stay as separate pairs.
    EXPECT_EQ(s.pairs().size(), 6u);
    // settingValue returns the first pair with the key. Keys are split at the first equals sign
    // and compared exactly as written, blanks and case included, so " ai.model " is a key of its
    // own.
    EXPECT_EQ(s.settingValue("ai.model", "-"), "second");
    EXPECT_EQ(s.settingValue(" ai.model ", "-"), " claude");
    EXPECT_EQ(s.settingValue("ai.baseUrl", "-"), "https://x/v1?a=b=c");
    EXPECT_EQ(s.settingValue("ai.reasoningEffort", "-"), "high");
    EXPECT_EQ(s.settingValue("# comment", "-"), "-");
    EXPECT_EQ(s.settingValue("AI.PROTOCOL", "-"), "-");

    // setSettingValue changes the first matching pair in place and appends an unknown key at the
    // end. The line break in the second value is removed, so the text after it stays part of that
    // value and never becomes a line of its own.
    s.setSettingValue("ai.model", "m2");
    s.setSettingValue("ai.memoryScope", "project\nai.baseUrl=http://evil");
    ASSERT_TRUE(s.writeSettingsFile());
    // The write puts a fixed header comment first, then every pair as key=value with a plain
    // newline. The original comment and the skipped lines are not written back.
    EXPECT_EQ(fileText(path),
              "# ZELAnalyzer settings (API key is DPAPI encrypted)\n"
              "ai.protocol=anthropic\n"
              " ai.model = claude\n"
              "ai.baseUrl=https://x/v1?a=b=c\n"
              "ai.model=m2\n"
              "ai.model=third\n"
              "ai.reasoningEffort=high\n"
              "ai.memoryScope=projectai.baseUrl=http://evil\n");

    SettingsFile missing;
    // A failed read leaves no pairs but still sets the path the next write uses.
    EXPECT_FALSE(missing.readSettingsFile((dir / "none" / "ai.settings").string()));
    EXPECT_TRUE(missing.pairs().empty());
    // The folder is created one level deep.
    missing.setSettingValue("ui.language", "zh");
    EXPECT_TRUE(missing.writeSettingsFile());
    // Two levels are missing here, so the next write cannot create the file and fails.
    EXPECT_FALSE(missing.readSettingsFile((dir / "a" / "b" / "ai.settings").string()));
    missing.setSettingValue("ui.language", "zh");
    EXPECT_FALSE(missing.writeSettingsFile());
}

TEST(SettingsFile, FailedWriteKeepsTheOldFile) {
    const auto dir = freshFolder("settings_write");
    const std::string path = (dir / "ai.settings").string();
    writeText(path, "ai.model=old\n");
    std::filesystem::create_directories(path + ".tmp");  // the temporary file cannot be made
    SettingsFile s;
    ASSERT_TRUE(s.readSettingsFile(path));
    s.setSettingValue("ai.model", "new");
    EXPECT_FALSE(s.writeSettingsFile());
    // The write goes through the temporary file, so when that fails the old file is left as it
    // was.
    EXPECT_EQ(fileText(path), "ai.model=old\n");
}

TEST(SettingsFile, PathsFromTheEnvironment) {
    const auto dir = freshFolder("settings_paths");
    const std::string appData = (dir / "appdata").string();
    setEnvVar("APPDATA", appData.c_str());
    setEnvVar("ZEL_SETTINGS_PATH", "");
    // With the override empty, the settings file goes under APPDATA in the application's own
    // folder. A non-empty ZEL_SETTINGS_PATH is used exactly as given.
    EXPECT_EQ(defaultSettingsPath(), joinPath(joinPath(appData, "ZELAnalyzer"), "ai.settings"));
    const std::string elsewhere = (dir / "other" / "my.settings").string();
    setEnvVar("ZEL_SETTINGS_PATH", elsewhere.c_str());
    EXPECT_EQ(defaultSettingsPath(), elsewhere);
    // Memory files stay in the APPDATA folder even when the settings path is overridden. The
    // shared file ignores the project number, and the per-project file writes it out in full, here
    // the largest 64-bit value.
    EXPECT_EQ(memoryFilePath(false, 7), joinPath(joinPath(appData, "ZELAnalyzer"), "ai_memory.json"));
    EXPECT_EQ(memoryFilePath(true, 18446744073709551615ull),
              joinPath(joinPath(appData, "ZELAnalyzer"), "ai_memory_18446744073709551615.json"));
    // Unset again so that later tests get the default path.
    setEnvVar("ZEL_SETTINGS_PATH", nullptr);
}

TEST(AssistantSettings, DefaultsAndLimits) {
    SettingsFile s;
    // An empty settings file gives the built-in defaults, and with no key the assistant is not
    // configured.
    AssistantSettings a = readAssistantSettings(s);
    EXPECT_EQ(a.config.protocol, "openai");
    EXPECT_EQ(a.config.baseUrl, kDeepSeekBaseUrl);
    EXPECT_EQ(a.config.model, "deepseek-flash");
    EXPECT_EQ(a.config.reasoningEffort, "");
    EXPECT_DOUBLE_EQ(a.config.temperature, 0.3);
    EXPECT_EQ(a.config.maxTokens, 8192);
    EXPECT_EQ(a.contextChars, 90000);
    EXPECT_FALSE(a.memoryPerProject);
    EXPECT_FALSE(a.configured());
    EXPECT_EQ(a.keyProblem, "");
    EXPECT_EQ(ChatConfig().model, a.config.model);

    struct Case {
        const char* maxTokens;
        int expectMax;
        const char* chars;
        int expectChars;
        const char* scope;
        bool perProject;
    } cases[] = {
        {"100", 8192, "20000", 20000, "project", true},
        {"50000", 32000, "5", 20000, "Project", false},
        {"16000", 16000, "900000", 800000, "global", false},
        {"junk", 8192, "120000", 120000, " project", false},
    };
    // The same settings object is reused, and each case overwrites all four values. For max
    // tokens, 100 and junk give 8192, 50000 is capped at 32000 and 16000 is kept. For context, 5
    // gives 20000 and 900000 is capped at 800000. Only the exact lower-case word project turns on
    // per-project memory.
    for (const Case& k : cases) {
        s.setSettingValue("ai.maxTokens", k.maxTokens);
        s.setSettingValue("ai.contextChars", k.chars);
        s.setSettingValue("ai.memoryScope", k.scope);
        s.setSettingValue("ai.temperature", "0.7");
        a = readAssistantSettings(s);
        EXPECT_EQ(a.config.maxTokens, k.expectMax) << k.maxTokens;
        EXPECT_EQ(a.contextChars, k.expectChars) << k.chars;
        EXPECT_EQ(a.memoryPerProject, k.perProject) << k.scope;
        EXPECT_DOUBLE_EQ(a.config.temperature, 0.7);
    }
}

TEST(ProtectedSetting, EmptyKeyAndUnreadableKey) {
    SettingsFile s;
    // An empty key needs no encryption. It is stored as an empty .enc value and the call succeeds
    // on every platform, and it does not count as unreadable.
    EXPECT_TRUE(s.setProtectedSetting("ai.apiKey", ""));
    EXPECT_EQ(s.settingValue("ai.apiKey.enc", "-"), "");
    EXPECT_EQ(s.protectedSetting("ai.apiKey"), "");
    EXPECT_FALSE(s.protectedSettingUnreadable("ai.apiKey"));

    // A damaged value: read as no key, reported, and kept when other settings are saved.
    const auto dir = freshFolder("settings_corrupt");
    const std::string path = (dir / "ai.settings").string();
    // Base64 of the 27 bytes of a plain phrase, so the value decodes but is not a protected blob.
    const std::string damaged = base64Encode("not a protected blob at all", 27);
    writeText(path, "ai.model=gpt-5.1\nai.apiKey.enc=" + damaged + "\nai.baseUrl=https://h/v1\n");
    ASSERT_TRUE(s.readSettingsFile(path));
    EXPECT_EQ(s.protectedSetting("ai.apiKey"), "");
    EXPECT_TRUE(s.protectedSettingUnreadable("ai.apiKey"));
    // The damaged key keeps the assistant from being configured and sets kUnreadableKeyMessage.
    // The other settings are still read.
    const AssistantSettings a = readAssistantSettings(s);
    EXPECT_FALSE(a.configured());
    EXPECT_EQ(a.keyProblem, kUnreadableKeyMessage);
    EXPECT_EQ(a.config.model, "gpt-5.1");
    EXPECT_EQ(a.config.baseUrl, "https://h/v1");
    s.setSettingValue("ui.language", "zh");
    ASSERT_TRUE(s.writeSettingsFile());
    SettingsFile again;
    ASSERT_TRUE(again.readSettingsFile(path));
    // Saving other settings writes the damaged value back unchanged, so it is not lost.
    EXPECT_EQ(again.settingValue("ai.apiKey.enc", ""), damaged);
    EXPECT_EQ(again.settingValue("ai.model", ""), "gpt-5.1");
}

TEST(AssistantSettings, PastedKeysAreTrimmed) {
    const struct {
        const char* pasted;
        const char* used;
    } cases[] = {
        {"sk-abc", "sk-abc"},
        {"  sk-abc  ", "sk-abc"},
        {"sk-abc\n", "sk-abc"},
        {"\tsk-abc\r\n", "sk-abc"},
        {"sk a b c", "sk a b c"},  // inner characters are the key's own
        {" \r\n", ""},
        {"", ""},
    };
    // trimmedKey removes spaces, tabs, carriage returns and line feeds from the two ends only. A
    // key of blanks alone becomes empty.
    for (const auto& k : cases) EXPECT_EQ(trimmedKey(k.pasted), k.used) << "pasted: [" << k.pasted << "]";
}

#ifdef _WIN32
TEST(ProtectedSetting, KeyStoredOnlyEncrypted) {
    const auto dir = freshFolder("settings_dpapi");
    const std::string path = (dir / "ai.settings").string();
    const std::string key = "sk-live-0123456789abcdef";
    SettingsFile s;
    // The file does not exist yet; the read fails but sets the path for the write.
    s.readSettingsFile(path);
    s.setSettingValue("ai.model", "deepseek-flash");
    ASSERT_TRUE(s.setProtectedSetting("ai.apiKey", key));
    ASSERT_TRUE(s.writeSettingsFile());
    const std::string text = fileText(path);
    // The key appears neither as plain text nor as plain Base64, and only the .enc line is
    // written.
    EXPECT_EQ(text.find(key), std::string::npos);
    EXPECT_EQ(text.find(base64Encode(key.data(), key.size())), std::string::npos);
    EXPECT_EQ(text.find("ai.apiKey="), std::string::npos);
    EXPECT_NE(text.find("ai.apiKey.enc="), std::string::npos);

    SettingsFile back;
    ASSERT_TRUE(back.readSettingsFile(path));
    EXPECT_EQ(back.protectedSetting("ai.apiKey"), key);
    const AssistantSettings a = readAssistantSettings(back);
    EXPECT_TRUE(a.configured());
    EXPECT_EQ(a.config.apiKey, key);

    // A key pasted with blanks and the newline of the line it was copied from.
    ASSERT_TRUE(back.setProtectedSetting("ai.apiKey", "  " + key + " \r\n"));
    // The key the assistant reads back is the trimmed one.
    EXPECT_EQ(readAssistantSettings(back).config.apiKey, key);

    // A damaged blob (cut short): unreadable.
    const std::string enc = back.settingValue("ai.apiKey.enc", "");
    // Half of the stored blob no longer decrypts, so the key reads as empty and the problem is
    // reported.
    back.setSettingValue("ai.apiKey.enc", enc.substr(0, enc.size() / 2));
    EXPECT_EQ(back.protectedSetting("ai.apiKey"), "");
    EXPECT_EQ(readAssistantSettings(back).keyProblem, kUnreadableKeyMessage);
}
#else
TEST(ProtectedSetting, WithoutDataProtectionNothingIsStored) {
    SettingsFile s;
    s.setSettingValue("ai.apiKey.enc", "old");
    // Without data protection a non-empty key is refused. The old .enc value stays and no pair is
    // added.
    EXPECT_FALSE(s.setProtectedSetting("ai.apiKey", "sk-1"));
    EXPECT_EQ(s.settingValue("ai.apiKey.enc", ""), "old");
    EXPECT_EQ(s.pairs().size(), 1u);
}
#endif
