// Writes an assistant settings file for the editor tests: write_settings PATH
// KEY=VALUE... ; the API key comes from the environment variable ZEL_API_KEY
// and is stored encrypted, the way the settings panel stores it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assistant/settings_file.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: write_settings PATH [KEY=VALUE...]\n");
        return 2;
    }
    zel::SettingsFile file;
    file.readSettingsFile(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const std::string pair = argv[i];
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) continue;
        file.setSettingValue(pair.substr(0, eq), pair.substr(eq + 1));
    }
    const char* key = std::getenv("ZEL_API_KEY");
    if (key != nullptr && key[0] != '\0' && !file.setProtectedSetting(zel::kSettingApiKey, key)) {
        std::fprintf(stderr, "the key could not be encrypted\n");
        return 1;
    }
    if (!file.writeSettingsFile()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
