// A fresh folder for one test, under the test's working folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace zel::test {

// Removes whatever an earlier run left and creates the folder again, so each test starts empty.
// The folder sits under the working folder and is named from the given name.
inline std::filesystem::path freshFolder(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::current_path() / ("zel_chat_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A missing or unreadable file gives an empty string, the same as an empty file.
inline std::string fileText(const std::filesystem::path& path) {
    std::string text;
    if (FILE* f = std::fopen(path.string().c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    FILE* f = std::fopen(path.string().c_str(), "wb");
    // A file that cannot be opened is skipped without any report.
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace zel::test
